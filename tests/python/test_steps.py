"""The image steps of the command line in Python: Image.put, Image.align, the
fills a gap takes, the word sums and lpc-vector, and the read and write
settings of ELF sections, threads and word-addressed records."""

import os
import pickle
import struct
import subprocess

import pytest

import varqo

VARQO = os.environ.get("VARQO_BINARY", "varqo")
FLASH, OPTION_BYTES, TOP = 0x08000000, 0x1FFF7800, 0xFFFFFFF0
PATTERN = bytes.fromhex("DEADBEEF01")  # five bytes: the phase shows in every gap


def run(*args, cwd):
    done = subprocess.run([VARQO, *args], cwd=cwd, capture_output=True)
    assert done.returncode == 0, done.stderr
    return done


def flash():
    """Flash with gaps at odd places, and the option bytes."""
    image = varqo.Image(bytes(range(256)) * 3, FLASH)
    image.write(FLASH + 0x401, b"\x00" * 7)
    image.write(FLASH + 0x412, b"\xff" * 5)
    image.write(OPTION_BYTES, b"\xaa\xf8\xff\xff")
    return image


def by_address(image, first, last, gap):
    """The bytes first to last, gap(A) at a gap's address A: in plain Python."""
    return bytes(image[a] if a in image else gap(a) for a in range(first, last + 1))


# --- Fills -----------------------------------------------------------------

def test_fills_compare_hash_pickle_and_show():
    fills = [varqo.Fill(0x5A), varqo.Fill.pattern(PATTERN), varqo.Fill.random(7), varqo.Fill.random(2**64 - 1)]
    assert [(f.kind, f.value) for f in fills] == [("byte", 0x5A), ("pattern", PATTERN), ("random", 7),
                                                  ("random", 2**64 - 1)]
    for f in fills:
        assert pickle.loads(pickle.dumps(f)) == f and hash(pickle.loads(pickle.dumps(f))) == hash(f)
        assert eval(repr(f), {"varqo": varqo}) == f
    assert len(set(fills + [varqo.Fill(0x5A), varqo.Fill.pattern(bytearray(PATTERN))])) == 4
    assert varqo.Fill.pattern(b"\x00") == varqo.Fill(0) and varqo.Fill.random() == varqo.Fill.random(1)
    assert varqo.Fill(0) != varqo.Fill.random(0) and varqo.Fill(1) != 1


@pytest.mark.parametrize("make,error,text", [
    (lambda: varqo.Fill(256), ValueError, "byte"),
    (lambda: varqo.Fill.pattern(b""), ValueError, "pattern"),
    (lambda: varqo.Fill.pattern("DEADBEEF"), TypeError, "str"),
    (lambda: varqo.Fill.random(-1), ValueError, "seed"),
    (lambda: varqo.Fill.random(1.5), TypeError, "seed"),
    (lambda: flash().tobytes(fill="FF"), TypeError, "fill"),
    (lambda: flash().tobytes(fill=True), TypeError, "fill"),
    (lambda: flash().save("out.bin", fill=b""), ValueError, "fill"),
    (lambda: flash().fill(value=-1), ValueError, "value"),
], ids=["byte 256", "empty pattern", "str pattern", "negative seed", "float seed", "str fill", "bool fill",
        "empty fill", "negative value"])
def test_bad_fills_are_refused_by_name(make, error, text):
    with pytest.raises(error, match=text):
        make()


def test_every_fill_keyword_lays_a_pattern_on_the_addresses(tmp_path):
    image = flash()
    image.crop(FLASH, FLASH + 0x41F)
    pattern = by_address(image, FLASH, FLASH + 0x41F, lambda a: PATTERN[a % 5])
    assert image.tobytes(fill=PATTERN, last=FLASH + 0x41F) == pattern
    assert image.tobytes(fill=varqo.Fill.pattern(memoryview(PATTERN)), last=FLASH + 0x41F) == pattern
    assert image.dumps("bin", sparse=False, first=FLASH, last=FLASH + 0x41F, fill=PATTERN) == pattern
    image.save(tmp_path / "out.bin", sparse=False, first=FLASH, last=FLASH + 0x41F, fill=PATTERN)
    assert (tmp_path / "out.bin").read_bytes() == pattern
    assert image.checksum("sha-256", FLASH, FLASH + 0x41F, fill=PATTERN) == \
        varqo.Image(pattern, FLASH).checksum("sha-256")
    image.save(tmp_path / "in.hex")
    assert varqo.load(tmp_path / "in.hex", fill=PATTERN).tobytes() == pattern[:0x417]
    filled = image.copy()
    filled.fill(FLASH, FLASH + 0x41F, PATTERN)
    assert filled.ranges() == [(FLASH, FLASH + 0x41F)] and filled.tobytes() == pattern
    # An int is still a byte.
    assert image.tobytes(fill=0x00)[0x300:0x308] == b"\x00" * 8


@pytest.mark.parametrize("option,fill", [("--fill-pattern=DEADBEEF01", varqo.Fill.pattern(PATTERN)),
                                         ("--fill-random=7", varqo.Fill.random(7))], ids=["pattern", "random"])
def test_a_fill_gives_the_command_lines_bytes(tmp_path, option, fill):
    image = flash()
    image.save(tmp_path / "in.hex")
    run(option, "--fill-range=08000000-0800041F", "--sparse", "in.hex", "cli.hex", cwd=tmp_path)
    image.fill(FLASH, FLASH + 0x41F, fill)
    assert image.dumps("hex").replace(b"\r\n", b"\n") == (tmp_path / "cli.hex").read_bytes().replace(b"\r\n", b"\n")


# --- Checksums ---------------------------------------------------------------

def vector_table():
    """A Cortex-M vector table at the start of flash: stack, reset, NMI ..."""
    words = [0x20008000, 0x08000199, 0x080001A1, 0x080001A3, 0x080001A5, 0x080001A7, 0x080001A9]
    image = varqo.Image(struct.pack("<7I", *words) + b"\xff" * 4 + bytes(range(16)), FLASH)
    return image, (-sum(words)) & 0xFFFFFFFF


def test_lpc_vector_stores_minus_the_sum_of_seven_words():
    image, expected = vector_table()
    assert image.checksum("lpc-vector") == expected
    assert image.put_checksum("lpc-vector", FLASH, FLASH + 0x2B) == expected
    assert image.tobytes()[0x1C:0x20] == struct.pack("<I", expected)
    assert sum(struct.unpack("<8I", image.tobytes()[:32])) & 0xFFFFFFFF == 0
    # Its own place may be named; no other, and no other order.
    again, _ = vector_table()
    assert again.put_checksum("lpc-vector", FLASH, FLASH + 0x2B, FLASH + 0x1C) == expected and again == image
    for bad in [dict(address=FLASH + 0x20), dict(byteorder="big")]:
        with pytest.raises(varqo.Error, match="lpc-vector"):
            vector_table()[0].put_checksum("lpc-vector", FLASH, FLASH + 0x2B, **bad)
    with pytest.raises(varqo.Error, match="fewer than 28"):
        vector_table()[0].checksum("lpc-vector", FLASH, FLASH + 0x1A)
    with pytest.raises(TypeError, match="address"):
        vector_table()[0].put_checksum("crc-32", FLASH, FLASH + 0x2B)


@pytest.mark.parametrize("algorithm,form,negated", [
    ("wsum16le", "<H", False), ("wsum16be", ">H", False), ("wsum32le", "<I", False), ("wsum32be", ">I", False),
    ("neg-wsum16le", "<H", True), ("neg-wsum32be", ">I", True),
])
def test_word_sums_are_sums_of_words(algorithm, form, negated):
    image = flash()
    image.crop(FLASH, FLASH + 0x41F)
    data = image.tobytes(FLASH, FLASH + 0x41F, fill=0xFF)
    size = struct.calcsize(form)
    total = sum(struct.unpack_from(form, data, k)[0] for k in range(0, len(data), size)) % (1 << 8 * size)
    assert image.checksum(algorithm, FLASH, FLASH + 0x41F) == ((-total) % (1 << 8 * size) if negated else total)


def test_the_checksum_docstring_lists_every_algorithm():
    doc = " ".join(varqo.Image.checksum.__doc__.split())
    for name, _ in varqo.algorithms():
        assert name + "," in doc or name + "." in doc, name
    assert {"wsum32le", "neg-wsum16be", "lpc-vector"} <= {name for name, _ in varqo.algorithms()}


# --- put --------------------------------------------------------------------

@pytest.mark.parametrize("value,stored", [
    ("u32le:0x10200", b"\x00\x02\x01\x00"),
    ("u16be:258", b"\x01\x02"),
    ("u64le:1", b"\x01" + b"\x00" * 7),
    ("bytes:DEADBEEF", b"\xde\xad\xbe\xef"),
    ("str:v1.2", b"v1.2"),
    ("strz:v1", b"v1\x00"),
    ("length:08000000-0800FFFF", struct.pack("<I", 0x417)),
    ("length:08000000+10000:u16be", struct.pack(">H", 0x417)),
    (b"\x00\xff", b"\x00\xff"),
    (bytearray(b"\x5a" * 3), b"\x5a" * 3),
    (memoryview(b"\x01\x02\x03\x04")[1:3], b"\x02\x03"),
])
def test_put_stores_a_value(value, stored):
    image = flash()
    image.put(FLASH + 0x500, value)
    assert image.tobytes(FLASH + 0x500, FLASH + 0x500 + len(stored) - 1) == stored
    assert image.ranges()[-2] == (FLASH + 0x500, FLASH + 0x500 + len(stored) - 1)


def test_put_of_a_file(tmp_path):
    (tmp_path / "key.bin").write_bytes(b"\x00\xff" * 16)
    image = flash()
    image.put(OPTION_BYTES + 0x10, "file:" + str(tmp_path / "key.bin"))
    assert image.tobytes(OPTION_BYTES + 0x10, OPTION_BYTES + 0x2F) == b"\x00\xff" * 16
    with pytest.raises(FileNotFoundError) as raised:
        image.put(FLASH, "file:" + str(tmp_path / "none.bin"))
    assert raised.value.filename == str(tmp_path / "none.bin")


def test_put_over_other_bytes_raises_overlap_error_and_changes_nothing():
    image = flash()
    kept = image.copy()
    with pytest.raises(varqo.OverlapError) as raised:
        image.put(FLASH + 0x2FC, "u32le:0x0B0AFDFC")   # bytes FC FD FE FF stand there
    assert raised.value.runs == [(FLASH + 0x2FE, FLASH + 0x2FF, 2, ("the image", "the bytes at 080002FCH"))]
    assert "the image and the bytes at 080002FCH hold different bytes at 080002FEH-080002FFH (2 of them)" in \
        str(raised.value)
    assert image == kept
    # The same bytes are no conflict; the other rules decide.
    image.put(FLASH + 0x2FC, b"\xfc\xfd")
    assert image == kept
    image.put(FLASH + 0x2FC, "u32le:0x0B0AFDFC", overlap="first")
    assert image == kept
    image.put(FLASH + 0x2FC, "u32le:0x0B0AFDFC", overlap="last")
    assert image.tobytes(FLASH + 0x2FC, FLASH + 0x2FF) == b"\xfc\xfd\x0a\x0b"
    assert any("080002FEH-080002FFH" in m for m in image.messages)


@pytest.mark.parametrize("address,value,error,text", [
    (FLASH, "u32:1", ValueError, "value"),
    (FLASH, "u8:256", ValueError, "value"),
    (FLASH, "bytes:ABC", ValueError, "value"),
    (FLASH, b"", ValueError, "no bytes"),
    (FLASH, 7, TypeError, "value"),
    (FLASH, "u8:1", ValueError, "overlap"),
    (2**32, "u8:1", ValueError, "address"),
    (0xFFFFFFFE, "u32le:1", varqo.Error, "top of the address space|FFFFFFFF"),
])
def test_put_refuses_by_name(address, value, error, text):
    image = flash()
    kept = image.copy()
    with pytest.raises(error, match=text):
        image.put(address, value, **({"overlap": "both"} if text == "overlap" else {}))
    assert image == kept


# --- align -------------------------------------------------------------------

def test_align_at_the_top_of_the_address_space_and_in_a_range():
    image = flash()
    image.write(TOP + 3, b"\x12\x34\x56")
    image.align(0x10)
    assert image.ranges()[-1] == (TOP, 0xFFFFFFFF)
    assert image.tobytes(TOP, 0xFFFFFFFF) == b"\xff" * 3 + b"\x12\x34\x56" + b"\xff" * 10
    # A range: only the runs in it, never past it; a pattern at its addresses.
    image = flash()
    image.write(TOP + 3, b"\x12\x34\x56")
    image.align(0x100, FLASH + 0x400, 0xFFFFFFF8, fill=PATTERN)
    assert image.ranges() == [(FLASH, FLASH + 0x2FF), (FLASH + 0x400, FLASH + 0x4FF), (OPTION_BYTES, OPTION_BYTES + 0xFF),
                              (0xFFFFFF00, 0xFFFFFFF8)]
    assert image.tobytes(FLASH + 0x400, FLASH + 0x4FF) == \
        by_address(flash(), FLASH + 0x400, FLASH + 0x4FF, lambda a: PATTERN[a % 5])


def test_align_gives_the_command_lines_bytes(tmp_path):
    image = flash()
    image.write(TOP + 3, b"\x12\x34\x56")
    image.save(tmp_path / "in.hex")
    run("--align=1000", "--fill-pattern=DEADBEEF01", "--sparse", "in.hex", "cli.hex", cwd=tmp_path)
    image.align(0x1000, fill=PATTERN)
    assert image.dumps("hex").replace(b"\r\n", b"\n") == (tmp_path / "cli.hex").read_bytes().replace(b"\r\n", b"\n")


@pytest.mark.parametrize("args,error,text", [
    ((3,), ValueError, "power of two"),
    ((0,), ValueError, "n"),
    ((0x10, 0x100, 0xFF), ValueError, "ends before"),
    ((0x10, None, None, 256), ValueError, "fill"),
])
def test_align_refuses_by_name(args, error, text):
    with pytest.raises(error, match=text):
        flash().align(*args)


# --- Read and write settings ------------------------------------------------

def elf(sections):
    """A little-endian ELF32 executable of (name, address, bytes) sections."""
    names = b"\x00" + b"".join(name.encode() + b"\x00" for name, _, _ in sections) + b".shstrtab\x00"
    body, headers, offset, at = b"", [b"\x00" * 40], 52, 1
    for name, address, data in sections:
        headers.append(struct.pack("<10I", at, 1, 2 | 4, address, offset + len(body), len(data), 0, 0, 4, 0))
        at += len(name) + 1
        body += data
    headers.append(struct.pack("<10I", at, 3, 0, 0, offset + len(body), len(names), 0, 0, 1, 0))
    body += names
    shoff = offset + len(body)
    head = b"\x7fELF\x01\x01\x01" + b"\x00" * 9 + struct.pack("<HHIIIIIHHHHHH", 2, 40, 1, FLASH + 0x199, 0, shoff, 0,
                                                                   52, 32, 0, 40, len(headers), len(headers) - 1)
    return head + body + b"".join(headers)


SECTIONS = [(".isr_vector", FLASH, b"\x00\x80\x00\x20" * 4), (".text", FLASH + 0x10, bytes(range(32))),
            (".text.startup", FLASH + 0x30, b"\x70\x47" * 8), (".eeprom", 0x00810000, b"\x01\x02")]


@pytest.mark.parametrize("keywords,ranges", [
    ({}, [(0x00810000, 0x00810001), (FLASH, FLASH + 0x3F)]),
    ({"sections": [".text*"]}, [(FLASH + 0x10, FLASH + 0x3F)]),
    ({"sections": (".isr_vector", ".text")}, [(FLASH, FLASH + 0x2F)]),
    ({"no_sections": [".eeprom"]}, [(FLASH, FLASH + 0x3F)]),
    ({"sections": [".text*"], "no_sections": ["*.startup"]}, [(FLASH + 0x10, FLASH + 0x2F)]),
], ids=["all", "glob", "names", "not eeprom", "both"])
def test_elf_sections_by_glob(tmp_path, keywords, ranges):
    data = elf(SECTIONS)
    (tmp_path / "app.elf").write_bytes(data)
    ours = varqo.parse(data, "elf", warn=False, **keywords)
    assert ours.ranges() == ranges and varqo.load(tmp_path / "app.elf", warn=False, **keywords) == ours
    # The advice names the keyword, not the option.
    assert ('no_sections=[".eeprom"] leaves it out' in " ".join(ours.messages)) == (not keywords)
    options = [f"--section={g}" for g in keywords.get("sections", [])] + \
        [f"--no-section={g}" for g in keywords.get("no_sections", [])]
    run(*options, "--sparse", "app.elf", "cli.hex", cwd=tmp_path)
    cli = varqo.load(tmp_path / "cli.hex")
    assert cli.ranges() == ours.ranges() and list(cli) == list(ours)


@pytest.mark.parametrize("keywords,error,text", [
    ({"sections": ".text"}, TypeError, "sections"),
    ({"no_sections": [1]}, TypeError, "no_sections"),
    ({"sections": [""]}, ValueError, "sections"),
    ({"threads": -1}, ValueError, "threads"),
    ({"threads": 65}, ValueError, "threads"),
    ({"word_addresses": True}, ValueError, "word_addresses"),
    ({"word_addresses": True, "word": 8}, ValueError, "word_addresses"),
])
def test_bad_read_settings_are_refused_by_name(keywords, error, text):
    with pytest.raises(error, match=text):
        varqo.parse(":00000001FF\n", "hex", **keywords)


def test_threads_give_the_same_bytes(tmp_path):
    image = varqo.Image((bytes(range(256)) + b"\xff" * 256) * 0x8000, FLASH)   # 16 MiB
    text = image.dumps("hex", threads=1)
    assert all(image.dumps("hex", threads=n) == text for n in (0, 3, 64))
    assert all(varqo.parse(text, "hex", threads=n) == image for n in (0, 1, 7))
    image.save(tmp_path / "a.hex", threads=4)
    assert varqo.load(tmp_path / "a.hex", threads=2) == image
    with pytest.raises(ValueError, match="threads"):
        image.dumps("hex", threads=65)


# (options of the command line, keywords of dumps): HEX and S-records of a DSP
# whose addresses count words.
WORDS = [
    (["--word=2"], {"word": 2, "word_addresses": True}, "hex"),
    (["--word=2", "--endian=little"], {"word": 2, "endian": "little", "word_addresses": True}, "hex"),
    (["--word=4"], {"word": 4, "word_addresses": True}, "s37"),
    (["--hex-address=16"], {"hex_address_bits": 16}, "hex"),
    (["--word=2", "--hex-address=20", "--hex-count=words"],
     {"word": 2, "word_addresses": True, "hex_address_bits": 20, "hex_count": "words"}, "hex"),
]


@pytest.mark.parametrize("options,keywords,extension", WORDS, ids=[" ".join(w[0]) for w in WORDS])
def test_word_addressed_records_are_the_command_lines(tmp_path, options, keywords, extension):
    image = varqo.Image(bytes(range(256)) * 2, 0x8000)
    image.write(0xC000, b"\x00\x00\xff\xff")
    ours = image.dumps("srec" if extension == "s37" else "hex", **keywords)
    if "word_addresses" in keywords:
        # The command line reads what we wrote as the same bytes.
        (tmp_path / ("ours." + extension)).write_bytes(ours)
        reading = [o for o in options if not o.startswith("--hex")]
        run(*reading, "-fFF", "ours." + extension, "cli.bin", cwd=tmp_path)
        assert (tmp_path / "cli.bin").read_bytes() == image.tobytes(0, fill=0xFF)
    else:
        image.save(tmp_path / "in.hex")
        run(*options, "--sparse", "in.hex", "cli." + extension, cwd=tmp_path)
        assert ours == (tmp_path / ("cli." + extension)).read_bytes().replace(b"\r\n", b"\n")
    read = {k: v for k, v in keywords.items() if k in ("word", "endian", "word_addresses")}
    assert varqo.parse(ours, "srec" if extension == "s37" else "hex", **read) == image
