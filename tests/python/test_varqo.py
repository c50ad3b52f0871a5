"""The Python module's reading, writing, merging and checksums, against
independent oracles (intelhex, srec_cat, zlib, crcmod, records written by
hand) and against the command line it must agree with.

Run with the package on PYTHONPATH and the program in VARQO_BINARY (CTest
sets both)."""

import os
import random
import shutil
import subprocess
import zlib

import pytest

import varqo
from independent import data_of, hex_records, srec_records

VARQO = os.environ.get("VARQO_BINARY", "varqo")


def firmware(n, seed=1):
    """n bytes shaped like firmware: code, a long run of 0x00, code, a run of 0xFF."""
    rng = random.Random(seed)
    data = bytearray(rng.getrandbits(8) for _ in range(n))
    data[n // 5 : n // 5 + n // 4] = bytes(n // 4)
    data[n * 3 // 5 : n * 3 // 5 + n // 6] = b"\xff" * (n // 6)
    return bytes(data)


def image_of(parts, entry=None):
    image = varqo.Image()
    for address, data in parts:
        image.write(address, data)
    image.entry = entry
    return image


# Shapes of real firmware: a 4 KiB boot block, 64 KiB of flash, STM32 flash
# with its option bytes, a Nordic part with its UICR, data at the top.
SHAPES = {
    "boot block": [(0, firmware(0x1000, 2))],
    "64 KiB across a 64 KiB boundary": [(0x8000, firmware(0x10000, 3))],
    "STM32 flash and option bytes": [(0x08000000, firmware(0x5000, 4)), (0x1FFF7800, firmware(16, 5))],
    "Nordic flash and UICR": [(0, firmware(0xB00, 6)), (0x1000, firmware(0x6000, 7)), (0x10001014, firmware(8, 8))],
    "the top of the address space": [(0xFFFFFFF0, firmware(16, 9))],
}


def run(*args, cwd):
    return subprocess.run([VARQO, *args], cwd=cwd, capture_output=True)


def test_image_basics():
    image = varqo.Image()
    assert len(image) == 0 and not image and image.ranges() == []
    image.write(0x08000000, b"\x01\x02\x03")
    image[0x10] = 0xAA
    assert image.ranges() == [(0x10, 0x10), (0x08000000, 0x08000002)]
    assert len(image) == 4
    assert image[0x08000001] == 2 and 0x10 in image and 0x11 not in image
    with pytest.raises(KeyError):
        image[0x11]
    with pytest.raises(ValueError):
        image[0] = 256
    assert image.tobytes(0x0F, 0x11) == b"\xff\xaa\xff"
    assert image.tobytes(0x0F, 0x11, fill=0) == b"\x00\xaa\x00"
    assert image.entry is None
    image.entry = 0x08000101
    assert image.entry == 0x08000101
    with pytest.raises(varqo.Error):
        image.write(0xFFFFFFFF, b"ab")


def test_ranges_kept_dropped_and_filled():
    image = image_of([(0, b"A" * 16), (0x1000, b"B" * 16), (0xFFFFFFF0, b"C" * 16)])
    image.crop(0x8, 0x1007)
    assert image.ranges() == [(0x8, 0xF), (0x1000, 0x1007)]
    image.exclude(0x1000, 0x1003)
    assert image.ranges() == [(0x8, 0xF), (0x1004, 0x1007)]
    image.fill(0, 0x1FFF, 0x5A)
    assert image.ranges() == [(0, 0x1FFF)]
    assert image.tobytes(0, 7) == b"\x5a" * 8 and image[0x8] == ord("A") and image[0x1000] == 0x5A
    with pytest.raises(ValueError, match="ends before it begins"):
        image.crop(5, 4)


def test_merge_and_its_conflicts():
    boot = image_of([(0, b"boot" * 4)])
    app = image_of([(0, b"app!" * 4)], entry=0x101)
    merged = image_of([(0, b"boot" * 4)])
    merged.merge(app, offset=0x100)
    assert merged.ranges() == [(0, 0xF), (0x100, 0x10F)] and merged.entry == 0x101
    # The same bytes are no conflict; different ones name the run and change nothing.
    merged.merge(boot)
    clash = image_of([(2, b"XX")])
    with pytest.raises(varqo.Error, match=r"different bytes at 00000002H-00000003H \(2 of them\)"):
        merged.merge(clash)
    assert merged.tobytes(0, 3) == b"boot"
    merged.merge(clash, overlap="first")
    assert merged.tobytes(0, 3) == b"boot"
    merged.merge(clash, overlap="last")
    assert merged.tobytes(0, 3) == b"boXX"
    # The first entry point in input order stands, whatever the rule for bytes.
    for rule in ["error", "first", "last"]:
        kept = image_of([(0, b"boot" * 4)], entry=0x101)
        kept.merge(image_of([(0x200, b"x")], entry=0x201), overlap=rule)
        assert kept.entry == 0x101 and kept[0x200] == ord("x"), rule
        unset = image_of([(0, b"boot" * 4)])
        unset.merge(image_of([(0x200, b"x")], entry=0x201), overlap=rule)
        assert unset.entry == 0x201, rule
    # Also where the rule decides the bytes: the later's bytes, the earlier's
    # entry point; and the written start record says so.
    for rule, byte in [("first", b"b"), ("last", b"X")]:
        boot = image_of([(0, b"boot")], entry=0x08000131)
        boot.merge(image_of([(0, b"X")], entry=0x08001001), overlap=rule)
        assert boot.tobytes(0, 0) == byte and boot.entry == 0x08000131, rule
        assert record(5, 0, (0x08000131).to_bytes(4, "big")) in boot.dumps("hex", entry=True).decode()
        assert [m for m in boot.messages if "hold different bytes" in m], boot.messages
        both = varqo.merge(image_of([(0, b"boot")]), image_of([(0, b"X")], entry=0x08001001),
                           image_of([(8, b"c")], entry=0x08000131), overlap=rule)
        assert both.entry == 0x08001001, rule
    with pytest.raises(ValueError, match="not an overlap rule"):
        merged.merge(clash, overlap="both")
    # An offset that would carry a byte out of the address space loses it:
    # no merge, nothing changed.
    top = image_of([(0xFFFFFFF0, b"T" * 16)])
    before = merged.ranges()
    with pytest.raises(varqo.Error, match="would move past FFFFFFFFH by the offset 1H"):
        merged.merge(top, offset=1)
    with pytest.raises(varqo.Error, match="would move below 0"):
        merged.merge(boot, offset=-1)
    assert merged.ranges() == before
    merged.merge(top, offset=0)
    assert merged.ranges()[-1] == (0xFFFFFFF0, 0xFFFFFFFF)


@pytest.mark.parametrize("n", [0, 1, 3, 4, 63, 64, 70, 4096, 65537])
def test_checksums_against_zlib(n):
    data = firmware(max(n, 1), n)[:n]
    image = image_of([(0x08000000, data)]) if n else varqo.Image()
    if n:
        assert image.checksum("crc-32", 0x08000000, 0x08000000 + n - 1) == zlib.crc32(data)
        assert image.checksum("adler-32", 0x08000000, 0x08000000 + n - 1) == zlib.adler32(data)
    # A gap counts as the fill byte.
    gap = image_of([(0, b"12345"), (9, b"9")])
    assert gap.checksum("crc-32", 0, 9, fill=0xFF) == zlib.crc32(b"12345\xff\xff\xff\xff9")


def test_checksums_against_crcmod():
    crcmod = pytest.importorskip("crcmod.predefined")
    data = firmware(5000, 11)
    image = image_of([(0x100, data)])
    for ours, theirs in [("crc-16/xmodem", "xmodem"), ("crc-16/modbus", "modbus"), ("crc-32c", "crc-32c"),
                         ("crc-32/mpeg-2", "crc-32-mpeg"), ("crc-8/smbus", "crc-8")]:
        expected = crcmod.mkPredefinedCrcFun(theirs)(data)
        assert image.checksum(ours, 0x100, 0x100 + len(data) - 1) == expected, ours


def test_put_checksum():
    data = firmware(0xFFFC, 12)
    image = image_of([(0, data)])
    value = image.put_checksum("crc-32", 0, 0xFFFF, 0xFFFC)
    # Its own bytes lie in the range and are left out.
    assert value == zlib.crc32(data)
    assert image.tobytes(0xFFFC, 0xFFFF) == value.to_bytes(4, "little")
    image.put_checksum("crc-32", 0, 0xFFFB, 0x10000, byteorder="big")
    assert image.tobytes(0x10000, 0x10003) == value.to_bytes(4, "big")
    with pytest.raises(ValueError, match="unknown checksum algorithm 'crc-33'"):
        image.checksum("crc-33", 0, 1)
    with pytest.raises(varqo.Error, match="multiple of 4"):
        image.checksum("stm32", 0, 2)


def test_faults_have_the_command_lines_message(tmp_path):
    with pytest.raises(varqo.Error, match=r"^bytes:1: checksum BF, the record's bytes need BE$"):
        varqo.parse(":0100000041BF\n:00000001FF\n", "hex")
    bad = tmp_path / "app.hex"
    bad.write_text(":0100000041BE\n:0100010042BB\n:00000001FF\n")
    with pytest.raises(varqo.Error) as fault:
        varqo.load(str(bad))
    r = run(str(bad), str(tmp_path / "out.bin"), cwd=tmp_path)
    assert r.returncode == 1 and str(fault.value).encode() in r.stderr
    with pytest.raises(FileNotFoundError, match="No such file"):
        varqo.load(str(tmp_path / "missing.hex"))
    with pytest.raises(ValueError, match="names no format"):
        varqo.parse(b"", "zip")
    with pytest.raises(TypeError):
        varqo.parse(12, "hex")


# Formats both read and written, their letters, and the extension of a file of each.
ROUND_TRIPS = [("bin", "B", "bin"), ("hex", "H", "hex"), ("srec", "S", "s19"), ("dmp", "D", "dmp"),
               ("ttf", "T", "ttf"), ("vmem", "M", "vmem"), ("ti-txt", "I", "txt"), ("uf2", "U", "uf2"),
               ("dfu", "G", "dfu"), ("mif", "Q", "mif"), ("coe", "X", "coe"), ("mem", "L", "mem")]


@pytest.mark.parametrize("shape", ["boot block", "64 KiB across a 64 KiB boundary"])
@pytest.mark.parametrize("name,letter,extension", ROUND_TRIPS)
def test_every_format_writes_what_the_command_line_writes(tmp_path, shape, name, letter, extension):
    image = image_of(SHAPES[shape])
    source = tmp_path / "in.bin"
    source.write_bytes(image.dumps("bin", fill=0))
    out = tmp_path / ("out." + extension)
    r = run("-t" + letter, str(source), str(out), cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    # The same file read by the module; the command line writes record files
    # dense, from address 0, and fills with 00 unless -f says otherwise.
    text = varqo.load(str(source)).dumps(name, sparse=False, fill=0)
    written = out.read_bytes()
    assert (written if name in ("bin", "uf2", "dfu") else written.replace(b"\r\n", b"\n")) == text
    back = varqo.parse(text, name)
    assert back.tobytes(0, image.ranges()[-1][1], fill=0) == image.tobytes(0, image.ranges()[-1][1], fill=0)
    # And as readers of their own see it: every byte from 0.
    if name in ("hex", "srec"):
        assert (hex_records if name == "hex" else srec_records)(text)[0] == data_of(image, fill=0)
    assert varqo.load(str(out), name).tobytes(fill=0) == back.tobytes(fill=0)


def record(kind, address, data):
    """One Intel HEX record, by hand."""
    body = bytes([len(data), address >> 8 & 0xFF, address & 0xFF, kind]) + data
    return ":" + (body + bytes([-sum(body) & 0xFF])).hex().upper() + "\n"


def srecord(kind, address, data, address_bytes):
    """One S-record, by hand."""
    body = bytes([len(data) + address_bytes + 1]) + address.to_bytes(address_bytes, "big") + data
    return "S%d" % kind + (body + bytes([~sum(body) & 0xFF])).hex().upper() + "\n"


def test_records_as_written_by_hand():
    image = image_of([(0x10, b"\x01\x02\x03\xff\x00"), (0x2FFFE, bytes(range(20)))], entry=0x11)
    # No start record unless asked: entry=False is the default.
    assert image.dumps("hex").decode() == (
        record(4, 0, b"\x00\x00") + record(0, 0x10, b"\x01\x02\x03\xff\x00") + record(4, 0, b"\x00\x02")
        + record(0, 0xFFFE, bytes(range(16))) + record(4, 0, b"\x00\x03") + record(0, 0x000E, bytes(range(16, 20)))
        + ":00000001FF\n")
    with_entry = image.dumps("hex", entry=True, record_size=32).decode()
    assert with_entry.endswith(record(5, 0, (0x11).to_bytes(4, "big")) + ":00000001FF\n")
    assert image.dumps("hex", entry=0x08000131).decode().count(":0400000508000131") == 1
    # S-records: S2 for addresses past 64 KiB, an end record with address 0
    # when no entry point is asked for, the image's with entry=True.
    srec = image.dumps("srec").decode().splitlines(True)
    assert srec[1:] == [srecord(2, 0x10, b"\x01\x02\x03\xff\x00", 3), srecord(2, 0x2FFFE, bytes(range(16)), 3),
                        srecord(2, 0x3000E, bytes(range(16, 20)), 3), srecord(9, 0, b"", 2)]
    assert image.dumps("srec", entry=True).decode().endswith(srecord(8, 0x11, b"", 3))
    assert image.dumps("srec", srec_type=3).decode().splitlines(True)[1] == srecord(3, 0x10, b"\x01\x02\x03\xff\x00", 4)
    # remap adds a base to every record's address.
    small = image_of([(0x10, b"\xaa")])
    assert small.dumps("hex", remap=0x08000000).decode() == record(4, 0, b"\x08\x00") + record(0, 0x10, b"\xaa") + (
        ":00000001FF\n")
    # Dense output covers every byte from 0, the gaps 0xFF unless fill says.
    assert small.dumps("hex", sparse=False).decode() == record(0, 0, b"\xff" * 16) + record(0, 0x10, b"\xaa") + (
        ":00000001FF\n")
    assert small.dumps("bin") == b"\xff" * 16 + b"\xaa" and small.dumps("bin", fill=0) == bytes(16) + b"\xaa"
    assert small.dumps("bin", first=0x0E, last=0x12) == b"\xff\xff\xaa\xff\xff"


def srec_cat(path, flag):
    """The data of a file as srec_cat (srecord) reads it, through intelhex."""
    intelhex = pytest.importorskip("intelhex")
    if not shutil.which("srec_cat"):
        pytest.skip("srec_cat (srecord) is not installed")
    out = str(path) + ".via-srec_cat.hex"
    subprocess.run(["srec_cat", str(path), *flag, "-o", out, "-Intel"], check=True, capture_output=True)
    data = intelhex.IntelHex(out).todict()
    data.pop("start_addr", None)
    return data


@pytest.mark.parametrize("shape", sorted(SHAPES))
@pytest.mark.parametrize("name,flag,settings", [
    ("hex", ["-Intel"], {}), ("hex", ["-Intel"], {"record_size": 255}), ("srec", [], {}), ("srec", [], {"srec_type": 3}),
    ("ti-txt", ["-TI_Txt"], {}), ("vmem", ["-VMem"], {}),
])
def test_what_srec_cat_reads_back(tmp_path, shape, name, flag, settings):
    image = image_of(SHAPES[shape])
    if name == "ti-txt" and image.maxaddr() > 0xFFFFF:
        pytest.skip("TI-TXT addresses are 20 bits")
    path = tmp_path / ("out." + name)
    image.save(path, name, **settings)
    expected = {}
    for start, data in image:
        expected.update(zip(range(start, start + len(data)), data))
    assert srec_cat(path, flag) == expected


def test_checksum_over_gaps_counts_them_as_erased_flash():
    # No fill given: a gap is 0xFF, as in every other function.
    image = image_of([(0x100, b"12345"), (0x109, b"9")])
    assert image.checksum("crc-32", 0x100, 0x109) == zlib.crc32(b"12345\xff\xff\xff\xff9")
    assert image.checksum("crc-32") == zlib.crc32(b"12345\xff\xff\xff\xff9")
    assert image.checksum("adler-32", 0x0FE, 0x109) == zlib.adler32(b"\xff\xff12345\xff\xff\xff\xff9")
    assert image.checksum("crc-32", 0x100, 0x109, fill=0) == zlib.crc32(b"12345\x00\x00\x00\x009")
    # put_checksum stores the value that a checksum of the .bin written with
    # the defaults gives.
    stored = image.put_checksum("crc-32", 0x100, 0x10B, 0x10C)
    data = image.dumps("bin", first=0x100)
    assert stored == zlib.crc32(data[:-4]) and data[-4:] == stored.to_bytes(4, "little")
    assert bytes(image)[:12] == data[:12] and image.tobytes(0x100, 0x10B) == data[:12]
    with pytest.raises(ValueError, match="no range of its own"):
        varqo.Image().checksum("crc-32")


@pytest.mark.parametrize("name", ["hex", "srec"])
def test_far_apart_ranges_stay_apart(tmp_path, name):
    image = image_of(SHAPES["STM32 flash and option bytes"] + SHAPES["the top of the address space"], entry=0x08000101)
    text = image.dumps(name, entry=True, record_size=32)
    back = varqo.parse(text, name)
    assert back.ranges() == image.ranges() and back.entry == 0x08000101
    for first, last in image.ranges():
        assert back.tobytes(first, last) == image.tobytes(first, last)
    path = tmp_path / ("far." + ("hex" if name == "hex" else "s19"))
    image.save(str(path), entry=True, record_size=32)
    assert path.read_bytes() == text


@pytest.mark.parametrize("shape", sorted(SHAPES))
def test_the_same_image_and_bytes_as_intelhex(tmp_path, shape):
    intelhex = pytest.importorskip("intelhex")
    theirs = intelhex.IntelHex()
    for address, data in SHAPES[shape]:
        theirs.puts(address, data)
    path = tmp_path / "theirs.hex"
    theirs.write_hex_file(str(path))
    ours = varqo.load(str(path))
    assert ours.ranges() == [(first, last - 1) for first, last in theirs.segments()]
    for first, last in ours.ranges():
        assert ours.tobytes(first, last) == theirs.tobinstr(start=first, end=last)
    # What we write, intelhex reads to the same bytes at the same addresses.
    mine = tmp_path / "ours.hex"
    ours.save(str(mine))
    back = intelhex.IntelHex(str(mine))
    assert back.todict() == theirs.todict()


def test_help_reads_well():
    assert "Memory images" in varqo.__doc__
    for name in ["load", "parse", "formats"]:
        assert getattr(varqo, name).__doc__
    for name in ["ranges", "tobytes", "merge", "crop", "exclude", "fill", "checksum", "put_checksum", "save",
                 "dumps", "write"]:
        assert getattr(varqo.Image, name).__doc__, name
    assert {f["name"] for f in varqo.formats() if f["readable"] and f["writable"]} >= {"bin", "hex", "srec", "vmem",
                                                                                      "ti-txt"}
    # The module's help names every format and checksum algorithm of the tables.
    for f in varqo.formats():
        assert '"%s"' % f["name"] in varqo.__doc__, f["name"]
    for name in ["crc-32/iscsi", "stm32", "sha-256", "fletcher-32", "crc:WIDTH,POLY,INIT,REFIN,REFOUT,XOROUT"]:
        assert name in varqo.__doc__, name
    assert varqo.__version__ in varqo.__doc__
    header = open(os.path.join(os.path.dirname(__file__), "..", "..", "include", "varqo", "version.h")).read()
    assert f'#define VARQO_VERSION "{varqo.__version__}"' in header


def readme_python_blocks():
    """The code blocks of the README's Python section that are Python, in order."""
    readme = open(os.path.join(os.path.dirname(__file__), "..", "..", "README.md")).read()
    section = readme.split("\n## Python\n")[1].split("\n## ")[0]
    blocks, lines = [], []
    for line in section.split("\n") + [""]:
        if line.startswith("    "):
            lines.append(line[4:])
        elif line == "" and lines:
            lines.append("")
        elif lines:
            blocks.append("\n".join(lines).strip() + "\n")
            lines = []
    if lines:
        blocks.append("\n".join(lines).strip() + "\n")
    # The shell commands that build and install it are not Python.
    return [b for b in blocks if not b.startswith(("cmake", "pip", "/usr/bin/python3 -m venv"))]


def test_the_readme_examples_run(tmp_path, monkeypatch, capsys):
    blocks = readme_python_blocks()
    assert len(blocks) == 3 and blocks[0].startswith("import varqo") and "varqo.intelhex" in blocks[2]
    monkeypatch.chdir(tmp_path)
    image_of([(0x08000000, firmware(0x4000, 21)), (0x1FFF7800, b"\xaa\x55")]).save("bootloader.hex")
    (tmp_path / "app.bin").write_bytes(firmware(0x1800, 22))
    exec(compile(blocks[0], "README.md", "exec"), {})
    release = varqo.load("release.hex")
    assert release.ranges() == [(0x08000000, 0x0801FFFF)]
    data = (tmp_path / "release.bin").read_bytes()
    assert data[:0x4000] == firmware(0x4000, 21) and data[0x4000:0x5800] == firmware(0x1800, 22)
    assert data[0x5800:0x1FFFC] == b"\xff" * (0x1FFFC - 0x5800)
    assert int.from_bytes(data[-4:], "little") == zlib.crc32(data[:-4])
    # The container: its prints are the segments and the limits.
    exec(compile("import varqo\n" + blocks[1], "README.md", "exec"), {})
    assert capsys.readouterr().out.split("\n")[-4:] == [
        "0x8000000 5", "0x8001000 8", "134217728 134221831 13 True b'\\x00\\x10\\x00 \\xaa'", ""]
    # The facade: intelhex's calls on the same files.
    varqo.Image(firmware(0x1800, 22), 0x08004000).save("app.hex")
    varqo.load("bootloader.hex").save("bootloader.hex")
    exec(compile(blocks[2], "README.md", "exec"), {})
    assert (tmp_path / "app.bin").read_bytes()[:0x5800] == firmware(0x4000, 21) + firmware(0x1800, 22)
    assert varqo.load("merged.hex").ranges() == [(0x08000000, 0x080057FF), (0x1FFF7800, 0x1FFF7801)]


def test_ctrl_c_after_save_is_the_callers(tmp_path):
    """The module installs no signal handler: after save(), SIGINT is Python's
    KeyboardInterrupt, and the handlers the program set stay as they were."""
    script = (
        "import os, signal, time, varqo\n"
        "signal.signal(signal.SIGTERM, lambda *a: print('own handler'))\n"
        "image = varqo.Image()\n"
        "image.write(0, bytes(range(256)) * 64)\n"
        "image.save('out.hex')\n"
        "os.kill(os.getpid(), signal.SIGTERM)\n"
        "time.sleep(0.1)\n"
        "try:\n"
        "    os.kill(os.getpid(), signal.SIGINT)\n"
        "    time.sleep(5)\n"
        "except KeyboardInterrupt:\n"
        "    print('KeyboardInterrupt')\n"
    )
    result = subprocess.run(["/usr/bin/python3", "-c", script], cwd=tmp_path, capture_output=True, text=True,
                            env=dict(os.environ), timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "own handler\nKeyboardInterrupt\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.hex"]


def chain_on_a_map(rng, image, data):
    """A random step done to the image and, by hand, to its bytes as a dict."""
    low, high = min(data), max(data)
    first = rng.randrange(max(low - 64, 0), high + 1)
    last = min(first + rng.randrange(0x800), 0xFFFFFFFF)
    step = rng.randrange(5)
    if step == 0:
        image.crop(first, last)
        data = {a: v for a, v in data.items() if first <= a <= last}
    elif step == 1:
        image.exclude(first, last)
        data = {a: v for a, v in data.items() if not first <= a <= last}
    elif step == 2:
        image.fill(first, last, 0x5A)
        data = {**{a: 0x5A for a in range(first, last + 1)}, **data}
    elif step == 3:
        width = rng.choice([2, 4, 8])
        image.swap(width, first, last, fill=0x3C)
        words = sorted({a - a % width for a in data if first <= a <= last})
        for w in words:
            word = [data.get(w + i, 0x3C) for i in range(width)]
            data.update(zip(range(w, w + width), reversed(word)))
    else:
        at = min(last + 1, 0xFFFFFFFC)
        stored = image.put_checksum("crc-32", first, last, at, fill=0xA5)
        gaps = bytes(data.get(a, 0xA5) for a in range(first, last + 1) if not at <= a < at + 4)
        assert stored == zlib.crc32(gaps)
        data.update(zip(range(at, at + 4), stored.to_bytes(4, "little")))
    return data


@pytest.mark.parametrize("seed", range(24))
def test_random_chains_parse_back_as_written(seed):
    """Images of firmware shape, a few steps, and record output of a random
    shape: varqo.parse and readers of their own read the same bytes back."""
    rng = random.Random(seed)
    image, data = varqo.Image(), {}
    base = rng.choice([0, 0xFF00, 0x08000000, 0x1FFF7800, 0x10001000, 0xFFFFF000])
    for _ in range(rng.randrange(1, 4)):
        at = base + rng.randrange(0x1000)
        chunk = firmware(rng.randrange(1, 600), seed)[: 0x100000000 - at]
        image.write(at, chunk)
        data.update(zip(range(at, at + len(chunk)), chunk))
    for _ in range(rng.randrange(4)):
        if data:
            data = chain_on_a_map(rng, image, data)
    assert data_of(image) == data
    if not data:
        return
    name = rng.choice(["hex", "srec"])
    settings = {"record_size": rng.randrange(1, 251)}
    if name == "srec" and max(data) <= 0xFFFFFF:
        settings["srec_type"] = rng.choice([t for t in (1, 2, 3) if max(data) < 1 << (8 * t + 8)])
    text = image.dumps(name, **settings)
    assert data_of(varqo.parse(text, name)) == data
    read, lengths, _ = (hex_records if name == "hex" else srec_records)(text)
    assert read == data and max(lengths) <= settings["record_size"]
