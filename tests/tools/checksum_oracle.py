#!/usr/bin/python3
"""Expected checksums for tests/image/checksum_test.cpp, from implementations
that owe nothing to Varqo's: zlib, hashlib, crcmod, and plain bit-by-bit CRCs
and sums written out here.

    /usr/bin/python3 tests/tools/checksum_oracle.py > tests/image/checksum_oracle.inc

(Debian's python3 with python3-crcmod.) The data are oracle_data(n), which the
test builds the same way.
"""
import hashlib
import sys
import zlib

import crcmod

SMALL = list(range(71))
LARGE = [4096, 65537, 1048579]
LENGTHS = SMALL + LARGE


def oracle_data(n):
    """xorshift32 bytes; from 64 bytes on, the second quarter erased flash
    (0xFF) and the third zeros, as firmware images have them."""
    x = 0x9E3779B9
    out = bytearray(n)
    for i in range(n):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        if n >= 64 and n // 4 <= i < n // 2:
            out[i] = 0xFF
        elif n >= 64 and n // 2 <= i < 3 * n // 4:
            out[i] = 0x00
        else:
            out[i] = x & 0xFF
    return bytes(out)


def reflect(v, width):
    return int(format(v, '0%db' % width)[::-1], 2)


def crc_bitwise(data, width, poly, init, refin, refout, xorout):
    """The CRC as the catalogue defines it, one bit at a time."""
    reg, mask = init, (1 << width) - 1
    for byte in data:
        if refin:
            byte = reflect(byte, 8)
        for i in range(7, -1, -1):
            feedback = (reg >> (width - 1)) ^ (byte >> i)
            reg = (reg << 1) & mask
            if feedback & 1:
                reg ^= poly
    if refout:
        reg = reflect(reg, width)
    return reg ^ xorout


def crcmod_function(width, poly, init, refin, refout, xorout):
    assert refin == refout
    # crcmod starts from the value of an empty message, init ^ xorout, and
    # takes the register reflected when reflecting.
    start = init ^ xorout
    if refin:
        start = reflect(init, width) ^ xorout
    return crcmod.mkCrcFun((1 << width) | poly, initCrc=start, rev=refin, xorOut=xorout)


# name, parameters, check value over "123456789" (from the CRC catalogue), oracle
CRCS = [
    ('crc-8/smbus', (8, 0x07, 0x00, False, False, 0x00), 0xF4, 'crcmod'),
    ('crc-16/arc', (16, 0x8005, 0x0000, True, True, 0x0000), 0xBB3D, 'crcmod'),
    ('crc-16/ibm-3740', (16, 0x1021, 0xFFFF, False, False, 0x0000), 0x29B1, 'crcmod'),
    ('crc-16/xmodem', (16, 0x1021, 0x0000, False, False, 0x0000), 0x31C3, 'crcmod'),
    ('crc-16/kermit', (16, 0x1021, 0x0000, True, True, 0x0000), 0x2189, 'crcmod'),
    ('crc-16/modbus', (16, 0x8005, 0xFFFF, True, True, 0x0000), 0x4B37, 'crcmod'),
    ('crc-32/iso-hdlc', (32, 0x04C11DB7, 0xFFFFFFFF, True, True, 0xFFFFFFFF), 0xCBF43926, 'zlib'),
    ('crc-32c', (32, 0x1EDC6F41, 0xFFFFFFFF, True, True, 0xFFFFFFFF), 0xE3069283, 'crcmod'),
    ('crc-32/mpeg-2', (32, 0x04C11DB7, 0xFFFFFFFF, False, False, 0x00000000), 0x0376E6E7, 'crcmod'),
    ('crc-32/bzip2', (32, 0x04C11DB7, 0xFFFFFFFF, False, False, 0xFFFFFFFF), 0xFC891918, 'crcmod'),
    # Other widths and kinds through crc:, by their catalogue names.
    ('crc:24,864CFB,B704CE,false,false,0', (24, 0x864CFB, 0xB704CE, False, False, 0), 0x21CF02, 'crcmod'),  # CRC-24/OPENPGP
    ('crc:64,42F0E1EBA9EA3693,FFFFFFFFFFFFFFFF,true,true,FFFFFFFFFFFFFFFF',
     (64, 0x42F0E1EBA9EA3693, 0xFFFFFFFFFFFFFFFF, True, True, 0xFFFFFFFFFFFFFFFF), 0x995DC9BBDF1939FA, 'crcmod'),  # CRC-64/XZ
    ('crc:64,42F0E1EBA9EA3693,0,false,false,0', (64, 0x42F0E1EBA9EA3693, 0, False, False, 0), 0x6C40DF5F0B497347, 'crcmod'),  # CRC-64/ECMA-182
    ('crc:24,65B,555555,true,true,0', (24, 0x00065B, 0x555555, True, True, 0), 0xC25A56, 'bitwise'),  # CRC-24/BLE
    ('crc:12,80F,0,false,true,0', (12, 0x80F, 0, False, True, 0), 0xDAF, 'bitwise'),  # CRC-12/UMTS
    ('crc:14,805,0,true,true,0', (14, 0x0805, 0, True, True, 0), 0x082D, 'bitwise'),  # CRC-14/DARC
    ('crc:31,4C11DB7,7FFFFFFF,false,false,7FFFFFFF', (31, 0x04C11DB7, 0x7FFFFFFF, False, False, 0x7FFFFFFF), 0x0CE9E46C, 'bitwise'),  # CRC-31/PHILIPS
    ('crc:40,4820009,0,false,false,FFFFFFFFFF', (40, 0x0004820009, 0, False, False, 0xFFFFFFFFFF), 0xD4164FC646, 'bitwise'),  # CRC-40/GSM
    ('crc:64,1B,FFFFFFFFFFFFFFFF,true,true,FFFFFFFFFFFFFFFF', (64, 0x1B, 0xFFFFFFFFFFFFFFFF, True, True, 0xFFFFFFFFFFFFFFFF), 0xB90956C775A41001, 'bitwise'),  # CRC-64/GO-ISO
]


def crc_function(parameters, oracle):
    if oracle == 'zlib':
        return zlib.crc32
    if oracle == 'crcmod':
        return crcmod_function(*parameters)
    return lambda data: crc_bitwise(data, *parameters)


def fletcher16(data):
    s1 = s2 = 0
    for b in data:
        s1 = (s1 + b) % 255
        s2 = (s2 + s1) % 255
    return s2 << 8 | s1


def fletcher32(data):
    if len(data) % 2:
        data += b'\0'
    s1 = s2 = 0
    for i in range(0, len(data), 2):
        s1 = (s1 + (data[i] | data[i + 1] << 8)) % 65535
        s2 = (s2 + s1) % 65535
    return s2 << 16 | s1


def xor8(data):
    v = 0
    for b in data:
        v ^= b
    return v


MPEG2 = crcmod_function(32, 0x04C11DB7, 0xFFFFFFFF, False, False, 0)


def stm32(data):
    """Over the whole words only: the first len & ~3 bytes."""
    n = len(data) & ~3
    return MPEG2(b''.join(data[i:i + 4][::-1] for i in range(0, n, 4)))


def word_sum(width, order, negated=False):
    """The sum of the whole words of `width` bytes (the first len - len % width
    bytes), cut to the width; or its two's complement."""
    def f(data):
        n = len(data) - len(data) % width
        total = sum(int.from_bytes(data[i:i + width], order) for i in range(0, n, width))
        return (-total if negated else total) % (1 << (8 * width))
    return f


OTHERS = [
    ('stm32', stm32),
    ('sum8', lambda d: sum(d) & 0xFF),
    ('sum16', lambda d: sum(d) & 0xFFFF),
    ('sum32', lambda d: sum(d) & 0xFFFFFFFF),
    ('neg-sum8', lambda d: -sum(d) & 0xFF),
    ('neg-sum16', lambda d: -sum(d) & 0xFFFF),
    ('neg-sum32', lambda d: -sum(d) & 0xFFFFFFFF),
    ('wsum16le', word_sum(2, 'little')),
    ('wsum16be', word_sum(2, 'big')),
    ('wsum32le', word_sum(4, 'little')),
    ('wsum32be', word_sum(4, 'big')),
    ('neg-wsum16le', word_sum(2, 'little', True)),
    ('neg-wsum16be', word_sum(2, 'big', True)),
    ('neg-wsum32le', word_sum(4, 'little', True)),
    ('neg-wsum32be', word_sum(4, 'big', True)),
    ('xor8', xor8),
    ('adler-32', zlib.adler32),
    ('fletcher-16', fletcher16),
    ('fletcher-32', fletcher32),
]


def over_run(f, value, count, start=None):
    """f over `count` bytes `value`, fed 64 MiB at a time."""
    chunk = bytes([value]) * (64 << 20)
    v = start
    while count:
        piece = chunk[:min(count, len(chunk))]
        v = f(piece) if v is None else f(piece, v)
        count -= len(piece)
    return v


# Runs past 2^32 bytes: algorithm, byte, count.
RUNS = [
    ('crc-32/iso-hdlc', 0xFF, (1 << 32) + 5, lambda d, v=0: zlib.crc32(d, v)),
    ('adler-32', 0xA5, (1 << 32) + 5, lambda d, v=1: zlib.adler32(d, v)),
    ('crc-32/mpeg-2', 0xFF, (1 << 32) + 4, MPEG2),
    ('stm32', 0xFF, (1 << 32) + 4, MPEG2),  # a run reads the same backwards
]


def main():
    check = b'123456789'
    for name, parameters, expected, oracle in CRCS:
        f = crc_function(parameters, oracle)
        assert f(check) == expected, (name, hex(f(check)))
        if oracle != 'bitwise':
            assert crc_bitwise(check, *parameters) == expected, name
    data = {n: oracle_data(n) for n in LENGTHS}
    for name, parameters, _, oracle in CRCS:
        if oracle == 'zlib':  # two oracles agree on the most used CRC
            f = crcmod_function(*parameters)
            assert all(f(data[n]) == zlib.crc32(data[n]) for n in LENGTHS)

    out = sys.stdout
    out.write('// Generated by tests/tools/checksum_oracle.py from zlib, hashlib, crcmod and\n'
              '// bit-by-bit code of its own; regenerate with\n'
              '//   /usr/bin/python3 tests/tools/checksum_oracle.py > tests/image/checksum_oracle.inc\n'
              '// Value k of each row is over oracle_data(kOracleLengths[k]); stm32 and the\n'
              '// word sums over its whole words (the first length - length % width bytes).\n')
    out.write('constexpr size_t kOracleLengths[] = {%s};\n\n' % ', '.join(map(str, LENGTHS)))
    out.write('const OracleRow kOracleRows[] = {\n')
    rows = [(name, crc_function(parameters, oracle), (parameters[0] + 7) // 8)
            for name, parameters, _, oracle in CRCS]
    rows += [(name, f, 0) for name, f in OTHERS]
    for name, f, _ in rows:
        values = ['0x%X' % f(data[n]) for n in LENGTHS]
        out.write('    {"%s",\n     {' % name)
        line = ''
        for i, v in enumerate(values):
            piece = v + (', ' if i + 1 < len(values) else '')
            if len(line) + len(piece) > 100:
                out.write(line.rstrip() + '\n      ')
                line = ''
            line += piece
        out.write(line + '}},\n')
    out.write('};\n\n')
    out.write('// SHA-256 digests, in the order the digest is written.\n')
    out.write('const char* const kOracleSha256[] = {\n')
    for n in LENGTHS:
        out.write('    "%s",\n' % hashlib.sha256(data[n]).hexdigest())
    out.write('};\n\n')
    out.write('// Runs of one byte longer than 32 bits can count.\n')
    out.write('const OracleRun kOracleRuns[] = {\n')
    mpeg2_run = None
    for name, value, count, f in RUNS:
        if f is MPEG2:
            # crcmod takes the previous CRC as its second argument.
            mpeg2_run = mpeg2_run if mpeg2_run is not None else over_run(f, value, count)
            v = mpeg2_run
        else:
            v = over_run(f, value, count)
        out.write('    {"%s", 0x%02X, 0x%XULL, 0x%X},\n' % (name, value, count, v))
    out.write('};\n')


if __name__ == '__main__':
    main()
