"""Memory images of ROM, flash and EEPROM, read and written in the formats that
device programmers and toolchains use (help(varqo) tells all).

varqo.intelhex offers the API of the intelhex package over the same images.
"""

from ._errors import Error, FormatError, OverlapError, VarqoWarning
from ._varqo import Fill, Image, __version__, algorithms, formats, join, load, merge, parse
from ._varqo import __doc__

__all__ = [
    "Error",
    "Fill",
    "FormatError",
    "Image",
    "OverlapError",
    "VarqoWarning",
    "__version__",
    "algorithms",
    "formats",
    "join",
    "load",
    "merge",
    "parse",
]
