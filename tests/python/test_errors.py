"""What the module raises and warns: OSError subclasses for files that
cannot be opened or written, FormatError with the file and the line,
OverlapError with the runs, ValueError for values it does not take, and
VarqoWarning for what a load or save says."""

import errno
import os
import shutil
import subprocess
import sys
import warnings

import pytest

import varqo

HERE = os.path.dirname(os.path.abspath(__file__))


def test_files_that_cannot_be_opened_or_written(tmp_path):
    image = varqo.Image(b"abc", 0x100)
    missing = tmp_path / "missing.hex"
    with pytest.raises(FileNotFoundError) as raised:
        varqo.load(missing)
    assert raised.value.errno == errno.ENOENT and raised.value.filename == str(missing)
    with pytest.raises(IsADirectoryError) as raised:
        varqo.load(tmp_path)
    assert raised.value.errno == errno.EISDIR and raised.value.filename == str(tmp_path)
    # A clear error for an empty name and for a directory, on both sides.
    for call in [lambda: varqo.load(""), lambda: image.save(""), lambda: image.save(b"")]:
        with pytest.raises(FileNotFoundError, match="an empty name names no file") as raised:
            call()
        assert raised.value.errno == errno.ENOENT and raised.value.filename == ""
    for name, format in [("/tmp", "bin"), (tmp_path, None)]:
        with pytest.raises(IsADirectoryError, match="Is a directory") as raised:
            image.save(name, format)
        assert raised.value.filename == str(name)
    # A name whose extension names no format, and no format given.
    with pytest.raises(varqo.Error, match="extension names no format"):
        image.save(tmp_path / "out.zzz")
    with pytest.raises(FileNotFoundError) as raised:
        image.save(tmp_path / "no" / "such" / "dir.hex")
    assert raised.value.filename == str(tmp_path / "no" / "such" / "dir.hex")
    with pytest.raises(ValueError, match="null byte"):
        varqo.load("a\0b")
    with pytest.raises(TypeError):
        varqo.load(12)
    # Paths may be str, bytes or os.PathLike.
    image.save(tmp_path / "out.hex")
    assert varqo.load(os.fsencode(tmp_path / "out.hex")) == image


@pytest.mark.skipif(os.name != "posix", reason="permission bits are POSIX's")
def test_permission_denied_as_another_user(tmp_path):
    if os.getuid() == 0:
        runner = shutil.which("setpriv")
        if not runner:
            pytest.skip("root, and no setpriv to drop to another user")
        prefix = [runner, "--reuid=65534", "--regid=65534", "--clear-groups"]
    else:
        prefix = []
    secret = tmp_path / "secret.hex"
    secret.write_text(":0100000041BE\n:00000001FF\n")
    secret.chmod(0o000)
    locked = tmp_path / "locked"
    locked.mkdir()
    locked.chmod(0o555)
    tmp_path.chmod(0o755)
    script = f"""
import errno, varqo
try:
    varqo.load({str(secret)!r})
except PermissionError as e:
    assert e.errno == errno.EACCES and e.filename == {str(secret)!r}, e
else:
    raise SystemExit("read")
try:
    varqo.Image(b"x").save({str(locked / "out.bin")!r})
except PermissionError as e:
    assert e.filename == {str(locked / "out.bin")!r}, e
else:
    raise SystemExit("written")
print("ok")
"""
    package = os.path.dirname(os.path.dirname(varqo.__file__))
    done = subprocess.run(prefix + [sys.executable, "-c", script], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=package))
    if "Permission denied" in done.stderr and "varqo" not in done.stderr:
        pytest.skip("the other user cannot read the build: " + done.stderr)
    assert done.stdout.strip() == "ok", done.stderr


def test_faults_of_inputs_say_where(tmp_path):
    bad = tmp_path / "app.hex"
    bad.write_text(":0100000041BE\n:0100010042BB\n:00000001FF\n")
    with pytest.raises(varqo.FormatError) as raised:
        varqo.load(bad)
    fault = raised.value
    assert isinstance(fault, varqo.Error) and not isinstance(fault, OSError)
    assert fault.filename == str(bad) and fault.line == 2
    assert str(fault) == f"{bad}:2: checksum BB, the record's bytes need BC"
    with pytest.raises(varqo.FormatError) as raised:
        varqo.parse(b"\n\n:0100000041B\n", "hex")
    assert raised.value.filename is None and raised.value.line == 3 and str(raised.value).startswith("bytes:3: ")
    with pytest.raises(varqo.FormatError) as raised:
        varqo.parse(b"\x7fELF" + bytes(60), "elf", name="app.elf")
    assert str(raised.value).startswith("app.elf") and raised.value.filename is None
    # Faults are never KeyError or TypeError.
    for data in [b":0100000041", b":zz", b"S1", b"\x00" * 8]:
        for name in ["hex", "srec", "dmp", "ttf"]:
            try:
                varqo.parse(data, name, warn=False)
            except varqo.FormatError:
                pass


def test_overlap_error_holds_the_runs():
    boot = varqo.Image(b"boot" * 4)
    boot.name = "boot.hex"
    app = varqo.Image(b"app!" * 4, 0x8)
    app.name = "app.hex"
    with pytest.raises(varqo.OverlapError) as raised:
        varqo.merge(boot, app)
    assert raised.value.runs == [(0x8, 0xF, 8, ("boot.hex", "app.hex"))]
    assert str(raised.value) == "boot.hex and app.hex hold different bytes at 00000008H-0000000FH (8 of them)"
    assert isinstance(raised.value, varqo.Error)
    with pytest.raises(varqo.Error, match="would move below 0"):
        varqo.merge(boot, (app, -0x10))
    with pytest.raises(TypeError):
        varqo.merge(boot, "app.hex")


def test_values_it_does_not_take():
    image = varqo.Image(b"abc")
    for call, message in [
        (lambda: image.dumps("zip"), "names no format"),
        (lambda: image.dumps("hex", record_size=0), "record_size"),
        (lambda: image.dumps("hex", record_size=256), "record_size"),
        (lambda: image.dumps("srec", srec_type=4), "not an S-record type"),
        (lambda: image.dumps("vmem", word=3), "not a word size"),
        (lambda: image.dumps("vmem", endian="middle"), "not a byte order"),
        (lambda: image.dumps("dmp", line_length=0), "line_length"),
        (lambda: image.dumps("bin", fill=256), "fill"),
        (lambda: image.dumps("bin", first=5, last=4), "ends before it begins"),
        (lambda: image.dumps("hex", entry=-1), "entry"),
        (lambda: varqo.parse(b"", "ttf", bits=17), "bits"),
        (lambda: varqo.parse(b"", "vmem", word=5), "not a word size"),
        (lambda: varqo.parse(b"", "bin", fill=-1), "fill"),
        (lambda: image.checksum("crc-33"), "unknown checksum algorithm"),
        (lambda: image.put_checksum("crc-32", 0, 2, 3, byteorder="middle"), "not a byte order"),
        (lambda: image.merge(image, overlap="both"), "not an overlap rule"),
        (lambda: image.write(-1, b"x"), "address space"),
    ]:
        with pytest.raises(ValueError, match=message):
            call()
    with pytest.raises(TypeError):
        image.dumps("hex", record_size="16")
    with pytest.raises(varqo.Error, match="top of the address space"):
        image.write(0xFFFFFFFF, b"ab")


def test_warnings_go_through_warnings_and_into_messages(tmp_path):
    no_end = b":0100000041BE\n"
    cut = "bytes: no end record (01) after line 1; the file may be cut short"
    with pytest.warns(varqo.VarqoWarning, match=r"^bytes: no end record \(01\) after line 1; the file may be cut short$"):
        image = varqo.parse(no_end, "hex", accept_truncated=True)
    assert image.messages[-1] == cut
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        quiet = varqo.parse(no_end, "hex", accept_truncated=True, warn=False)
    assert quiet.messages == image.messages
    # Without accept_truncated the file is a fault, with the command line's
    # advice in the module's own words.
    with pytest.raises(varqo.FormatError) as raised:
        varqo.parse(no_end, "hex")
    assert str(raised.value) == cut + "\nbytes: accept_truncated=True reads it as far as it goes"
    # A record whose checksum is taken as it stands, in a file.
    path = tmp_path / "app.hex"
    path.write_text(":0100000041BF\n:00000001FF\n")
    with pytest.warns(varqo.VarqoWarning) as said:
        taken = varqo.load(path, ignore_checksums=True)
    assert taken[0] == 0x41 and taken.messages == [str(w.message) for w in said]
    assert any(str(path) in m and "checksum" in m for m in taken.messages)
    # Warnings made errors stop the call with the warning.
    with warnings.catch_warnings():
        warnings.simplefilter("error", varqo.VarqoWarning)
        with pytest.raises(varqo.VarqoWarning):
            varqo.parse(no_end, "hex", accept_truncated=True)
    # A clean load says nothing.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert varqo.parse(no_end + b":00000001FF\n", "hex").messages == []


def test_decided_conflicts_are_messages_not_warnings():
    first = varqo.Image(b"ab")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        first.merge(varqo.Image(b"xy"), overlap="last")
    assert first.tobytes() == b"xy"
    assert first.messages == ["image and other hold different bytes at 00000000H-00000001H (2 of them); other's stand"]


def test_running_out_of_memory_raises_memory_error(tmp_path):
    # A child whose address space is capped a little above what it already
    # uses: each call either goes through or raises MemoryError, whatever
    # allocation fails (the mapped window of the input, a buffer, the image).
    source = tmp_path / "flash.s19"
    varqo.Image(bytes(range(256)) * 0x8000, 0x08000000).save(source)
    script = f"""
import resource, varqo
small = varqo.Image(b"\\xff" * 0x1000, 0x1FFF7800)
def size():
    for line in open("/proc/self/status"):
        if line.startswith("VmSize:"):
            return int(line.split()[1]) * 1024
calls = {{"load": lambda: varqo.load({str(source)!r}),
         "save": lambda: small.save({str(tmp_path / "out.s19")!r}),
         "dumps": lambda: small.dumps("srec")}}
for headroom in (0, 256, 512, 1024, 2048, 8192):
    limit = size() + headroom * 1024
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
    for name, call in calls.items():
        try:
            call()
            print(headroom, name, "done")
        except MemoryError:
            print(headroom, name, "MemoryError")
        except BaseException as e:
            print(headroom, name, type(e).__name__, repr(str(e)))
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
"""
    package = os.path.dirname(os.path.dirname(varqo.__file__))
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=package))
    assert done.returncode == 0, done.stdout + done.stderr
    outcomes = done.stdout.split("\n")
    assert len([o for o in outcomes if o]) == 18, done.stdout
    assert all(o.endswith(("done", "MemoryError")) for o in outcomes if o), done.stdout


def test_a_threaded_save_short_of_memory_raises_memory_error(tmp_path):
    # An image large enough for the writers' threads, under an address-space
    # limit a little above what it holds: the threads start or not and their
    # buffers come or not; the save either works or raises MemoryError, and
    # the interpreter lives on.
    script = """
import resource, sys, varqo
image = varqo.Image()
image.write(0x08000000, bytes(range(256)) * (16 << 12))
size = [int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmSize")][0] << 10
limit = size + (int(sys.argv[1]) << 20)
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    image.save(sys.argv[2])
    print("saved")
except MemoryError:
    print("MemoryError")
"""
    if not os.path.exists("/proc/self/status"):
        pytest.skip("no /proc")
    package = os.path.dirname(os.path.dirname(varqo.__file__))
    for name in ("out.hex", "out.mif"):
        for extra in (0, 9, 23, 40, 64):
            done = subprocess.run([sys.executable, "-c", script, str(extra), str(tmp_path / name)],
                                  capture_output=True, text=True, env=dict(os.environ, PYTHONPATH=package))
            assert done.returncode == 0, (name, extra, done.returncode, done.stderr)
            assert done.stdout.strip() in ("saved", "MemoryError"), done.stdout
