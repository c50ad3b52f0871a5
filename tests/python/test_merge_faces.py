"""varqo.merge against the table of merge cases that the command line,
--info and the C++ library are held to (tests/tools/merge_faces.txt): the
same runs in the same files, the same entry point, the same offsets
refused."""

import os

import pytest

import varqo

TABLE = os.path.join(os.path.dirname(__file__), "..", "tools", "merge_faces.txt")


def block(text):
    where, byte = text.split(":")
    address, size = where.split("+")
    return int(address, 16), bytes([int(byte, 16)]) * int(size, 16)


def cases():
    found = []
    for line in open(TABLE):
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        key, rest = words[0], words[1:]
        if key == "case":
            found.append({"title": line.split(None, 1)[1].strip(), "rule": "error", "inputs": [], "runs": [],
                          "refused": None, "entry": [], "image": []})
        case = found[-1]
        if key == "rule":
            case["rule"] = rest[0]
        elif key == "input":
            entry = [int(w[6:], 16) for w in rest[2:] if w.startswith("entry=")]
            offset = -int(rest[1][1:], 16) if rest[1].startswith("-") else int(rest[1], 16)
            case["inputs"].append({"name": rest[0], "offset": offset, "entry": entry[0] if entry else None,
                                   "blocks": [block(w) for w in rest[2:] if not w.startswith("entry=")]})
        elif key == "run":
            case["runs"].append((int(rest[0], 16), int(rest[1], 16), int(rest[2]), rest[3:]))
        elif key == "refused":
            case["refused"] = rest[0]
        elif key == "entry":
            case["entry"] = rest
        elif key == "image":
            case["image"] = [block(w) for w in rest]
    return found


def record(kind, address, data):
    body = bytes([len(data), address >> 8 & 0xFF, address & 0xFF, kind]) + data
    return ":" + (body + bytes([-sum(body) & 0xFF])).hex().upper() + "\n"


def intel_hex(blocks, entry):
    """Records of 16 bytes, a 04 record wherever the upper address changes."""
    text, upper = "", None
    for address, data in blocks:
        for at in range(0, len(data), 16):
            a = address + at
            if a >> 16 != upper:
                upper = a >> 16
                text += record(4, 0, upper.to_bytes(2, "big"))
            text += record(0, a & 0xFFFF, data[at:at + 16])
    if entry is not None:
        text += record(5, 0, entry.to_bytes(4, "big"))
    return text + ":00000001FF\n"


def names(files):
    return files[0] if len(files) == 1 else ", ".join(files[:-1]) + " and " + files[-1]


@pytest.mark.parametrize("case", cases(), ids=lambda c: c["title"])
def test_merge_agrees_with_the_other_faces(tmp_path, monkeypatch, case):
    monkeypatch.chdir(tmp_path)
    inputs = []
    for i in case["inputs"]:
        if i["name"].endswith(".bin"):
            (tmp_path / i["name"]).write_bytes(b"".join(data for _, data in i["blocks"]))
        else:
            (tmp_path / i["name"]).write_text(intel_hex(i["blocks"], i["entry"]))
        image = varqo.load(i["name"])
        assert image.name == i["name"]
        inputs.append((image, i["offset"]))
    stops = case["refused"] is not None or (case["rule"] == "error" and case["runs"])
    if stops:
        with pytest.raises(varqo.Error) as raised:
            varqo.merge(*inputs, overlap=case["rule"])
        said = str(raised.value)
        # The command line's lines, without its name.
        assert "varqo:" not in said
        for first, last, count, files in case["runs"]:
            assert f"{names(files)} hold different bytes at {first:08X}H-{last:08X}H ({count} of them)" in said
        if case["refused"]:
            assert said.startswith(case["refused"] + ": its data at "), said
        return
    merged = varqo.merge(*inputs, overlap=case["rule"])
    expected = varqo.Image()
    for address, data in case["image"]:
        expected.write(address, data)
    assert merged.ranges() == expected.ranges()
    for first, last in expected.ranges():
        assert merged.tobytes(first, last) == expected.tobytes(first, last)
    entry = {i["name"]: i["entry"] for i in case["inputs"]}
    assert merged.entry == (entry[case["entry"][0]] if case["entry"] else None)
