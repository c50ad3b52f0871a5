"""The package's type stubs: a script that uses the API as the README shows
it passes mypy --strict, and one that misuses it does not."""

import os
import shutil
import subprocess
import sys

import pytest

import varqo

PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(varqo.__file__)))

GOOD = '''
import os
import warnings
from typing import Optional

import varqo


def release(boot: str, app: "os.PathLike[str]") -> int:
    image = varqo.load(boot, ignore_checksums=False, accept_truncated=True, word=1, endian="big")
    image.merge(varqo.load(app, "bin"), offset=0x08004000, overlap="error")
    image.crop(0x08000000, 0x0801FFFF)
    image.fill(0x08000000, 0x0801FFFB)
    crc: int = image.put_checksum("crc-32", 0x08000000, 0x0801FFFB, 0x0801FFFC)
    image.put(0x08000200, "u32le:0x10200")
    image.put(0x1FFF7800, b"\\xaa\\xf8", overlap="last")
    image.align(0x1000, 0x08000000, None, fill=varqo.Fill.pattern(b"\\xde\\xad"))
    fill: varqo.Fill = varqo.Fill.random(7)
    image.fill(0x08000000, 0x08000FFF, fill)
    lpc: int = image.put_checksum("lpc-vector", 0x08000000, 0x080001FF)
    image.save("release.hex", record_size=32, entry=True, threads=0, hex_address_bits=20)
    elf = varqo.load("app.elf", sections=[".text*"], no_sections=(".eeprom",), fill=b"\\x00\\xff", threads=2)
    dsp = varqo.parse(elf.dumps("hex", word=2, word_addresses=True, fill=fill), "hex", word=2, word_addresses=True)
    print(lpc, dsp.tobytes(fill=varqo.Fill(0)), fill.kind, fill.value)
    data: bytes = image.tobytes(fill=0xFF) + bytes(image) + image.dumps("srec", srec_type=3)
    first: Optional[int] = image.minaddr()
    byte: int = image[0x08000000]
    part: varqo.Image = image[0x08000000:0x08001000]
    part[0x08000000:] = bytearray(b"\\x00\\x01")
    del part[0x08000000]
    for start, segment in image:
        print(start + len(segment))
    for low, high in image.ranges():
        print(high - low)
    joined = varqo.merge(image, (part, -0x1000), overlap="last")
    lanes = [joined.copy(), joined.copy()]
    lanes[0].split(2, 0)
    whole: varqo.Image = varqo.join(lanes, 1)
    try:
        varqo.parse(b":00000001FF\\n", "hex", warn=False)
    except varqo.FormatError as e:
        line: Optional[int] = e.line
        print(e.filename, line)
    except varqo.OverlapError as e:
        print(e.runs[0][3])
    warnings.simplefilter("error", varqo.VarqoWarning)
    print(varqo.__version__, varqo.formats()[0]["name"], varqo.algorithms()[0][1], image.messages, first, byte,
          whole == image, len(data), image.entry, image.entry_is_segment)
    return crc
'''

BAD = '''
import varqo

image: varqo.Image = varqo.load(12)
image.save("out.hex", sparse="yes")
text: str = image.dumps("hex")
image.merge("app.hex")
image.put(0x08000000, 5)
varqo.Fill.pattern("DEADBEEF")
'''


def mypy(tmp_path, text):
    mypy = shutil.which("mypy") or ("/usr/bin/mypy" if os.path.exists("/usr/bin/mypy") else None)
    if not mypy:
        pytest.skip("mypy is not installed")
    script = tmp_path / "script.py"
    script.write_text(text)
    return subprocess.run([mypy, "--strict", "--no-incremental", "--cache-dir", str(tmp_path / "cache"), str(script)],
                          capture_output=True, text=True, env=dict(os.environ, MYPYPATH=PACKAGE), cwd=tmp_path)


def test_the_api_as_documented_passes_mypy_strict(tmp_path):
    done = mypy(tmp_path, GOOD)
    assert done.returncode == 0, done.stdout + done.stderr


def test_misuse_is_found(tmp_path):
    done = mypy(tmp_path, BAD)
    assert done.returncode == 1
    for line in [4, 5, 6, 7, 8, 9]:
        assert f"script.py:{line}: error:" in done.stdout, done.stdout


def test_the_stubs_name_what_the_module_has():
    import ast

    stubs = ast.parse(open(os.path.join(os.path.dirname(varqo.__file__), "__init__.pyi")).read())
    names = {node.name for node in stubs.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    assert names >= set(varqo.__all__) - {"__version__"}
    image_methods = {node.name for node in stubs.body if isinstance(node, ast.ClassDef) and node.name == "Image"
                     for node in node.body if isinstance(node, ast.FunctionDef)}
    public = {name for name in dir(varqo.Image) if not name.startswith("_")}
    assert public - {"name", "messages", "entry", "entry_is_segment"} <= image_methods
    assert "py.typed" in os.listdir(os.path.dirname(varqo.__file__))
