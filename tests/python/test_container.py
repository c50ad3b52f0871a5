"""varqo.Image as a Python container: items and slices, iteration over
segments, equality, copies and pickles, and the fill rule of every function
that needs a byte for a gap."""

import copy
import pickle

import pytest

import varqo

# STM32 flash with a gap, and its option bytes far above.
FLASH = bytes(range(256)) * 16
OPTIONS = b"\xaa\x55\x00\xff"


def stm32():
    image = varqo.Image(FLASH, 0x08000000)
    image.write(0x08002000, b"\x00" * 16 + b"\xff" * 16)
    image.write(0x1FFF7800, OPTIONS)
    return image


def test_items_slices_and_membership():
    image = stm32()
    assert image[0x08000001] == 1 and image.get(0x08000001) == 1
    assert 0x08000FFF in image and 0x08001000 not in image and -1 not in image and 2**40 not in image
    assert "x" not in image
    with pytest.raises(KeyError):
        image[0x08001000]
    assert image.get(0x08001000) is None and image.get(0x08001000, 0xFF) == 0xFF
    # A slice is a new image of the data from start to stop - 1.
    part = image[0x08000FF0:0x08002010]
    assert isinstance(part, varqo.Image)
    assert part.ranges() == [(0x08000FF0, 0x08000FFF), (0x08002000, 0x0800200F)]
    assert part.tobytes(0x08002000, 0x0800200F) == bytes(16)
    assert image[0x1FFF0000:].ranges() == [(0x1FFF7800, 0x1FFF7803)] and image[:0x08000002].ranges() == [
        (0x08000000, 0x08000001)]
    assert image[0x09000000:0x08000000].ranges() == []
    with pytest.raises(ValueError, match="no step"):
        image[0x08000000:0x08000010:2]
    with pytest.raises(ValueError, match="address space"):
        image[-1]
    with pytest.raises(ValueError, match="address space"):
        image[0x100000000]
    with pytest.raises(TypeError):
        image["0x100"]
    # The slice is a copy: changing it leaves the image alone.
    part[0x08000FF0] = 0x42
    assert image[0x08000FF0] == 0xF0


def test_assignment_and_deletion():
    image = varqo.Image()
    image[0x10] = 0xAA
    image[0x20:0x24] = b"\x01\x02\x03\x04"
    image[0x30:] = bytearray(b"xyz")
    image[:0x40] = memoryview(b"!!")
    assert image.ranges() == [(0x10, 0x10), (0x20, 0x23), (0x30, 0x32), (0x3E, 0x3F)]
    with pytest.raises(ValueError, match="b - a bytes"):
        image[0x50:0x52] = b"abc"
    with pytest.raises(ValueError, match="needs an address"):
        image[:] = b"abc"
    with pytest.raises(ValueError, match="a byte"):
        image[0] = 256
    with pytest.raises(TypeError, match="bytes-like"):
        image[0x50:] = "text"
    del image[0x21:0x23]
    assert image.ranges() == [(0x10, 0x10), (0x20, 0x20), (0x23, 0x23), (0x30, 0x32), (0x3E, 0x3F)]
    del image[0x10]
    with pytest.raises(KeyError):
        del image[0x10]
    del image[0x31:]
    assert image.ranges() == [(0x20, 0x20), (0x23, 0x23), (0x30, 0x30)]
    del image[:]
    assert not image and len(image) == 0 and image.minaddr() is None and image.maxaddr() is None


def test_any_bytes_like_data():
    from array import array

    for data in [b"\x01\x02", bytearray(b"\x01\x02"), memoryview(b"\x00\x01\x02")[1:], array("B", [1, 2])]:
        image = varqo.Image()
        image.write(0x100, data)
        assert image.tobytes() == b"\x01\x02", type(data)
        assert varqo.parse(data, "bin").tobytes() == b"\x01\x02"
    # An array of words gives its bytes as they lie in memory.
    assert len(varqo.Image(array("H", [1, 2]))) == 4
    with pytest.raises(TypeError, match="bytes-like"):
        varqo.Image().write(0, [1, 2])
    # A str is text to parse, not data to write.
    assert varqo.parse(":0100000041BE\n:00000001FF\n", "hex")[0] == 0x41


def test_segments_and_iteration():
    image = stm32()
    segments = image.segments()
    assert [(start, len(data)) for start, data in segments] == [(0x08000000, 4096), (0x08002000, 32),
                                                                 (0x1FFF7800, 4)]
    assert segments[0][1] == FLASH and segments[2][1] == OPTIONS
    assert list(image) == segments
    assert [start for start, _ in image] == [0x08000000, 0x08002000, 0x1FFF7800]
    assert len(image) == 4096 + 32 + 4 and bool(image)
    assert image.minaddr() == 0x08000000 and image.maxaddr() == 0x1FFF7803
    # Touching writes are one segment.
    joined = varqo.Image(b"ab", 0x10)
    joined.write(0x12, b"cd")
    assert joined.segments() == [(0x10, b"abcd")]
    assert varqo.Image().segments() == [] and list(varqo.Image()) == []


def test_equality_copies_and_pickles():
    image = stm32()
    image.entry = 0x08000131
    same = stm32()
    same.entry = 0x08000131
    assert image == same and not image != same
    same.entry = None
    assert image != same
    same.entry = 0x08000131
    same[0x08000000] = 0xEE
    assert image != same
    assert image != "image" and (image == 1) is False
    with pytest.raises(TypeError):
        hash(image)
    for twin in [image.copy(), copy.copy(image), copy.deepcopy(image), pickle.loads(pickle.dumps(image))]:
        assert twin == image and twin is not image
        twin[0x08000000] = 0x99
        del twin[0x1FFF7800:]
        assert image[0x08000000] == 0 and image.ranges()[-1] == (0x1FFF7800, 0x1FFF7803)
    loaded = varqo.parse(b":0100000041BE\n", "hex", accept_truncated=True, warn=False)
    back = pickle.loads(pickle.dumps(loaded))
    assert back.messages == loaded.messages and back.messages
    segment = varqo.parse(b":0400000312345678E5\n:00000001FF\n", "hex")
    assert segment.entry == 0x12345678 and segment.entry_is_segment
    assert pickle.loads(pickle.dumps(segment)).entry_is_segment


def test_repr_shows_the_ranges():
    image = stm32()
    image.entry = 0x08000131
    assert repr(image) == ("<varqo.Image 0x08000000-0x08000FFF, 0x08002000-0x0800201F, 0x1FFF7800-0x1FFF7803: "
                           "4132 bytes, entry 0x08000131>")
    assert repr(varqo.Image()) == "<varqo.Image 0 bytes>"
    many = varqo.Image()
    for k in range(10):
        many[k * 2] = k
    assert repr(many).endswith(" and 2 more: 10 bytes>")


def test_one_fill_rule():
    """A gap has no value; every function that needs one takes fill=, 0xFF unless given."""
    image = varqo.Image(b"\x01", 0x10)
    image.write(0x13, b"\x04")
    assert image.tobytes() == b"\x01\xff\xff\x04" == bytes(image)
    assert image.tobytes(fill=0) == b"\x01\x00\x00\x04"
    assert image.dumps("bin") == b"\xff" * 0x10 + b"\x01\xff\xff\x04"
    assert image.dumps("bin", first=0x10) == b"\x01\xff\xff\x04"
    swapped = image.copy()
    swapped.swap(2)
    assert swapped.tobytes(0x10, 0x13) == b"\xff\x01\x04\xff"
    filled = image.copy()
    filled.fill()
    assert filled.ranges() == [(0x10, 0x13)] and filled.tobytes() == b"\x01\xff\xff\x04"
    # Read with fill=, the gaps between the data become data.
    read = varqo.parse(image.dumps("hex"), "hex", fill=0x00)
    assert read.ranges() == [(0x10, 0x13)] and read.tobytes() == b"\x01\x00\x00\x04"
    for function in [varqo.Image.tobytes, varqo.Image.checksum, varqo.Image.put_checksum, varqo.Image.save,
                     varqo.Image.swap, varqo.Image.fill]:
        assert "0xFF" in function.__doc__, function.__name__


def test_swap_split_and_join():
    image = varqo.Image(bytes(range(8)), 0x100)
    image.entry = 0x101
    image.swap(4)
    assert image.tobytes() == bytes([3, 2, 1, 0, 7, 6, 5, 4])
    image.swap(2, 0x100, 0x103)
    assert image.tobytes() == bytes([2, 3, 0, 1, 7, 6, 5, 4])
    with pytest.raises(ValueError, match="2, 4 or 8"):
        image.swap(3)
    # Two 16-bit lanes of a 32-bit bus, split and joined back.
    rom = varqo.Image(bytes(range(16)))
    rom.entry = 0x8
    lanes = []
    for k in range(2):
        lane = rom.copy()
        lane.split(2, k, 2)
        lanes.append(lane)
    assert lanes[0].tobytes() == bytes([0, 1, 4, 5, 8, 9, 12, 13]) and lanes[1].tobytes() == bytes(
        [2, 3, 6, 7, 10, 11, 14, 15])
    assert lanes[0].entry == 0x8
    joined = varqo.join(lanes, 2)
    assert joined == rom
    with pytest.raises(ValueError, match="lanes are 0 to 1"):
        rom.copy().split(2, 2)
    with pytest.raises(ValueError, match="1 to 256 lanes"):
        varqo.join([])
    with pytest.raises(TypeError):
        varqo.join([rom, b"x"])
    top = varqo.Image(b"\x01", 0xFFFFFFFF)
    with pytest.raises(varqo.Error, match="past FFFFFFFFH"):
        varqo.join([top, top])


def test_update_puts_bytes_over_as_dict_update():
    image = varqo.Image(b"aaaa", 0x10)
    image.entry = 5
    other = varqo.Image(b"bb", 0x12)
    other.entry = 7
    image.update(other)
    assert image.tobytes() == b"aabb" and image.entry == 5 and image.messages == []
