"""The read and write settings of load, parse, save and dumps: the command
line's options under the same names, giving the same bytes as the program
with those options, and the values they take checked as the program checks
them."""

import os
import subprocess

import pytest

import varqo
from independent import data_of, hex_records, srec_records

VARQO = os.environ.get("VARQO_BINARY", "varqo")


def run(*args, cwd):
    done = subprocess.run([VARQO, *args], cwd=cwd, capture_output=True)
    assert done.returncode == 0, done.stderr
    return done


def firmware(at=0x08000000):
    """Flash with a gap, an entry point."""
    image = varqo.Image(bytes(range(256)) * 3, at)
    image.write(at + 0x400, b"\x00" * 40 + b"\xff" * 24)
    image.entry = at + 0x131
    return image


# (options of the command line, keywords of save, output format, extension):
# record output of flash at 0x08000000, the others of an EEPROM at 0x100.
WRITES = [
    (["--sparse"], {}, "hex", "hex"),
    (["--sparse", "--record-size=32"], {"record_size": 32}, "hex", "hex"),
    (["--sparse", "--record-size=255", "--entry"], {"record_size": 255, "entry": True}, "hex", "hex"),
    (["--sparse", "--entry=08000201"], {"entry": 0x08000201}, "hex", "hex"),
    (["--sparse", "-r10000000"], {"remap": 0x10000000}, "hex", "hex"),
    (["--sparse", "--srec-type=3", "--entry"], {"srec_type": 3, "entry": True}, "srec", "s19"),
    (["--sparse", "--record-size=8"], {"srec_type": "3", "record_size": 8}, "srec", "s19"),
    (["-s600"], {"sparse": False, "fill": 0, "last": 0x5FF}, "bin", "bin"),
    (["-fFF", "-s600"], {"sparse": False, "last": 0x5FF}, "bin", "bin"),
    (["-f5A"], {"sparse": False, "fill": 0x5A}, "hex", "hex"),
    (["-f5A", "-L8"], {"sparse": False, "fill": 0x5A, "line_length": 8}, "dmp", "dmp"),
    (["-L4", "--word=2", "--endian=little"], {"sparse": False, "fill": 0, "line_length": 4, "word": 2,
                                              "endian": "little"}, "vmem", "vmem"),
    (["--word=4"], {"sparse": False, "fill": 0, "word": 4}, "vmem", "vmem"),
]


@pytest.mark.parametrize("options,keywords,name,extension", WRITES, ids=[" ".join(w[0]) for w in WRITES])
def test_write_settings_are_the_command_lines(tmp_path, options, keywords, name, extension):
    image = firmware() if "--sparse" in options else firmware(0x100)
    image.save(tmp_path / "in.hex", entry=True)
    out = tmp_path / ("out." + extension)
    run(*options, "in.hex", out.name, cwd=tmp_path)
    ours = varqo.load(tmp_path / "in.hex").dumps(name, **keywords)
    written = out.read_bytes()
    assert (written if name == "bin" else written.replace(b"\r\n", b"\n")) == ours
    # And save() writes the same.
    image.save(tmp_path / ("ours." + extension), name, **keywords)
    assert (tmp_path / ("ours." + extension)).read_bytes() == ours
    # Both hold the image's bytes as readers of their own see them.
    dense = keywords.get("sparse", True) is False
    expected = data_of(image, keywords.get("fill", 0xFF) if dense else None, last=keywords.get("last"))
    expected = {a + keywords.get("remap", 0): v for a, v in expected.items()}
    if name == "bin":
        assert dict(enumerate(ours)) == expected
    elif name in ("hex", "srec"):
        data, lengths, start = (hex_records if name == "hex" else srec_records)(ours)
        assert data == expected
        assert max(lengths) == keywords.get("record_size", 16)
        entry = keywords.get("entry")
        entry = image.entry if entry is True else entry
        if name == "hex":
            assert start == ({"EIP": entry} if entry else None)
        else:
            assert start == (entry or 0)


def test_entry_is_written_only_when_asked():
    image = firmware()
    assert b":04000005" not in image.dumps("hex")
    assert b":0400000508000131" in image.dumps("hex", entry=True)
    assert b":0400000508000201" in image.dumps("hex", entry=0x08000201)
    assert b":04000005" not in image.dumps("hex", entry=None) and b":04000005" not in image.dumps("hex", entry=False)
    # An image without one writes none, entry=True or not.
    image.entry = None
    assert b":04000005" not in image.dumps("hex", entry=True)


# (options of the command line, keywords of load, the file's text, its extension)
# and the bytes the file holds, from address 0, gaps 00.
READS = [
    ([], {}, "12,200,255\n", "ttf", b"\x0c\xc8\xff"),
    (["-b12"], {"bits": 12}, "12,300,4095\n", "ttf", b"\x0c\x00\x2c\x01\xff\x0f"),
    (["--ignore-checksums"], {"ignore_checksums": True}, ":0400000001020304F5\n:00000001FF\n", "hex", b"\x01\x02\x03\x04"),
    (["--word=2", "--endian=little"], {"word": 2, "endian": "little"}, "@2\n1234 ABCD\n", "vmem",
     b"\x00" * 4 + b"\x34\x12\xcd\xab"),
    (["--word=4"], {"word": 4}, "@1\n01020304\n", "vmem", b"\x00" * 4 + b"\x01\x02\x03\x04"),
]


@pytest.mark.parametrize("options,keywords,text,extension,held", READS, ids=[" ".join(r[0]) or "none" for r in READS])
def test_read_settings_are_the_command_lines(tmp_path, options, keywords, text, extension, held):
    source = tmp_path / ("in." + extension)
    source.write_text(text)
    done = subprocess.run([VARQO, *options, source.name, "out.bin"], cwd=tmp_path, capture_output=True)
    image = varqo.load(source, warn=False, **keywords)
    assert done.returncode in (0, 2), done.stderr
    assert (tmp_path / "out.bin").read_bytes() == image.dumps("bin", fill=0) == held
    assert varqo.parse(text, extension, warn=False, **keywords) == image


def test_a_checksum_that_does_not_match_stops_the_read_unless_taken():
    text = ":0400000001020304F5\n:00000001FF\n"
    with pytest.raises(varqo.FormatError, match="checksum F5"):
        varqo.parse(text, "hex")
    assert varqo.parse(text, "hex", ignore_checksums=True, warn=False).tobytes() == b"\x01\x02\x03\x04"


def test_settings_a_format_does_not_take_are_left_out():
    # As the command line: record settings mean nothing to raw binary.
    image = firmware()
    assert image.dumps("bin", record_size=8, entry=True, first=0x08000000) == image.dumps("bin", first=0x08000000)


def test_fill_on_load_makes_the_gaps_data(tmp_path):
    image = firmware()
    image.save(tmp_path / "app.hex")
    filled = varqo.load(tmp_path / "app.hex", fill=0xFF)
    assert filled.ranges() == [(0x08000000, 0x0800043F)]
    assert filled.tobytes() == image.tobytes()
