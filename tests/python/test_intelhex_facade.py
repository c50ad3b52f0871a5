"""varqo.intelhex against intelhex itself: the same data, start address and
records written for the firmware shapes of the suite and the real files of
../shared/realworld, and the same exceptions with the same messages for
files that intelhex refuses."""

import glob
import io
import os
import random

import pytest

import varqo
import varqo.intelhex as facade

intelhex = pytest.importorskip("intelhex")

HERE = os.path.dirname(os.path.abspath(__file__))
REALWORLD = os.path.join(HERE, "..", "..", "..", "..", "shared", "realworld")
if not os.path.isdir(REALWORLD):
    REALWORLD = "/work/shared/realworld"


def firmware(n, seed):
    rng = random.Random(seed)
    data = bytearray(rng.getrandbits(8) for _ in range(n))
    data[n // 5: n // 5 + n // 4] = bytes(n // 4)
    data[n * 3 // 5: n * 3 // 5 + n // 6] = b"\xff" * (n // 6)
    return bytes(data)


SHAPES = {
    "boot block": [(0, firmware(0x1000, 2))],
    "64 KiB across a 64 KiB boundary": [(0x8003, firmware(0x10000, 3))],
    "STM32 flash and option bytes": [(0x08000000, firmware(0x5000, 4)), (0x1FFF7800, firmware(16, 5))],
    "Nordic flash and UICR": [(0, firmware(0xB00, 6)), (0x1000, firmware(0x6000, 7)), (0x10001014, firmware(8, 8))],
    "the top of the address space": [(0xFFFFFFF0, firmware(16, 9))],
    "single bytes around 64 KiB": [(0xFFFF, b"\x01"), (0x10001, b"\x02"), (0x2FFFF, b"\x03\x04")],
}


def hex_files():
    files = sorted(glob.glob(os.path.join(REALWORLD, "**", "*.hex"), recursive=True))
    files += sorted(glob.glob(os.path.join(REALWORLD, "**", "*.ihx"), recursive=True))
    return files


def written(ih, **options):
    out = io.StringIO()
    ih.write_hex_file(out, **options)
    return out.getvalue()


def same_text(ours, theirs):
    """The same records, or the first line that differs (pytest's own diff of
    texts this long takes minutes)."""
    if ours != theirs:
        a, b = ours.splitlines(), theirs.splitlines()
        k = next((k for k, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
        assert (k, a[k:k + 2]) == (k, b[k:k + 2])


def same(theirs, ours, byte_counts=(16, 32, 255)):
    """The same data, start address, records and binary, both ways."""
    assert ours.todict() == theirs.todict()
    assert (ours.minaddr(), ours.maxaddr(), len(ours)) == (theirs.minaddr(), theirs.maxaddr(), len(theirs))
    assert ours.segments() == theirs.segments()
    for byte_count in byte_counts:
        same_text(written(ours, byte_count=byte_count), written(theirs, byte_count=byte_count))
    same_text(written(ours, write_start_addr=False), written(theirs, write_start_addr=False))
    if theirs.maxaddr() is not None and theirs.maxaddr() - theirs.minaddr() < 1 << 20:
        assert ours.tobinstr() == theirs.tobinstr()


@pytest.mark.parametrize("shape", sorted(SHAPES))
def test_the_firmware_shapes(tmp_path, shape):
    theirs, ours = intelhex.IntelHex(), facade.IntelHex()
    for address, data in SHAPES[shape]:
        theirs.puts(address, data)
        ours.puts(address, data)
    theirs.start_addr = ours.start_addr = {"EIP": 0x08000131}
    same(theirs, ours, byte_counts=(1, 13, 16, 255) if shape != "Nordic flash and UICR" else (16, 255))
    # Files written by each read the same with the other.
    theirs.write_hex_file(str(tmp_path / "theirs.hex"))
    ours.write_hex_file(str(tmp_path / "ours.hex"))
    same_text((tmp_path / "ours.hex").read_text(), (tmp_path / "theirs.hex").read_text())
    same(intelhex.IntelHex(str(tmp_path / "ours.hex")), facade.IntelHex(str(tmp_path / "theirs.hex")))


@pytest.mark.skipif(not hex_files(), reason="no real firmware files beside the source tree")
@pytest.mark.parametrize("path", hex_files(), ids=lambda p: os.path.relpath(p, REALWORLD))
def test_the_real_files(path):
    try:
        theirs = intelhex.IntelHex(path)
    except intelhex.IntelHexError as e:
        with pytest.raises(getattr(facade, type(e).__name__)) as raised:
            facade.IntelHex(path)
        assert str(raised.value) == str(e)
        return
    ours = facade.IntelHex(path)
    assert ours.start_addr == theirs.start_addr
    same(theirs, ours)
    with open(path) as f:
        same(theirs, facade.IntelHex(f))


# HEX texts intelhex refuses or reads its own way: each a fault at a line, or
# data it takes.
TEXTS = {
    "blank before a record": " :0100000041BE\n:00000001FF\n",
    "blank after a record": ":0100000041BE \n:00000001FF\n",
    "tab between records": ":0100000041BE\n\t\n:00000001FF\n",
    "lower-case digits": ":0100000041be\n:00000001ff\n",
    "empty lines": "\n:0100000041BE\n\n\n:00000001FF\n",
    "CR LF": ":0100000041BE\r\n:00000001FF\r\n",
    "lone CR": ":0100000041BE\r:0100010042BC\r:00000001FF\r",
    "no end record": ":0100000041BE\n:0100010042BC\n",
    "lines after the end record": ":0100000041BE\n:00000001FF\nnot a record\n",
    "odd digits": ":0100000041B\n:00000001FF\n",
    "short record": ":00000001\n",
    "count too large": ":0200000041BD\n:00000001FF\n",
    "record type 06": ":0000000600FA\n:00000001FF\n",
    "checksum": ":0100000041BF\n:00000001FF\n",
    "end record with data": ":0100000100FE\n",
    "02 at an offset": ":020001020000FB\n:00000001FF\n",
    "04 of 3 bytes": ":03000004000000F9\n:00000001FF\n",
    "03 at an offset": ":0400010300000000F8\n:00000001FF\n",
    "05 of 2 bytes": ":020000050000F9\n:00000001FF\n",
    "two start records": ":0400000512345678E3\n:0400000500000000F7\n:00000001FF\n",
    "the same byte twice": ":0100000041BE\n:0100000041BE\n:00000001FF\n",
    "different bytes twice": ":0100000041BE\n:0100000042BD\n:00000001FF\n",
    "overlap in a longer record": ":0400000001020304F2\n:0100020009F4\n:00000001FF\n",
    "a segment address": ":020000021000EC\n:0100000041BE\n:0400000312345678E5\n:00000001FF\n",
    "a record past 64 KiB of a segment": ":020000021000EC\n:02FFFF004142FE\n:00000001FF\n",
    "Ctrl-Z after the end": ":0100000041BE\n:00000001FF\n\x1a",
    "Ctrl-Z before the end": ":0100000041BE\n\x1a:00000001FF\n",
    "NUL in a record": ":01000000\x0041BE\n:00000001FF\n",
    "a letter that is no digit": ":01000000G1BE\n:00000001FF\n",
}


def outcome(module, source):
    try:
        ih = module.IntelHex(source)
    except module.IntelHexError as e:
        return type(e).__name__, str(e)
    return ih.todict()


@pytest.mark.parametrize("name", sorted(TEXTS))
def test_what_intelhex_refuses_the_facade_refuses(tmp_path, name):
    text = TEXTS[name]
    assert outcome(facade, io.StringIO(text)) == outcome(intelhex, io.StringIO(text))
    path = tmp_path / "app.hex"
    path.write_bytes(text.encode("latin1"))
    assert outcome(facade, str(path)) == outcome(intelhex, str(path))


def test_a_failed_load_leaves_the_object_as_it_was():
    # (intelhex keeps the records before the fault.)
    ours = facade.IntelHex({0x100: 1})
    with pytest.raises(facade.RecordChecksumError):
        ours.loadhex(io.StringIO(":0100000041BE\n:0100010042BB\n"))
    assert ours.todict() == {0x100: 1} and ours.start_addr is None
    # Loading into an object that holds data: its addresses count as taken.
    with pytest.raises(facade.AddressOverlapError, match="0x100 on line 1"):
        ours.loadhex(io.StringIO(":01010000AA54\n:00000001FF\n"))
    ours.loadhex(io.StringIO(":01010100AA53\n:0400000512345678E3\n:00000001FF\n"))
    assert ours.todict() == {0x100: 1, 0x101: 0xAA, "start_addr": {"EIP": 0x12345678}}
    with pytest.raises(facade.DuplicateStartAddressRecordError):
        ours.loadhex(io.StringIO(":0400000512345678E3\n:00000001FF\n"))


def test_buf_is_a_live_view():
    ih = facade.IntelHex({1: 2, 3: 4})
    assert ih._buf == {1: 2, 3: 4} and dict(ih._buf) == {1: 2, 3: 4} and 1 in ih._buf and 2 not in ih._buf
    ih._buf[5] = 6
    del ih._buf[1]
    assert ih.todict() == {3: 4, 5: 6} and len(ih._buf) == 2 and ih._buf.get(7, 8) == 8
    ih._buf = {10: 11}
    assert ih.todict() == {10: 11}


def test_sixteen_bit_words_share_the_data():
    ih = facade.IntelHex({0: 0x34, 1: 0x12, 2: 0x78})
    words = facade.IntelHex16bit(ih)
    assert words[0] == 0x1234 and words.padding == 0xFFFF and words[2] == 0xFFFF
    with pytest.raises(facade.BadAccess16bit):
        words[1]
    words[1] = 0xABCD
    assert ih[2] == 0xCD and ih[3] == 0xAB  # the same data, as intelhex has it
    assert list(words.tobinarray(0, 2)) == [0x1234, 0xABCD, 0xFFFF]


def test_the_module_functions(tmp_path):
    data = firmware(0x3000, 11)
    (tmp_path / "app.bin").write_bytes(data)
    assert facade.bin2hex(str(tmp_path / "app.bin"), str(tmp_path / "ours.hex"), 0x08000000) == 0
    assert intelhex.bin2hex(str(tmp_path / "app.bin"), str(tmp_path / "theirs.hex"), 0x08000000) == 0
    assert (tmp_path / "ours.hex").read_bytes() == (tmp_path / "theirs.hex").read_bytes()
    for options in [{}, {"start": 0x08000100, "end": 0x080001FF}, {"size": 0x100}, {"end": 0x080000FF, "size": 0x80},
                    {"pad": 0x00, "start": 0x07FFFFF0}]:
        assert facade.hex2bin(str(tmp_path / "ours.hex"), str(tmp_path / "ours.bin"), **options) == 0
        assert intelhex.hex2bin(str(tmp_path / "ours.hex"), str(tmp_path / "theirs.bin"), **options) == 0
        assert (tmp_path / "ours.bin").read_bytes() == (tmp_path / "theirs.bin").read_bytes(), options
    a, b = facade.IntelHex(str(tmp_path / "ours.hex")), facade.IntelHex(str(tmp_path / "ours.hex"))
    b[0x08000010] = 0x00
    ours, theirs = io.StringIO(), io.StringIO()
    facade.diff_dumps(a, b, ours)
    intelhex.diff_dumps(intelhex.IntelHex(str(tmp_path / "ours.hex")),
                        intelhex.IntelHex(b.todict()), theirs)
    assert ours.getvalue() == theirs.getvalue()
    dumped, expected = io.StringIO(), io.StringIO()
    a.dump(dumped, width=24, withpadding=True)
    intelhex.IntelHex(a.todict()).dump(expected, width=24, withpadding=True)
    assert dumped.getvalue() == expected.getvalue()


def test_strings_find_and_merge():
    theirs, ours = intelhex.IntelHex(), facade.IntelHex()
    for ih in (theirs, ours):
        ih.putsz(0x100, b"firmware")
        ih.puts(0x200, b"v1.2.3\x00")
        ih[0x300] = 0x41
    for ih in (theirs, ours):
        assert ih.getsz(0x100) == b"firmware" and ih.gets(0x200, 6) == b"v1.2.3"
        assert ih.find(b"1.2") == 0x201 and ih.find(b"ware", 0x100, 0x108) == 0x104 and ih.find(b"x") == -1
    with pytest.raises(facade.NotEnoughDataError, match="0x300: not enough data to read zero-terminated"):
        ours.getsz(0x300)
    for overlap in ["ignore", "replace"]:
        t, o = intelhex.IntelHex(theirs), facade.IntelHex(ours)
        t.merge(intelhex.IntelHex({0x104: 0x57, 0x400: 1, "start_addr": {"EIP": 5}}), overlap=overlap)
        o.merge(facade.IntelHex({0x104: 0x57, 0x400: 1, "start_addr": {"EIP": 5}}), overlap=overlap)
        assert o.todict() == t.todict(), overlap


def test_load_and_write_through_varqo_images(tmp_path):
    """The facade's data are a varqo.Image: what one writes the other reads."""
    image = varqo.Image(firmware(0x12000, 12), 0x08000000)
    image.entry = 0x08000131
    image.save(tmp_path / "app.hex", entry=True)
    ih = facade.IntelHex(str(tmp_path / "app.hex"))
    assert ih.start_addr == {"EIP": 0x08000131} and ih.tobinstr() == image.tobytes()
    ih.write_hex_file(str(tmp_path / "back.hex"))
    assert varqo.load(tmp_path / "back.hex") == image
