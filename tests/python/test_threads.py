"""Threads and Ctrl-C: calls on different images at once, an image changed
by one thread while another saves it, and KeyboardInterrupt before, during
and after a call, a long save or load stopped with nothing written."""

import os
import signal
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

import varqo

PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(varqo.__file__)))
pytestmark = pytest.mark.skipif(os.name != "posix", reason="the signals of these tests are POSIX's")


def block(value, size):
    return bytes([value]) * size


def test_calls_on_different_images_at_once(tmp_path):
    def job(k):
        image = varqo.Image(bytes(range(k, k + 256)) * 0x8000 if k < 1 else block(k, 6 << 20), 0x08000000 * (k % 2))
        path = tmp_path / f"{k}.hex"
        image.save(path, record_size=32)
        back = varqo.load(path)
        return back == image, back.checksum("crc-32"), image.checksum("crc-32")

    with ThreadPoolExecutor(8) as pool:
        results = list(pool.map(job, range(8)))
    for same, theirs, ours in results:
        assert same and theirs == ours


def test_an_image_changed_while_another_thread_saves_it(tmp_path):
    size = 2 << 20
    image = varqo.Image(block(0x11, size))
    done = threading.Event()
    seen = set()

    def change():
        k = 0
        while not done.is_set():
            k += 1
            value = 0x11 if k % 2 else 0x22
            if k % 3 == 0:
                image.update(varqo.Image(block(value, size)))  # new storage
            elif k % 3 == 1:
                image.fill(0, size - 1, value)  # no gaps: no change
                image.write(0, block(value, size))
            else:
                image[0:size] = block(value, size)

    def save():
        for k in range(12):
            text = image.dumps("hex") if k % 2 else (image.save(tmp_path / "out.hex") or (tmp_path / "out.hex").read_bytes())
            data = varqo.parse(text, "hex").tobytes()
            # The old bytes or the new, never a mix.
            assert len(data) == size and data in (block(0x11, size), block(0x22, size))
            seen.add(data[0])

    changer = threading.Thread(target=change)
    changer.start()
    try:
        save()
    finally:
        done.set()
        changer.join()
    assert seen


def child(script, *args):
    return subprocess.Popen([sys.executable, "-c", script, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=dict(os.environ, PYTHONPATH=PACKAGE))


SAVE = """
import sys, varqo
image = varqo.Image(bytes(range(256)) * (int(sys.argv[2]) // 256))
print("ready", flush=True)
try:
    image.save(sys.argv[1])
except KeyboardInterrupt:
    print("interrupted", flush=True)
    sys.exit(3)
print("saved", flush=True)
"""


@pytest.mark.parametrize("existing", [False, True], ids=["new output", "existing output"])
def test_ctrl_c_stops_a_long_save_and_nothing_is_written(tmp_path, existing):
    out = tmp_path / "out.hex"
    old = b":0100000041BE\n:00000001FF\n"
    for size in [64 << 20, 128 << 20, 256 << 20]:
        for p in tmp_path.iterdir():
            p.unlink()
        if existing:
            out.write_bytes(old)
        before = set(os.listdir(tmp_path))
        process = child(SAVE, str(out), str(size))
        assert process.stdout.readline().strip() == "ready", process.stderr.read()
        # Once the output or its temporary appears, the writing has begun:
        # stop the process, send Ctrl-C, let it go on.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and process.poll() is None:
            now = set(os.listdir(tmp_path))
            if now != before or (existing and out.stat().st_size != len(old)):
                break
            time.sleep(0.0005)
        os.kill(process.pid, signal.SIGSTOP)
        os.kill(process.pid, signal.SIGINT)
        os.kill(process.pid, signal.SIGCONT)
        stdout, stderr = process.communicate(timeout=60)
        if "saved" in stdout:
            continue  # the save ended before the signal: a larger image
        assert process.returncode == 3 and "interrupted" in stdout, stderr
        if existing:
            assert os.listdir(tmp_path) == ["out.hex"] and out.read_bytes() == old
        else:
            assert os.listdir(tmp_path) == []
        return
    pytest.fail("every save ended before its Ctrl-C")


LOAD = """
import sys, varqo
print("ready", flush=True)
try:
    varqo.load(sys.argv[1], "hex")
except KeyboardInterrupt:
    print("interrupted", flush=True)
    sys.exit(3)
print("loaded", flush=True)
"""


def test_ctrl_c_stops_a_long_load(tmp_path):
    fifo = tmp_path / "slow.hex"
    os.mkfifo(fifo)
    process = child(LOAD, str(fifo))
    assert process.stdout.readline().strip() == "ready"
    stop = threading.Event()
    closed_by_the_reader = threading.Event()

    # A writer that gives a record every few milliseconds until told to
    # stop: the load would end only then.
    def trickle():
        f = open(fifo, "w")
        address = 0
        try:
            while not stop.is_set():
                body = bytes([1, address >> 8 & 0xFF, address & 0xFF, 0, 0x41])
                f.write(":" + (body + bytes([-sum(body) & 0xFF])).hex().upper() + "\n")
                f.flush()
                address = (address + 1) & 0xFFFF
                time.sleep(0.005)
            f.close()
        except BrokenPipeError:
            closed_by_the_reader.set()

    writer = threading.Thread(target=trickle)
    writer.start()
    try:
        time.sleep(0.3)
        os.kill(process.pid, signal.SIGINT)
        stdout, stderr = process.communicate(timeout=10)
        assert process.returncode == 3 and "interrupted" in stdout, stderr
        # The load stopped while its input went on: the writer finds the
        # reading end closed.
        assert closed_by_the_reader.wait(10)
    finally:
        stop.set()
        writer.join()


BETWEEN = """
import sys, time, varqo
image = varqo.parse(b":0100000041BE\\n:00000001FF\\n", "hex")
print("ready", flush=True)
try:
    if sys.argv[1] == "calls":
        while True:
            varqo.parse(image.dumps("hex"), "hex").save(sys.argv[2])
    else:
        time.sleep(30)
except KeyboardInterrupt:
    print("interrupted", flush=True)
    sys.exit(3)
"""


@pytest.mark.parametrize("while_", ["calls", "after"])
def test_ctrl_c_between_and_after_calls(tmp_path, while_):
    process = child(BETWEEN, while_, str(tmp_path / "small.hex"))
    assert process.stdout.readline().strip() == "ready"
    time.sleep(0.2)
    os.kill(process.pid, signal.SIGINT)
    stdout, stderr = process.communicate(timeout=10)
    assert process.returncode == 3 and "interrupted" in stdout, stderr
