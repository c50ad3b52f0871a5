#!/usr/bin/env python3
"""The Python module against intelhex on the jobs of firmware scripts: read a
16 MiB HEX file and get its bytes, write 16 MiB as HEX, merge three
Nordic-shaped files (bootloader, SoftDevice, application, with a UICR record)
into one HEX file. Each job runs three ways: intelhex's code with intelhex,
the same code with `import varqo.intelhex as intelhex` (the facade), and
varqo's own API.

Every job runs in a fresh interpreter of its own, so that its peak memory is
its own, and is timed from after the import; rounds alternate the modules.
Prints a Markdown table of median times and of the resident memory each job
adds at its peak, and the ratios to intelhex's.

    PYTHONPATH=build-python /usr/bin/python3 bench/python_bench.py [ROUNDS]
"""

import os
import random
import statistics
import subprocess
import sys
import tempfile

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 3
# Who runs each job, and the module each imports as the name its code uses.
WAYS = {"intelhex": "import intelhex", "facade": "import varqo.intelhex as intelhex", "varqo": "import varqo"}

# Each job's code, run after its module is imported.
JOBS = {
    "read 16 MiB HEX, get its bytes": {
        "varqo": "data = varqo.load('big.hex').tobytes()\nassert len(data) == 1 << 24",
        "intelhex": "data = intelhex.IntelHex('big.hex').tobinstr()\nassert len(data) == 1 << 24",
    },
    "write 16 MiB as HEX": {
        "varqo": "varqo.load('big.bin').save('out.hex')",
        "intelhex": "ih = intelhex.IntelHex()\nih.loadbin('big.bin')\nih.write_hex_file('out.hex')",
    },
    "merge bootloader, SoftDevice and application": {
        "varqo": "image = varqo.load('softdevice.hex')\n"
        "image.merge(varqo.load('application.hex'))\nimage.merge(varqo.load('bootloader.hex'))\n"
        "image.save('merged.hex')",
        "intelhex": "ih = intelhex.IntelHex('softdevice.hex')\n"
        "ih.merge(intelhex.IntelHex('application.hex'), overlap='error')\n"
        "ih.merge(intelhex.IntelHex('bootloader.hex'), overlap='error')\nih.write_hex_file('merged.hex')",
    },
}


def firmware(n, seed):
    rng = random.Random(seed)
    data = bytearray(rng.randbytes(n))
    data[n // 5 : n // 5 + n // 4] = bytes(n // 4)
    data[n * 3 // 5 : n * 3 // 5 + n // 6] = b"\xff" * (n // 6)
    return bytes(data)


def make_inputs(varqo):
    with open("big.bin", "wb") as f:
        f.write(random.Random(1).randbytes(1 << 24))
    varqo.parse(open("big.bin", "rb").read(), "bin").save("big.hex")
    uicr = varqo.Image()
    uicr.write(0x10001014, b"\x00\x00\x07\x00\x00\xe0\x07\x00")
    # About 32 KiB, 150 KiB and 1 MiB of HEX text.
    parts = {
        "bootloader.hex": [(0xF8000, firmware(11 << 10, 2))],
        "softdevice.hex": [(0x1000, firmware(54 << 10, 3))],
        "application.hex": [(0x27000, firmware(370 << 10, 4))],
    }
    for name, blocks in parts.items():
        image = varqo.Image()
        for address, data in blocks:
            image.write(address, data)
        if name == "bootloader.hex":
            image.merge(uicr)
        image.save(name)


# The job's time, and the memory it adds to the interpreter's at its peak:
# the interpreter's start and the import are the same for both modules and
# left out. VmHWM is the peak of the program the interpreter runs (an
# rusage figure would count the bench's own pages before exec too).
FRAME = """import time
def status(field):
    return int(open('/proc/self/status').read().split(field + ':')[1].split()[0])
{module}
base = status('VmRSS')
start = time.perf_counter()
{body}
seconds = time.perf_counter() - start
print(seconds, status('VmHWM') - base)
"""


def run_once(way, body):
    """Seconds and added peak resident KiB of one job in a fresh interpreter."""
    code = FRAME.format(module=WAYS[way], body=body)
    done = subprocess.run([sys.executable, "-c", code], env=os.environ, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit("a job failed: " + code + "\n" + done.stderr)
    seconds, kib = done.stdout.split()[-2:]
    return float(seconds), int(kib)


def main():
    import varqo  # noqa: F401, the module under test must be importable here

    with tempfile.TemporaryDirectory(prefix="varqo-python-bench-") as work:
        os.chdir(work)
        make_inputs(varqo)
        print("| job | intelhex ms | varqo.intelhex ms | ratio | varqo ms | ratio "
              "| intelhex MiB | varqo.intelhex MiB | ratio | varqo MiB | ratio |")
        print("|---|---|---|---|---|---|---|---|---|---|---|")
        for job, codes in JOBS.items():
            times = {way: [] for way in WAYS}
            memory = {way: [] for way in WAYS}
            for _ in range(ROUNDS):
                for way in WAYS:
                    seconds, kib = run_once(way, codes["varqo" if way == "varqo" else "intelhex"])
                    times[way].append(seconds)
                    memory[way].append(kib)
            t = {way: statistics.median(v) * 1000 for way, v in times.items()}
            m = {way: max(v) / 1024 for way, v in memory.items()}
            print(f"| {job} | {t['intelhex']:.0f} | {t['facade']:.0f} | {t['facade'] / t['intelhex']:.3f} "
                  f"| {t['varqo']:.0f} | {t['varqo'] / t['intelhex']:.3f} "
                  f"| {m['intelhex']:.0f} | {m['facade']:.0f} | {m['facade'] / m['intelhex']:.3f} "
                  f"| {m['varqo']:.0f} | {m['varqo'] / m['intelhex']:.3f} |")


if __name__ == "__main__":
    main()
