"""Readers of the module's output that share nothing with it: intelhex for
Intel HEX, a few lines by hand for S-records. Each gives the data as
{address: byte}, the data records' lengths, and the start address."""

import io

import pytest


def hex_records(text):
    intelhex = pytest.importorskip("intelhex")
    if isinstance(text, bytes):
        text = text.decode()
    hexfile = intelhex.IntelHex(io.StringIO(text))
    data = hexfile.todict()
    start = data.pop("start_addr", None)
    lengths = [int(line[1:3], 16) for line in text.splitlines() if line[7:9] == "00"]
    return data, lengths, start


def srec_records(text):
    if isinstance(text, bytes):
        text = text.decode()
    data, lengths, start, types = {}, [], None, set()
    for line in text.splitlines():
        body = bytes.fromhex(line[2:])
        assert sum(body) & 0xFF == 0xFF, "checksum of " + line
        assert body[0] == len(body) - 1, "length of " + line
        kind = int(line[1])
        width = {0: 2, 1: 2, 2: 3, 3: 4, 5: 2, 6: 3, 7: 4, 8: 3, 9: 2}[kind]
        address = int.from_bytes(body[1:1 + width], "big")
        if kind in (1, 2, 3):
            types.add(kind)
            payload = body[1 + width:-1]
            lengths.append(len(payload))
            data.update(zip(range(address, address + len(payload)), payload))
        elif kind in (7, 8, 9):
            start = address
    assert len(types) <= 1, "data records of several types"
    return data, lengths, start


def data_of(image, fill=None, first=None, last=None):
    """The image's bytes as {address: byte}; with fill, every address from
    first (0) to last (the image's last) is there."""
    data = {}
    for start, chunk in image:
        data.update(zip(range(start, start + len(chunk)), chunk))
    if fill is not None:
        first = 0 if first is None else first
        last = max(data) if last is None else last
        data = {a: data.get(a, fill) for a in range(first, last + 1)}
    return data
