"""The exceptions and the warning class of varqo, which its native part raises."""


class Error(Exception):
    """A fault that Varqo finds: in an input, in a merge, or in what a call asks.

    A file that cannot be opened or written raises OSError instead, with the
    system's errno and the file's name."""

    __module__ = "varqo"


class FormatError(Error):
    """A fault in an input: `filename` (None for bytes) and `line` (None where
    the fault has no line) say where; the message is the command line's."""

    __module__ = "varqo"

    def __init__(self, message, filename=None, line=None):
        super().__init__(message)
        self.filename = filename
        self.line = line

    def __reduce__(self):
        return type(self), (str(self), self.filename, self.line)


class OverlapError(Error):
    """Inputs of a merge that give different bytes at the same addresses, under
    the rule overlap="error". `runs` lists each run: (first, last, bytes,
    files), its addresses inclusive, how many bytes differ, and the names of
    the inputs that hold data there."""

    __module__ = "varqo"

    def __init__(self, message, runs=()):
        super().__init__(message)
        self.runs = list(runs)

    def __reduce__(self):
        return type(self), (str(self), self.runs)


class VarqoWarning(UserWarning):
    """What a load or save said that may matter (a record file without its end
    record, checksums taken as they stand, bytes past the address space)."""

    __module__ = "varqo"
