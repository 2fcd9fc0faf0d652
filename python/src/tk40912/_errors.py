"""Return codes of the load library and the exceptions they raise; the
exception of a program that stopped on a fault."""

import enum


class Code(enum.IntEnum):
    """A return code of a ``PL_`` function, named as in ``tk40912load.h``."""

    PL_OK = 0
    PL_ERROR = 1
    PL_TIMEOUT = 2
    PL_FILE_ERROR = 3
    PL_RANGE_ERROR = 4
    PL_NOT_SUPPORTED = -1


_MEANINGS = {
    Code.PL_ERROR: "invalid descriptor or argument, device error, or the board or core is not in the required state",
    Code.PL_TIMEOUT: "the wait passed its time-out",
    Code.PL_FILE_ERROR: "the program cannot be opened or read as an ELF file",
    Code.PL_RANGE_ERROR: "an address, a count or a program segment lies outside the allowed ranges or is misaligned",
    Code.PL_NOT_SUPPORTED: "the operation does not exist on the Ethernet debug link",
}


class BoardError(Exception):
    """A ``PL_`` call failed.

    ``code`` is the returned code: a :class:`Code` (an ``int`` whose ``name``
    is the header's symbol, e.g. ``PL_RANGE_ERROR``), or a plain ``int`` for
    a value the header does not define. ``call`` names the failed call.
    """

    def __init__(self, call, code, detail=None):
        try:
            code = Code(code)
            name = code.name
            meaning = _MEANINGS.get(code, "")
        except ValueError:
            name, meaning = "unknown code", ""
        text = f"{call} failed with {name} ({int(code)})"
        if detail or meaning:
            text += f": {detail or meaning}"
        super().__init__(text)
        self.call = call
        self.code = code


class BoardTimeoutError(BoardError):
    """``PL_TIMEOUT``: a barrier or a wait for a program passed its time-out."""


class BoardFileError(BoardError):
    """``PL_FILE_ERROR``: a program file is missing or is no ELF32 file."""


class BoardRangeError(BoardError):
    """``PL_RANGE_ERROR``: an address, count or segment outside the core's windows."""


class NotSupportedError(BoardError):
    """``PL_NOT_SUPPORTED``: the call does not exist on the Ethernet debug link."""


_CLASSES = {
    Code.PL_TIMEOUT: BoardTimeoutError,
    Code.PL_FILE_ERROR: BoardFileError,
    Code.PL_RANGE_ERROR: BoardRangeError,
    Code.PL_NOT_SUPPORTED: NotSupportedError,
}


def error_for(call, code, detail=None):
    """The exception for a non-OK ``code`` returned by ``call``."""
    return _CLASSES.get(code, BoardError)(call, code, detail)


def check(call, code):
    """Raises the exception for ``code`` unless it is ``PL_OK``."""
    if code != Code.PL_OK:
        raise error_for(call, code)


class BoardFaultError(Exception):
    """The program on a core stopped on a fault (:meth:`Core.wait`).

    No library call failed, so this is no :class:`BoardError`. ``fault`` is
    the :class:`Fault`; ``cluster`` and ``core`` name the core, and ``cause``,
    ``text``, ``pc``, ``address``, ``function``, ``offset``, ``file`` and
    ``line`` are the fault's. The message is the batch loader's, e.g.
    ``Core 1.-1 stopped: write to an unmapped address 0x50000000 at pc
    0x00000864 (main+0x8, unmapped.c:6)``.
    """

    def __init__(self, cluster, core, fault):
        super().__init__(f"Core {cluster}.{core} stopped: {fault}")
        self.cluster = cluster
        self.core = core
        self.fault = fault
        self.cause = fault.cause
        self.text = fault.text
        self.pc = fault.pc
        self.address = fault.address
        self.function = fault.function
        self.offset = fault.offset
        self.file = fault.file
        self.line = fault.line


class LibraryNotFoundError(OSError):
    """``libtk40912load`` (or ``libtk40912io``) was found nowhere, or could not be loaded."""


class HostIoError(Exception):
    """The host I/O service of a core could not be started, or an error
    ended it early (:meth:`Core.serve_io`, :meth:`Core.run`). ``call`` names
    the ``IO_`` call, ``code`` is its return code, and the message is the
    library's own text."""

    def __init__(self, call, code, text):
        super().__init__(f"{call} failed with code {code}: {text}")
        self.call = call
        self.code = code
