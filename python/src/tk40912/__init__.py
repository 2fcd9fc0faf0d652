"""Python binding of the TK409.12 load library (libtk40912load.so).

Opens boards, loads and starts programs on their cores, meets them at the
barrier, waits for their results, and reads and writes board memory and
registers::

    import tk40912

    with tk40912.Board(0) as board:
        board.reset()
        core = board.core(cluster=1, core=-1)        # cluster 1's ARM core
        core.load("answer.abs")
        print(core.wait(timeout=10))                 # the program's result
        print(core.read(0x1000, 4))                  # 4 words at byte address 0x1000

Every failed library call raises :class:`BoardError` (or a subclass) with
the returned :class:`Code`. A program that stops on a fault makes
:meth:`Core.wait` raise :class:`BoardFaultError`, whose :class:`Fault` tells
the cause, the pc and address, and the function and source line of the
program (the line with pyelftools installed); :attr:`Core.fault` reads it
without waiting. :meth:`Core.serve_io` serves a program's console, input,
files and environment from the host (libtk40912io, found beside the load
library), and :meth:`Core.run` loads, serves and waits in one call;
:meth:`Board.launch` runs a job of many cores. The
library is looked up on first use: the path
in ``$TK40912_LIBRARY``, then ``lib/`` beside the package, then the ``lib/``
of the installation prefix (of this package, of Python, or of
``tk40912run``/``tk40912sim`` on ``PATH``), then the system's search path.
"""

from ._board import FINISHED, Board, Core, boards, library_version, parse_mac, set_sync_timeout
from ._errors import (
    BoardError,
    BoardFaultError,
    BoardFileError,
    BoardRangeError,
    BoardTimeoutError,
    Code,
    HostIoError,
    LibraryNotFoundError,
    NotSupportedError,
)
from ._fault import Fault, FaultCause
from ._io import DEVNULL, HostIo, Outcome, RunResult
from ._launch import CoreRun, JobResult, parse_places
from ._lock import BoardBusyError
from ._library import IO_LIBRARY_ENV, LIBRARY_ENV, library_path

__version__ = "1.0.0"

__all__ = [
    "DEVNULL", "FINISHED", "IO_LIBRARY_ENV", "LIBRARY_ENV", "Board", "BoardError", "BoardFaultError", "CoreRun",
    "JobResult", "parse_places", "BoardBusyError",
    "BoardFileError", "BoardRangeError", "BoardTimeoutError", "Code", "Core", "Fault", "FaultCause", "HostIo",
    "HostIoError", "LibraryNotFoundError", "NotSupportedError", "Outcome", "RunResult", "boards", "library_path",
    "library_version", "parse_mac", "set_sync_timeout",
]
