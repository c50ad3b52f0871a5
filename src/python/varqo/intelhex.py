# The API of this module, its docstrings and its checks of records follow
# the intelhex package, whose notice and licence are:
#
# Copyright (c) 2005-2018, Alexander Belchenko
# All rights reserved.
#
# Redistribution and use in source and binary forms,
# with or without modification, are permitted provided
# that the following conditions are met:
#
# * Redistributions of source code must retain
#   the above copyright notice, this list of conditions
#   and the following disclaimer.
# * Redistributions in binary form must reproduce
#   the above copyright notice, this list of conditions
#   and the following disclaimer in the documentation
#   and/or other materials provided with the distribution.
# * Neither the name of the author nor the names
#   of its contributors may be used to endorse
#   or promote products derived from this software
#   without specific prior written permission.
#
# THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS
# "AS IS" AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING,
# BUT NOT LIMITED TO, THE IMPLIED WARRANTIES OF MERCHANTABILITY
# AND FITNESS FOR A PARTICULAR PURPOSE ARE DISCLAIMED.
# IN NO EVENT SHALL THE COPYRIGHT OWNER OR CONTRIBUTORS BE LIABLE
# FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY,
# OR CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO,
# PROCUREMENT OF SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA,
# OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER CAUSED
# AND ON ANY THEORY OF LIABILITY, WHETHER IN CONTRACT,
# STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE)
# ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE,
# EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE.


"""The API of the intelhex package (version 2.3) over Varqo's images, readers
and writers: a script written for intelhex runs as it is with

    from varqo.intelhex import IntelHex

in place of ``from intelhex import IntelHex``, reads and writes the same
files with the same records, raises the same exceptions, and loads and
writes large files many times faster, in a fraction of the memory.

What differs, where intelhex's behaviour is an accident rather than its
design: a load that fails leaves the object as it was (intelhex keeps the
records before the fault); a write that cannot be done (an invalid start
address) leaves an existing file alone; the data are bytes at addresses of
the 32-bit space (a value that is not a byte, or an address past
0xFFFFFFFF, raises ValueError); a file written by name takes the place of
the old one only once it is complete. IntelHex._buf is a live view of the
data with the dict interface that intelhex's internals have.
"""

import io
import mmap
import os
import sys
from array import array
from binascii import hexlify, unhexlify
from collections.abc import Mapping, MutableMapping

from . import _varqo
from ._errors import FormatError as _FormatError
from ._varqo import Image as _Image

__all__ = [
    "IntelHex",
    "IntelHex16bit",
    "hex2bin",
    "bin2hex",
    "diff_dumps",
    "Record",
    "IntelHexError",
    "HexReaderError",
    "AddressOverlapError",
    "HexRecordError",
    "RecordLengthError",
    "RecordTypeError",
    "RecordChecksumError",
    "EOFRecordError",
    "ExtendedAddressRecordError",
    "ExtendedSegmentAddressRecordError",
    "ExtendedLinearAddressRecordError",
    "StartAddressRecordError",
    "StartSegmentAddressRecordError",
    "StartLinearAddressRecordError",
    "DuplicateStartAddressRecordError",
    "InvalidStartAddressValueError",
    "NotEnoughDataError",
    "BadAccess16bit",
    "EmptyIntelHexError",
]

_TOP = 0xFFFFFFFF


class _DeprecatedParam(object):
    pass


_DEPRECATED = _DeprecatedParam()


def _asbytes(s):
    """Bytes of a str as intelhex takes them (Latin-1), or of any bytes-like object."""
    if isinstance(s, str):
        return s.encode("latin1")
    return bytes(s)


def _bytes_of(values):
    """The bytes of a bytes-like object (as they lie) or of an iterable of ints."""
    if isinstance(values, (bytes, bytearray)):
        return values
    try:
        view = memoryview(values)
    except TypeError:
        return bytes(values)
    return view.cast("B") if view.itemsize == 1 and view.c_contiguous else bytes(values)


def _put_dict(image, values):
    """Puts a dict of address to byte into the image, a run of addresses at a time."""
    keys = sorted(values)
    i, n = 0, len(keys)
    while i < n:
        j = i + 1
        while j < n and keys[j] == keys[j - 1] + 1:
            j += 1
        image.write(keys[i], bytes(values[k] for k in keys[i:j]))
        i = j


def _first_common(a, b):
    """The lowest address that both images hold, or None."""
    ra, rb = a.ranges(), b.ranges()
    i = j = 0
    while i < len(ra) and j < len(rb):
        first = max(ra[i][0], rb[j][0])
        if first <= min(ra[i][1], rb[j][1]):
            return first
        if ra[i][1] < rb[j][1]:
            i += 1
        else:
            j += 1
    return None


def _write_file(path, data):
    """Writes bytes to a file by its name; the file takes the place of an old one
    only once it is complete."""
    _Image(data).save(path, "bin", warn=False)


def _deprecated_pad(method, pad):
    """intelhex's words for a `pad` argument, and the padding it then uses."""
    if isinstance(pad, _DeprecatedParam):
        return None
    print("IntelHex.%s: 'pad' parameter is deprecated." % method)
    if pad is not None:
        print("Please, use IntelHex.padding attribute instead.")
    else:
        print("Please, don't pass it explicitly.")
        print("Use syntax like this: ih.%s(start=xxx, end=yyy, size=zzz)" % method)
    return pad


class _Bytes(MutableMapping):
    """The data of an IntelHex object as intelhex keeps them: a dict of address to
    byte. A live view: changes go to the object's image."""

    __slots__ = ("_owner",)

    def __init__(self, owner):
        self._owner = owner

    def __getitem__(self, address):
        value = None
        if type(address) is int and 0 <= address <= _TOP:
            value = self._owner._image.get(address)
        if value is None:
            raise KeyError(address)
        return value

    def __setitem__(self, address, value):
        self._owner._image[address] = value

    def __delitem__(self, address):
        if type(address) is not int or not 0 <= address <= _TOP:
            raise KeyError(address)
        del self._owner._image[address]

    def __iter__(self):
        return iter(self._owner.addresses())

    def __len__(self):
        return len(self._owner._image)

    def __contains__(self, address):
        return address in self._owner._image

    def copy(self):
        out = {}
        for start, data in self._owner._image.segments():
            out.update(zip(range(start, start + len(data)), data))
        return out

    def __eq__(self, other):
        if isinstance(other, _Bytes):
            return self._owner._image == other._owner._image
        if isinstance(other, Mapping):
            return self.copy() == dict(other)
        return NotImplemented

    def __repr__(self):
        return repr(self.copy())


class IntelHex(object):
    """Intel HEX file reader."""

    def __init__(self, source=None):
        """Constructor. If source specified, object will be initialized
        with the contents of source. Otherwise the object will be empty.

        @param  source      source for initialization
                            (file name of HEX file, file object, addr dict or
                             other IntelHex object)
        """
        self.padding = 0x0FF
        self.start_addr = None
        self._image = _Image()
        self._offset = 0
        if source is not None:
            if isinstance(source, (str, os.PathLike)) or getattr(source, "read", None):
                self.loadhex(source)
            elif isinstance(source, dict):
                self.fromdict(source)
            elif isinstance(source, IntelHex):
                self.padding = source.padding
                if source.start_addr:
                    self.start_addr = source.start_addr.copy()
                self._image = source._image.copy()
            else:
                raise ValueError("source: bad initializer type")

    def _get_buf(self):
        return _Bytes(self)

    def _set_buf(self, values):
        image = _Image()
        _put_dict(image, dict(values))
        self._image = image

    _buf = property(_get_buf, _set_buf)

    # --- Reading ----------------------------------------------------------

    def _decode_record(self, s, line=0):
        """Decode one record of HEX file.

        @param  s       line with HEX record.
        @param  line    line number (for error messages).

        @raise  EndOfFile   if EOF record encountered.
        """
        if isinstance(s, (bytes, bytearray)):
            s = s.decode("latin1")
        s = s.rstrip("\r\n")
        if not s:
            return  # empty line

        if s[0] == ":":
            try:
                bin = array("B", unhexlify(_asbytes(s[1:])))
            except (TypeError, ValueError):
                # odd or other than hexadecimal digits
                raise HexRecordError(line=line)
            length = len(bin)
            if length < 5:
                raise HexRecordError(line=line)
        else:
            raise HexRecordError(line=line)

        record_length = bin[0]
        if length != (5 + record_length):
            raise RecordLengthError(line=line)

        addr = bin[1] * 256 + bin[2]

        record_type = bin[3]
        if not (0 <= record_type <= 5):
            raise RecordTypeError(line=line)

        crc = sum(bin) & 0x0FF
        if crc != 0:
            raise RecordChecksumError(line=line)

        if record_type == 0:
            # data record
            addr += self._offset
            if record_length:
                if addr + record_length - 1 > _TOP:
                    raise HexReaderError(
                        msg="Hex file has data past address 0xFFFFFFFF on line %d" % line)
                held = self._image[addr:addr + record_length]
                if held:
                    raise AddressOverlapError(address=held.minaddr(), line=line)
                self._image.write(addr, bin[4:4 + record_length])

        elif record_type == 1:
            # end of file record
            if record_length != 0:
                raise EOFRecordError(line=line)
            raise _EndOfFile

        elif record_type == 2:
            # Extended 8086 Segment Record
            if record_length != 2 or addr != 0:
                raise ExtendedSegmentAddressRecordError(line=line)
            self._offset = (bin[4] * 256 + bin[5]) * 16

        elif record_type == 4:
            # Extended Linear Address Record
            if record_length != 2 or addr != 0:
                raise ExtendedLinearAddressRecordError(line=line)
            self._offset = (bin[4] * 256 + bin[5]) * 65536

        elif record_type == 3:
            # Start Segment Address Record
            if record_length != 4 or addr != 0:
                raise StartSegmentAddressRecordError(line=line)
            if self.start_addr:
                raise DuplicateStartAddressRecordError(line=line)
            self.start_addr = {"CS": bin[4] * 256 + bin[5], "IP": bin[6] * 256 + bin[7]}

        elif record_type == 5:
            # Start Linear Address Record
            if record_length != 4 or addr != 0:
                raise StartLinearAddressRecordError(line=line)
            if self.start_addr:
                raise DuplicateStartAddressRecordError(line=line)
            self.start_addr = {"EIP": (bin[4] * 16777216 + bin[5] * 65536 + bin[6] * 256 + bin[7])}

    def _load_plain(self, raw, path=None):
        """Reads HEX text that intelhex takes as it stands through Varqo's reader
        (from the file `path` when given, else from `raw`); False, with nothing
        changed, for any other text."""
        census = _varqo._intelhex_census(raw)
        if census is None:
            return False
        count, ended, starts = census
        if starts and self.start_addr:
            return False
        try:
            if path is not None:
                image = _varqo.load(path, "hex", accept_truncated=not ended, warn=False)
            else:
                image = _varqo.parse(raw, "hex", accept_truncated=not ended, warn=False)
        except (_FormatError, OSError):
            return False
        # Records at the same address (intelhex refuses them, even of the same
        # bytes) or bytes past the top of the address space are told by the
        # count; a missing end record (which intelhex takes) is the only
        # message of such a file.
        if len(image) != count or (ended and image.messages):
            return False
        if self._image and _first_common(self._image, image) is not None:
            return False
        self._image.update(image)
        if image.entry is not None:
            entry = image.entry
            if image.entry_is_segment:
                self.start_addr = {"CS": entry >> 16, "IP": entry & 0xFFFF}
            else:
                self.start_addr = {"EIP": entry}
        return True

    def _load_lines(self, lines):
        """Reads the lines one at a time, as intelhex does, raising its errors; a
        fault leaves the object as it was."""
        saved = (self._image.copy(), self.start_addr)
        line = 0
        try:
            decode = self._decode_record
            try:
                for s in lines:
                    line += 1
                    decode(s, line)
            except _EndOfFile:
                pass
        except BaseException:
            del self._image[:]
            self._image.update(saved[0])
            self.start_addr = saved[1]
            raise

    def loadhex(self, fobj):
        """Load hex file into internal buffer. This is not necessary
        if object was initialized with source set. This will overwrite
        addresses if object was already initialized.

        @param  fobj        file name or file-like object
        """
        named = getattr(fobj, "read", None) is None
        tried = False
        if named:
            with open(fobj, "rb") as f:
                # A file of its own is looked at where it lies, and read by
                # Varqo's reader from its name: no copy of its text.
                try:
                    view = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
                except (ValueError, OSError):
                    view = None
                if view is not None:
                    tried = True
                    with view:
                        if self._load_plain(view, fobj):
                            self._offset = 0
                            return
                data = f.read()
        else:
            data = fobj.read()
        self._offset = 0
        raw = None if tried else data
        if isinstance(data, str):
            try:
                raw = data.encode("ascii")
            except UnicodeEncodeError:
                raw = None
        # A file read by name is text: a lone CR ends a line, as it does for
        # intelhex. The lines of an object are as it gives them: a StringIO
        # ends them at LF alone.
        lone_cr = not named and raw is not None and raw.count(b"\r") != raw.count(b"\r\n")
        if raw is not None and not lone_cr and self._load_plain(raw):
            return
        text = data if isinstance(data, str) else bytes(data).decode("latin1")
        self._load_lines(io.StringIO(text, newline=None if named else "\n"))

    def loadbin(self, fobj, offset=0):
        """Load bin file into internal buffer. Not needed if source set in
        constructor. This will overwrite addresses without warning
        if object was already initialized.

        @param  fobj        file name or file-like object
        @param  offset      starting address offset
        """
        fread = getattr(fobj, "read", None)
        if fread is None:
            with open(fobj, "rb") as f:
                data = f.read()
        else:
            data = _asbytes(fread())
        self.frombytes(data, offset=offset)

    def loadfile(self, fobj, format):
        """Load data file into internal buffer. Preferred wrapper over
        loadbin or loadhex.

        @param  fobj        file name or file-like object
        @param  format      file format ("hex" or "bin")
        """
        if format == "hex":
            self.loadhex(fobj)
        elif format == "bin":
            self.loadbin(fobj)
        else:
            raise ValueError('format should be either "hex" or "bin";' " got %r instead" % format)

    # alias (to be consistent with method tofile)
    fromfile = loadfile

    def fromdict(self, dikt):
        """Load data from dictionary. Dictionary should contain int keys
        representing addresses. Values should be the data to be stored in
        those addresses in unsigned char form (i.e. not strings).
        The dictionary may contain the key, ``start_addr``
        to indicate the starting address of the data as described in README.

        The contents of the dict will be merged with this object and will
        overwrite any conflicts. This function is not necessary if the
        object was initialized with source specified.
        """
        s = dikt.copy()
        start_addr = s.get("start_addr")
        if start_addr is not None:
            del s["start_addr"]
        for k in s.keys():
            if type(k) is not int or k < 0:
                raise ValueError("Source dictionary should have only int keys")
        _put_dict(self._image, s)
        if start_addr is not None:
            self.start_addr = start_addr

    def frombytes(self, bytes, offset=0):
        """Load data from array or list of bytes.
        Similar to loadbin() method but works directly with iterable bytes.
        """
        self._image.write(offset, _bytes_of(bytes))

    # --- Ranges and binary output -----------------------------------------

    def _get_start_end(self, start=None, end=None, size=None):
        """Return default values for start and end if they are None.
        If this IntelHex object is empty then it's error to
        invoke this method with both start and end as None.
        """
        if (start, end) == (None, None) and not self._image:
            raise EmptyIntelHexError
        if size is not None:
            if None not in (start, end):
                raise ValueError("tobinarray: you can't use start,end and size" " arguments in the same time")
            if (start, end) == (None, None):
                start = self.minaddr()
            if start is not None:
                end = start + size - 1
            else:
                start = end - size + 1
                if start < 0:
                    raise ValueError("tobinarray: invalid size (%d) " "for given end address (%d)" % (size, end))
        else:
            if start is None:
                start = self.minaddr()
            if end is None:
                end = self.maxaddr()
            if start > end:
                start, end = end, start
        return start, end

    def _tobinstr_really(self, start, end, pad, size):
        """The bytes of a range, `pad` (or the padding) in its gaps."""
        if pad is None:
            pad = self.padding
        if not self._image and None in (start, end):
            return b""
        if size is not None and size <= 0:
            raise ValueError("tobinarray: wrong value for size")
        start, end = self._get_start_end(start, end, size)
        return self._image.tobytes(start, end, fill=pad & 0xFF)

    def _tobinarray_really(self, start, end, pad, size):
        """Return binary array."""
        return array("B", self._tobinstr_really(start, end, pad, size))

    def tobinarray(self, start=None, end=None, pad=_DEPRECATED, size=None):
        """Convert this object to binary form as array. If start and end
        unspecified, they will be inferred from the data.
        @param  start   start address of output bytes.
        @param  end     end address of output bytes (inclusive).
        @param  pad     [DEPRECATED PARAMETER, please use self.padding instead]
                        fill empty spaces with this value
                        (if pad is None then this method uses self.padding).
        @param  size    size of the block, used with start or end parameter.
        @return         array of unsigned char data.
        """
        return self._tobinarray_really(start, end, _deprecated_pad("tobinarray", pad), size)

    def tobinstr(self, start=None, end=None, pad=_DEPRECATED, size=None):
        """Convert to binary form and return as binary string.
        @param  start   start address of output bytes.
        @param  end     end address of output bytes (inclusive).
        @param  pad     [DEPRECATED PARAMETER, please use self.padding instead]
                        fill empty spaces with this value
                        (if pad is None then this method uses self.padding).
        @param  size    size of the block, used with start or end parameter.
        @return         bytes string of binary data.
        """
        return self._tobinstr_really(start, end, _deprecated_pad("tobinstr", pad), size)

    def tobinfile(self, fobj, start=None, end=None, pad=_DEPRECATED, size=None):
        """Convert to binary and write to file.

        @param  fobj    file name or file object for writing output bytes.
        @param  start   start address of output bytes.
        @param  end     end address of output bytes (inclusive).
        @param  pad     [DEPRECATED PARAMETER, please use self.padding instead]
                        fill empty spaces with this value
                        (if pad is None then this method uses self.padding).
        @param  size    size of the block, used with start or end parameter.
        """
        data = self._tobinstr_really(start, end, _deprecated_pad("tobinfile", pad), size)
        if getattr(fobj, "write", None) is None:
            _write_file(fobj, data)
        else:
            fobj.write(data)

    def todict(self):
        """Convert to python dictionary.

        @return         dict suitable for initializing another IntelHex object.
        """
        r = self._buf.copy()
        if self.start_addr:
            r["start_addr"] = self.start_addr
        return r

    def addresses(self):
        """Returns all used addresses in sorted order.
        @return         list of occupied data addresses in sorted order.
        """
        out = []
        for first, last in self._image.ranges():
            out.extend(range(first, last + 1))
        return out

    def minaddr(self):
        """Get minimal address of HEX content.
        @return         minimal address or None if no data
        """
        return self._image.minaddr()

    def maxaddr(self):
        """Get maximal address of HEX content.
        @return         maximal address or None if no data
        """
        return self._image.maxaddr()

    # --- Item access --------------------------------------------------------

    def _slice_bounds(self, addr):
        """intelhex's bounds of a slice: its own, or those of the data."""
        start = addr.start or self._image.minaddr()
        stop = addr.stop or (self._image.maxaddr() + 1)
        step = addr.step or 1
        return start, stop, step

    def __getitem__(self, addr):
        """Get requested byte from address.
        @param  addr    address of byte.
        @return         byte if address exists in HEX file, or self.padding
                        if no data found.
        """
        t = type(addr)
        if t is int:
            if addr < 0:
                raise TypeError("Address should be >= 0.")
            if addr > _TOP:
                return self.padding
            return self._image.get(addr, self.padding)
        elif t == slice:
            ih = IntelHex()
            if self._image:
                start, stop, step = self._slice_bounds(addr)
                if step == 1:
                    ih._image = self._image[max(start, 0):min(max(stop, 0), _TOP + 1)]
                    ih._image.entry = None
                else:
                    for i in range(start, stop, step):
                        x = self._image.get(i) if 0 <= i <= _TOP else None
                        if x is not None:
                            ih._image[i] = x
            return ih
        else:
            raise TypeError("Address has unsupported type: %s" % t)

    def __setitem__(self, addr, byte):
        """Set byte at address."""
        t = type(addr)
        if t is int:
            if addr < 0:
                raise TypeError("Address should be >= 0.")
            self._image[addr] = byte
        elif t == slice:
            if not isinstance(byte, (list, tuple)):
                raise ValueError("Slice operation expects sequence of bytes")
            start = addr.start
            stop = addr.stop
            step = addr.step or 1
            if None not in (start, stop):
                ra = list(range(start, stop, step))
                if len(ra) != len(byte):
                    raise ValueError("Length of bytes sequence does not match " "address range")
            elif (start, stop) == (None, None):
                raise TypeError("Unsupported address range")
            elif start is None:
                start = stop - len(byte)
            elif stop is None:
                stop = start + len(byte)
            if start < 0:
                raise TypeError("start address cannot be negative")
            if stop < 0:
                raise TypeError("stop address cannot be negative")
            if step == 1:
                self._image.write(start, bytes(byte[: max(stop - start, 0)]))
            else:
                j = 0
                for i in range(start, stop, step):
                    self._image[i] = byte[j]
                    j += 1
        else:
            raise TypeError("Address has unsupported type: %s" % t)

    def __delitem__(self, addr):
        """Delete byte at address."""
        t = type(addr)
        if t is int:
            if addr < 0:
                raise TypeError("Address should be >= 0.")
            if addr > _TOP:
                raise KeyError(addr)
            del self._image[addr]
        elif t == slice:
            if self._image:
                start, stop, step = self._slice_bounds(addr)
                if step == 1:
                    del self._image[max(start, 0):min(max(stop, 0), _TOP + 1)]
                else:
                    for i in range(start, stop, step):
                        if 0 <= i <= _TOP and i in self._image:
                            del self._image[i]
        else:
            raise TypeError("Address has unsupported type: %s" % t)

    def __len__(self):
        """Return count of bytes with real values."""
        return len(self._image)

    # --- HEX output -----------------------------------------------------------

    @staticmethod
    def _get_eol_textfile(eolstyle, platform):
        if eolstyle == "native":
            return "\n"
        elif eolstyle == "CRLF":
            if platform != "win32":
                return "\r\n"
            else:
                return "\n"
        else:
            raise ValueError("wrong eolstyle %s" % repr(eolstyle))

    def write_hex_file(self, f, write_start_addr=True, eolstyle="native", byte_count=16):
        """Write data to file f in HEX format.

        @param  f                   filename or file-like object for writing
        @param  write_start_addr    enable or disable writing start address
                                    record to file (enabled by default).
                                    If there is no start address in obj, nothing
                                    will be written regardless of this setting.
        @param  eolstyle            can be used to force CRLF line-endings
                                    for output file on different platforms.
                                    Supported eol styles: 'native', 'CRLF'.
        @param byte_count           number of bytes in the data field
        """
        if byte_count > 255 or byte_count < 1:
            raise ValueError("wrong byte_count value: %s" % byte_count)
        eol = IntelHex._get_eol_textfile(eolstyle, sys.platform)

        entry, segment = None, False
        if self.start_addr and write_start_addr:
            keys = sorted(self.start_addr)
            if keys == ["CS", "IP"]:
                entry = (self.start_addr["CS"] & 0xFFFF) << 16 | (self.start_addr["IP"] & 0xFFFF)
                segment = True
            elif keys == ["EIP"]:
                entry = self.start_addr["EIP"] & 0xFFFFFFFF
            else:
                raise InvalidStartAddressValueError(start_addr=self.start_addr)
        if getattr(f, "write", None) is not None:
            text = _varqo._intelhex_file(self._image, byte_count, entry, segment, None)
            if eol != "\n":
                text = text.replace(b"\n", eol.encode("ascii"))
            f.write(text.decode("ascii"))
        elif eol != "\n":
            text = _varqo._intelhex_file(self._image, byte_count, entry, segment, None)
            _write_file(f, text.replace(b"\n", eol.encode("ascii")))
        else:
            # As a text file of this system has its line ends.
            _varqo._intelhex_file(self._image, byte_count, entry, segment, f)

    def tofile(self, fobj, format, byte_count=16):
        """Write data to hex or bin file. Preferred method over tobin or tohex.

        @param  fobj        file name or file-like object
        @param  format      file format ("hex" or "bin")
        @param  byte_count  bytes per line
        """
        if format == "hex":
            self.write_hex_file(fobj, byte_count=byte_count)
        elif format == "bin":
            self.tobinfile(fobj)
        else:
            raise ValueError('format should be either "hex" or "bin";' " got %r instead" % format)

    # --- Strings ----------------------------------------------------------------

    def gets(self, addr, length):
        """Get string of bytes from given address. If any entries are blank
        from addr through addr+length, a NotEnoughDataError exception will
        be raised. Padding is not used.
        """
        if length <= 0:
            return b""
        if addr < 0 or addr + length - 1 > _TOP or len(self._image[addr:addr + length]) != length:
            raise NotEnoughDataError(address=addr, length=length)
        return self._image.tobytes(addr, addr + length - 1)

    def puts(self, addr, s):
        """Put string of bytes at given address. Will overwrite any previous
        entries.
        """
        self._image.write(addr, _asbytes(s))

    def getsz(self, addr):
        """Get zero-terminated bytes string from given address. Will raise
        NotEnoughDataError exception if a hole is encountered before a 0.
        """
        if 0 <= addr <= _TOP:
            for first, last in self._image.ranges():
                if first <= addr <= last:
                    data = self._image.tobytes(addr, last)
                    i = data.find(b"\0")
                    if i >= 0:
                        return data[:i]
                    break
        raise NotEnoughDataError(msg=("Bad access at 0x%X: " "not enough data to read zero-terminated string") % addr)

    def putsz(self, addr, s):
        """Put bytes string in object at addr and append terminating zero at end."""
        self.puts(addr, s)
        self._image[addr + len(s)] = 0

    def find(self, sub, start=None, end=None):
        """Return the lowest index in self[start:end] where subsection sub is found.
        Optional arguments start and end are interpreted as in slice notation.

        @param  sub     bytes-like subsection to find
        @param  start   start of section to search within (optional)
        @param  end     end of section to search within (optional)
        """
        sub = bytes(sub)
        for start, end in self[slice(start, end)].segments():
            b = self.gets(start, end - start)
            i = b.find(sub)
            if i != -1:
                return start + i
        return -1

    # --- Dump, merge, segments ------------------------------------------------

    def dump(self, tofile=None, width=16, withpadding=False):
        """Dump object content to specified file object or to stdout if None.
        Format is a hexdump with some header information at the beginning,
        addresses on the left, and data on right.

        @param  tofile          file-like object to dump to
        @param  width           number of bytes per line (i.e. columns)
        @param  withpadding     print padding character instead of '--'
        @raise  ValueError      if width is not a positive integer
        """
        if not isinstance(width, int) or width < 1:
            raise ValueError("width must be a positive integer.")
        width = int(width)
        if tofile is None:
            tofile = sys.stdout

        if self.start_addr is not None:
            cs = self.start_addr.get("CS")
            ip = self.start_addr.get("IP")
            eip = self.start_addr.get("EIP")
            if eip is not None and cs is None and ip is None:
                tofile.write("EIP = 0x%08X\n" % eip)
            elif eip is None and cs is not None and ip is not None:
                tofile.write("CS = 0x%04X, IP = 0x%04X\n" % (cs, ip))
            else:
                tofile.write("start_addr = %r\n" % self.start_addr)
        if self._image:
            minaddr = self._image.minaddr()
            maxaddr = self._image.maxaddr()
            startaddr = (minaddr // width) * width
            endaddr = ((maxaddr // width) + 1) * width
            maxdigits = max(len(hex(endaddr)) - 2, 4)
            templa = "%%0%dX" % maxdigits
            pad = self.padding if withpadding else None
            get = self._image.get
            for i in range(startaddr, endaddr, width):
                tofile.write(templa % i)
                tofile.write(" ")
                s = []
                for j in range(width):
                    x = get(i + j, pad) if i + j <= _TOP else pad
                    if x is not None:
                        tofile.write(" %02X" % x)
                        if 32 <= x < 127:
                            s.append(chr(x))
                        else:
                            s.append(".")
                    else:
                        tofile.write(" --")
                        s.append(" ")
                tofile.write("  |" + "".join(s) + "|\n")

    def merge(self, other, overlap="error"):
        """Merge content of other IntelHex object into current object (self).
        @param  other   other IntelHex object.
        @param  overlap action on overlap of data or starting addr:
                        - error: raising OverlapError;
                        - ignore: ignore other data and keep current data
                                  in overlapping region;
                        - replace: replace data with other data
                                  in overlapping region.

        @raise  TypeError       if other is not instance of IntelHex
        @raise  ValueError      if other is the same object as self
                                (it can't merge itself)
        @raise  ValueError      if overlap argument has incorrect value
        @raise  AddressOverlapError    on overlapped data
        """
        if not isinstance(other, IntelHex):
            raise TypeError("other should be IntelHex object")
        if other is self:
            raise ValueError("Can't merge itself")
        if overlap not in ("error", "ignore", "replace"):
            raise ValueError("overlap argument should be either " "'error', 'ignore' or 'replace'")
        starts_differ = (
            self.start_addr != other.start_addr and self.start_addr is not None and other.start_addr is not None
        )
        if overlap == "error":
            first = _first_common(self._image, other._image)
            if first is not None:
                raise AddressOverlapError("Data overlapped at address 0x%X" % first)
            if starts_differ:
                raise AddressOverlapError("Starting addresses are different")
            self._image.update(other._image)
        elif overlap == "ignore":
            kept = other._image.copy()
            kept.update(self._image)
            self._image.update(kept)
        else:
            self._image.update(other._image)
        if self.start_addr != other.start_addr:
            if self.start_addr is None:
                self.start_addr = other.start_addr
            elif other.start_addr is not None and overlap == "replace":
                self.start_addr = other.start_addr

    def segments(self, min_gap=1):
        """Return a list of ordered tuple objects, representing contiguous occupied data addresses.
        Each tuple has a length of two and follows the semantics of the range and xrange objects.
        The second entry of the tuple is always an integer greater than the first entry.
        @param min_gap      the minimum gap size between data in order to separate the segments
        """
        out = []
        for first, last in self._image.ranges():
            if out and first - (out[-1][1] - 1) <= min_gap:
                out[-1] = (out[-1][0], last + 1)
            else:
                out.append((first, last + 1))
        return out

    def get_memory_size(self):
        """Returns the approximate memory footprint for data."""
        n = sys.getsizeof(self)
        n += sys.getsizeof(self.padding)
        n += sys.getsizeof(self.start_addr)
        n += len(self._image) + 32 * len(self._image.ranges())
        n += sys.getsizeof(self._offset)
        return n


class IntelHex16bit(IntelHex):
    """Access to data as 16-bit words. Intended to use with Microchip HEX files."""

    def __init__(self, source=None):
        """Construct class from HEX file
        or from instance of ordinary IntelHex class. If IntelHex object
        is passed as source, the original IntelHex object should not be used
        again because this class will alter it. This class leaves padding
        alone unless it was precisely 0xFF. In that instance it is sign
        extended to 0xFFFF.

        @param  source  file name of HEX file or file object
                        or instance of ordinary IntelHex class.
                        Will also accept dictionary from todict method.
        """
        if isinstance(source, IntelHex):
            # from ihex8: the same data, shared
            self.padding = source.padding
            self.start_addr = source.start_addr
            self._image = source._image
            self._offset = source._offset
        elif isinstance(source, dict):
            raise IntelHexError(
                "IntelHex16bit does not support initialization from dictionary yet.\n" "Patches are welcome."
            )
        else:
            IntelHex.__init__(self, source)

        if self.padding == 0x0FF:
            self.padding = 0x0FFFF

    def __getitem__(self, addr16):
        """Get 16-bit word from address.
        Raise error if only one byte from the pair is set.
        We assume a Little Endian interpretation of the hex file.

        @param  addr16  address of word (addr8 = 2 * addr16).
        @return         word if bytes exists in HEX file, or self.padding
                        if no data found.
        """
        addr1 = addr16 * 2
        addr2 = addr1 + 1
        byte1 = self._image.get(addr1) if 0 <= addr1 <= _TOP else None
        byte2 = self._image.get(addr2) if 0 <= addr2 <= _TOP else None

        if byte1 is not None and byte2 is not None:
            return byte1 | (byte2 << 8)  # low endian

        if byte1 is None and byte2 is None:
            return self.padding

        raise BadAccess16bit(address=addr16)

    def __setitem__(self, addr16, word):
        """Sets the address at addr16 to word assuming Little Endian mode."""
        addr_byte = addr16 * 2
        b = divmod(word, 256)
        self._image.write(addr_byte, bytes((b[1], b[0])))

    def minaddr(self):
        """Get minimal address of HEX content in 16-bit mode.

        @return         minimal address used in this object
        """
        return self._image.minaddr() >> 1 if self._image else 0

    def maxaddr(self):
        """Get maximal address of HEX content in 16-bit mode.

        @return         maximal address used in this object
        """
        return self._image.maxaddr() >> 1 if self._image else 0

    def tobinarray(self, start=None, end=None, size=None):
        """Convert this object to binary form as array (of 2-bytes word data).
        If start and end unspecified, they will be inferred from the data.
        @param  start   start address of output data.
        @param  end     end address of output data (inclusive).
        @param  size    size of the block (number of words),
                        used with start or end parameter.
        @return         array of unsigned short (uint16_t) data.
        """
        bin = array("H")

        if not self._image and None in (start, end):
            return bin

        if size is not None and size <= 0:
            raise ValueError("tobinarray: wrong value for size")

        start, end = self._get_start_end(start, end, size)

        for addr in range(start, end + 1):
            bin.append(self[addr])

        return bin


def hex2bin(fin, fout, start=None, end=None, size=None, pad=None):
    """Hex-to-Bin convertor engine.
    @return     0   if all OK

    @param  fin     input hex file (filename or file-like object)
    @param  fout    output bin file (filename or file-like object)
    @param  start   start of address range (optional)
    @param  end     end of address range (inclusive; optional)
    @param  size    size of resulting file (in bytes) (optional)
    @param  pad     padding byte (optional)
    """
    try:
        h = IntelHex(fin)
    except HexReaderError:
        e = sys.exc_info()[1]
        txt = "ERROR: bad HEX file: %s" % str(e)
        print(txt)
        return 1

    # start, end, size
    if size is not None and size != 0:
        if end is None:
            if start is None:
                start = h.minaddr()
            end = start + size - 1
        else:
            if (end + 1) >= size:
                start = end + 1 - size
            else:
                start = 0

    try:
        if pad is not None:
            # using .padding attribute rather than pad argument to function call
            h.padding = pad
        h.tobinfile(fout, start, end)
    except IOError:
        e = sys.exc_info()[1]
        txt = "ERROR: Could not write to file: %s: %s" % (fout, str(e))
        print(txt)
        return 1

    return 0


def bin2hex(fin, fout, offset=0):
    """Simple bin-to-hex convertor.
    @return     0   if all OK

    @param  fin     input bin file (filename or file-like object)
    @param  fout    output hex file (filename or file-like object)
    @param  offset  starting address offset for loading bin
    """
    h = IntelHex()
    try:
        h.loadbin(fin, offset)
    except IOError:
        e = sys.exc_info()[1]
        txt = "ERROR: unable to load bin file:", str(e)
        print(txt)
        return 1

    try:
        h.tofile(fout, format="hex")
    except IOError:
        e = sys.exc_info()[1]
        txt = "ERROR: Could not write to file: %s: %s" % (fout, str(e))
        print(txt)
        return 1

    return 0


def diff_dumps(ih1, ih2, tofile=None, name1="a", name2="b", n_context=3):
    """Diff 2 IntelHex objects and produce unified diff output for their
    hex dumps.

    @param ih1        first IntelHex object to compare
    @param ih2        second IntelHex object to compare
    @param tofile     file-like object to write output
    @param name1      name of the first hex file to show in the diff header
    @param name2      name of the first hex file to show in the diff header
    @param n_context  number of context lines in the unidiff output
    """

    def prepare_lines(ih):
        sio = io.StringIO()
        ih.dump(sio)
        return sio.getvalue().splitlines()

    a = prepare_lines(ih1)
    b = prepare_lines(ih2)
    import difflib

    result = list(difflib.unified_diff(a, b, fromfile=name1, tofile=name2, n=n_context, lineterm=""))
    if tofile is None:
        tofile = sys.stdout
    output = "\n".join(result) + "\n"
    tofile.write(output)


class Record(object):
    """Helper methods to build valid ihex records."""

    @staticmethod
    def _from_bytes(bytes):
        """Takes a list of bytes, computes the checksum, and outputs the entire
        record as a string. bytes should be the hex record without the colon
        or final checksum.

        @param  bytes   list of byte values so far to pack into record.
        @return         String representation of one HEX record
        """
        assert len(bytes) >= 4
        s = (-sum(bytes)) & 0x0FF
        bin = array("B", bytes + [s])
        return ":" + hexlify(bin.tobytes()).decode("ascii").upper()

    @staticmethod
    def data(offset, bytes):
        """Return Data record. This constructs the full record, including
        the length information, the record type (0x00), the
        checksum, and the offset.

        @param  offset  load offset of first byte.
        @param  bytes   list of byte values to pack into record.

        @return         String representation of one HEX record
        """
        assert 0 <= offset < 65536
        assert 0 < len(bytes) < 256
        b = [len(bytes), (offset >> 8) & 0x0FF, offset & 0x0FF, 0x00] + bytes
        return Record._from_bytes(b)

    @staticmethod
    def eof():
        """Return End of File record as a string.
        @return         String representation of Intel Hex EOF record
        """
        return ":00000001FF"

    @staticmethod
    def extended_segment_address(usba):
        """Return Extended Segment Address Record.
        @param  usba     Upper Segment Base Address.

        @return         String representation of Intel Hex USBA record.
        """
        b = [2, 0, 0, 0x02, (usba >> 8) & 0x0FF, usba & 0x0FF]
        return Record._from_bytes(b)

    @staticmethod
    def start_segment_address(cs, ip):
        """Return Start Segment Address Record.
        @param  cs      16-bit value for CS register.
        @param  ip      16-bit value for IP register.

        @return         String representation of Intel Hex SSA record.
        """
        b = [4, 0, 0, 0x03, (cs >> 8) & 0x0FF, cs & 0x0FF, (ip >> 8) & 0x0FF, ip & 0x0FF]
        return Record._from_bytes(b)

    @staticmethod
    def extended_linear_address(ulba):
        """Return Extended Linear Address Record.
        @param  ulba    Upper Linear Base Address.

        @return         String representation of Intel Hex ELA record.
        """
        b = [2, 0, 0, 0x04, (ulba >> 8) & 0x0FF, ulba & 0x0FF]
        return Record._from_bytes(b)

    @staticmethod
    def start_linear_address(eip):
        """Return Start Linear Address Record.
        @param  eip     32-bit linear address for the EIP register.

        @return         String representation of Intel Hex SLA record.
        """
        b = [4, 0, 0, 0x05, (eip >> 24) & 0x0FF, (eip >> 16) & 0x0FF, (eip >> 8) & 0x0FF, eip & 0x0FF]
        return Record._from_bytes(b)


class _BadFileNotation(Exception):
    """Special error class to use with _get_file_and_addr_range."""

    pass


def _get_file_and_addr_range(s, _support_drive_letter=None):
    """Special method for hexmerge.py script to split file notation
    into 3 parts: (filename, start, end)

    @raise _BadFileNotation  when string cannot be safely split.
    """
    if _support_drive_letter is None:
        _support_drive_letter = os.name == "nt"
    drive = ""
    if _support_drive_letter:
        if s[1:2] == ":" and s[0].upper() in "ABCDEFGHIJKLMNOPQRSTUVWXYZ":
            drive = s[:2]
            s = s[2:]
    parts = s.split(":")
    n = len(parts)
    if n == 1:
        fname = parts[0]
        fstart = None
        fend = None
    elif n != 3:
        raise _BadFileNotation
    else:
        fname = parts[0]

        def ascii_hex_to_int(ascii):
            if ascii is not None:
                try:
                    return int(ascii, 16)
                except ValueError:
                    raise _BadFileNotation
            return ascii

        fstart = ascii_hex_to_int(parts[1] or None)
        fend = ascii_hex_to_int(parts[2] or None)
    return drive + fname, fstart, fend


# IntelHex Errors Hierarchy, as intelhex has it:
#
#  IntelHexError    - basic error
#       HexReaderError  - general hex reader error
#           AddressOverlapError - data for the same address overlap
#           HexRecordError      - hex record decoder base error
#               RecordLengthError    - record has invalid length
#               RecordTypeError      - record has invalid type (RECTYP)
#               RecordChecksumError  - record checksum mismatch
#               EOFRecordError              - invalid EOF record (type 01)
#               ExtendedAddressRecordError  - extended address record base error
#                   ExtendedSegmentAddressRecordError   - invalid extended segment address record (type 02)
#                   ExtendedLinearAddressRecordError    - invalid extended linear address record (type 04)
#               StartAddressRecordError     - start address record base error
#                   StartSegmentAddressRecordError      - invalid start segment address record (type 03)
#                   StartLinearAddressRecordError       - invalid start linear address record (type 05)
#                   DuplicateStartAddressRecordError    - start address record appears twice
#                   InvalidStartAddressValueError       - invalid value of start addr record
#       _EndOfFile  - not a real error: the reader's signal that the end record was found
#       BadAccess16bit - not enough data to read 16 bit value (deprecated, see NotEnoughDataError)
#       NotEnoughDataError - not enough data to read N contiguous bytes
#       EmptyIntelHexError - requested operation cannot be performed with empty object


class IntelHexError(Exception):
    """Base Exception class for IntelHex module"""

    _fmt = "IntelHex base error"  #: format string

    def __init__(self, msg=None, **kw):
        """Initialize the Exception with the given message."""
        self.msg = msg
        for key, value in kw.items():
            setattr(self, key, value)

    def __str__(self):
        """Return the message in this Exception."""
        if self.msg:
            return self.msg
        try:
            return self._fmt % self.__dict__
        except (NameError, ValueError, KeyError):
            e = sys.exc_info()[1]
            return "Unprintable exception %s: %s" % (repr(e), str(e))


class _EndOfFile(IntelHexError):
    """Used for internal needs only."""

    _fmt = "EOF record reached -- signal to stop read file"


class HexReaderError(IntelHexError):
    _fmt = "Hex reader base error"


class AddressOverlapError(HexReaderError):
    _fmt = "Hex file has data overlap at address 0x%(address)X on line %(line)d"


class HexRecordError(HexReaderError):
    _fmt = "Hex file contains invalid record at line %(line)d"


class RecordLengthError(HexRecordError):
    _fmt = "Record at line %(line)d has invalid length"


class RecordTypeError(HexRecordError):
    _fmt = "Record at line %(line)d has invalid record type"


class RecordChecksumError(HexRecordError):
    _fmt = "Record at line %(line)d has invalid checksum"


class EOFRecordError(HexRecordError):
    _fmt = "File has invalid End-of-File record"


class ExtendedAddressRecordError(HexRecordError):
    _fmt = "Base class for extended address exceptions"


class ExtendedSegmentAddressRecordError(ExtendedAddressRecordError):
    _fmt = "Invalid Extended Segment Address Record at line %(line)d"


class ExtendedLinearAddressRecordError(ExtendedAddressRecordError):
    _fmt = "Invalid Extended Linear Address Record at line %(line)d"


class StartAddressRecordError(HexRecordError):
    _fmt = "Base class for start address exceptions"


class StartSegmentAddressRecordError(StartAddressRecordError):
    _fmt = "Invalid Start Segment Address Record at line %(line)d"


class StartLinearAddressRecordError(StartAddressRecordError):
    _fmt = "Invalid Start Linear Address Record at line %(line)d"


class DuplicateStartAddressRecordError(StartAddressRecordError):
    _fmt = "Start Address Record appears twice at line %(line)d"


class InvalidStartAddressValueError(StartAddressRecordError):
    _fmt = "Invalid start address value: %(start_addr)s"


class NotEnoughDataError(IntelHexError):
    _fmt = "Bad access at 0x%(address)X: " "not enough data to read %(length)d contiguous bytes"


class BadAccess16bit(NotEnoughDataError):
    _fmt = "Bad access at 0x%(address)X: not enough data to read 16 bit value"


class EmptyIntelHexError(IntelHexError):
    _fmt = "Requested operation cannot be executed with empty object"

