"""Boards and cores over the load library's ``PL_`` calls."""

import ctypes
import dataclasses
import os
import re
import struct
import threading
import time

from . import _fault, _io, _launch, _lock, _symbols
from ._errors import BoardFaultError, BoardTimeoutError, Code, check, error_for
from ._library import CoreAddr, library

# Bit 1 of a core's status word: the program has finished and its result is valid.
FINISHED = 0x2
# Core.wait reads the fault record at every this many polls of the status, so
# that a wait costs the link little more than its status reads.
_FAULT_POLLS = 10

_sync_lock = threading.Lock()
_sync_timeout_ms = 0


def _numpy():
    """numpy, or None when it is not installed."""
    try:
        import numpy
    except ImportError:
        return None
    return numpy


def _milliseconds(seconds):
    """A time-out in seconds as the library's milliseconds (0: no limit)."""
    if seconds is None:
        return 0
    if seconds < 0:
        raise ValueError(f"time-out {seconds} is negative")
    return min(max(1, round(seconds * 1000)), 0xFFFFFFFF) if seconds else 0


def _u32(name, value):
    if not 0 <= value <= 0xFFFFFFFF:
        raise ValueError(f"{name} {value:#x} is not a 32-bit unsigned value")
    return value


def _fits_32_bits(value):
    """Any value that fits 32 bits, signed or not."""
    return -0x80000000 <= value <= 0xFFFFFFFF


def _i32(name, value):
    if not _fits_32_bits(value):
        raise ValueError(f"{name} {value:#x} does not fit 32 bits")
    return ctypes.c_int32(value).value


def _word(value):
    """A board word: any value that fits 32 bits, as unsigned."""
    if not _fits_32_bits(value):
        raise ValueError(f"word {value:#x} does not fit 32 bits")
    return value & 0xFFFFFFFF


def library_version():
    """The load library's interface version as ``(major, minor)``."""
    major, minor = ctypes.c_uint32(), ctypes.c_uint32()
    check("PL_GetVersion", library().PL_GetVersion(ctypes.byref(major), ctypes.byref(minor)))
    return major.value, minor.value


def boards():
    """The numbers of the boards present on PCI Express: ``[0, ..., count-1]``.

    Raises :class:`NotSupportedError` once the process has chosen the
    Ethernet debug link (:meth:`Board.edcl`).
    """
    count = ctypes.c_uint32()
    check("PL_GetBoardCount", library().PL_GetBoardCount(ctypes.byref(count)))
    return list(range(count.value))


def set_sync_timeout(seconds):
    """How long each wait of a barrier (:meth:`Core.sync`) may take, for every
    board of the process; ``None`` or 0 waits without limit (the default)."""
    global _sync_timeout_ms
    ms = _milliseconds(seconds)
    with _sync_lock:
        check("PL_SetTimeout", library().PL_SetTimeout(ms))
        _sync_timeout_ms = ms


def parse_mac(mac):
    """Six bytes from ``"1A-2B-3C-4D-5E-6F"``, ``"1a:2b:3c:4d:5e:6f"`` or 6 bytes."""
    if isinstance(mac, str):
        if not re.fullmatch(r"[0-9A-Fa-f]{2}([-:][0-9A-Fa-f]{2}){5}", mac) or len(set(mac[2::3])) != 1:
            raise ValueError(f"MAC address {mac!r} is not six hex bytes separated by '-' or ':'")
        return bytes(int(part, 16) for part in re.split(r"[-:]", mac))
    raw = bytes(mac)
    if len(raw) != 6:
        raise ValueError(f"MAC address has {len(raw)} bytes, not 6")
    return raw


class _Descriptor:
    """A library descriptor owned by a Python object; a context manager that
    closes it."""

    _handle = None

    def _descriptor(self):
        if self._handle is None:
            raise ValueError(f"{self!r} is closed")
        return self._handle

    @property
    def closed(self):
        return self._handle is None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Board(_Descriptor):
    """One opened board; a context manager that closes it (and its cores).

    ``Board(number)`` opens PCI Express board ``number`` (see :func:`boards`;
    by default ``$TK40912_BOARD``, else 0); :meth:`Board.edcl` opens the board
    on the Ethernet debug link. ``lock`` ("wait", "fail" or "none"; by default
    ``$TK40912_LOCK``, else "none") holds the board for this object's life,
    as ``tk40912run --lock`` does: "wait" waits while another job holds it,
    "fail" raises :class:`BoardBusyError` naming the holder.
    """

    def __init__(self, number=None, lock=None):
        self._handle = None
        self._lock = None
        self._lib = library()
        number = _lock.default_board() if number is None else number
        self.number = _u32("board number", number)
        lock = _lock.default_lock() if lock is None else lock
        if lock not in _lock.LOCK_MODES:
            raise ValueError(f"lock is one of wait, fail and none, not {lock!r}")
        if lock != "none":
            self._lock = _lock.BoardLock(self.number, lock)
        handle = ctypes.c_void_p()
        try:
            check("PL_GetBoardDesc", self._lib.PL_GetBoardDesc(self.number, ctypes.byref(handle)))
        except BaseException:
            self._release_lock()
            raise
        self._handle = handle
        self._cores = []

    def _release_lock(self):
        if self._lock is not None:
            self._lock.release()
            self._lock = None

    @classmethod
    def edcl(cls, host_mac, board_mac):
        """Opens the board on the Ethernet debug link: ``host_mac`` is the
        address of the host's network interface, ``board_mac`` the board's.

        The link is chosen for the whole process: every board opened
        afterwards uses it too, and :func:`boards` no longer answers.
        """
        host = (ctypes.c_uint8 * 6).from_buffer_copy(parse_mac(host_mac))
        board = (ctypes.c_uint8 * 6).from_buffer_copy(parse_mac(board_mac))
        check("PL_SetChannelEDCL", library().PL_SetChannelEDCL(host, board))
        return cls(0, lock="none")

    def close(self):
        """Closes every core still open, then the board. Closing twice does nothing."""
        if self._handle is None:
            return
        while self._cores:
            self._cores[-1].close()
        handle, self._handle = self._handle, None
        try:
            check("PL_CloseBoardDesc", self._lib.PL_CloseBoardDesc(handle))
        finally:
            self._release_lock()

    def __repr__(self):
        return f"<tk40912.Board {self.number}>"

    @property
    def firmware_version(self):
        """The board firmware's version as ``(major, minor)`` (PCI Express only)."""
        major, minor = ctypes.c_uint32(), ctypes.c_uint32()
        check("PL_GetFirmwareVersion",
              self._lib.PL_GetFirmwareVersion(self._descriptor(), ctypes.byref(major), ctypes.byref(minor)))
        return major.value, minor.value

    @property
    def serial(self):
        """The board's serial number (PCI Express only)."""
        serial = ctypes.c_uint32()
        check("PL_GetSerialNumber", self._lib.PL_GetSerialNumber(self._descriptor(), ctypes.byref(serial)))
        return serial.value

    def reset(self, init_code=True):
        """Resets the board, which stops every core and clears their status
        words, then (unless ``init_code`` is false) loads the init code, which
        on the Ethernet debug link comes from ``$TK40912/bin/tk40912init.bin``
        and on PCI Express is not needed. Open cores stay usable."""
        check("PL_ResetBoard", self._lib.PL_ResetBoard(self._descriptor()))
        if init_code:
            check("PL_LoadInitCode", self._lib.PL_LoadInitCode(self._descriptor()))

    def launch(self, programs, args=None, stdin=b"", env=None, cwd=None, timeout=None, reset=True):
        """Runs a job of many cores, as ``tk40912launch`` does, and returns a
        :class:`JobResult` with one :class:`CoreRun` per core::

            job = board.launch({"-1.-1": "central.abs", "0-3.-1": "worker.abs"}, args=["input.csv"])
            print(job["2.-1"].result, job["-1.-1"].output)

        ``programs`` maps places (``"0-3.-1"``, ``"0.0-3"``, ``"1.-1,2.-1"``)
        to program files. Every program is checked against its cores before
        anything is written (``ValueError`` with the reason: a place that does
        not exist, a core named twice, a program for another kind of core).
        The board is reset first (unless ``reset`` is false), the central core
        is loaded last, each core is served (``env``, ``cwd`` as for
        :meth:`Core.serve_io`; ``stdin`` goes to the first core named), and
        ``args`` go to every ARM program's main. A core that faults raises
        :class:`BoardFaultError` with its output, after the other cores were
        stopped by a reset; past ``timeout`` seconds the cores still running
        are told ``Outcome.TIMEOUT`` and stopped.
        """
        return _launch.launch(self, programs, args=args, stdin=stdin, env=env, cwd=cwd, timeout=timeout, reset=reset)

    def core(self, cluster, core):
        """Opens one processor of the board.

        ``cluster`` 0..3 with ``core`` 0..3 is a VX core of that cluster, with
        ``core`` -1 the cluster's ARM core; cluster -1 with core -1 is the
        central ARM core. The :class:`Core` closes with the board at the latest.
        """
        return Core(self, cluster, core)


class Core(_Descriptor):
    """One processor core of an opened board; a context manager.

    Units follow the load library: with a VX core (``core`` 0..3) memory
    addresses count 32-bit words; with an ARM core (``core`` -1) they are
    byte addresses, multiples of 4. Counts are always in 32-bit words, and
    board words are in the host's byte order.
    """

    def __init__(self, board, cluster, core):
        self._lib = board._lib
        self.board = board
        self.cluster = cluster
        self.core = core
        address = CoreAddr(core=_i32("core", core), cluster=_i32("cluster", cluster))
        handle = ctypes.c_void_p()
        check("PL_GetAccess", self._lib.PL_GetAccess(board._descriptor(), ctypes.byref(address), ctypes.byref(handle)))
        self._handle = handle
        # The program last loaded: its absolute file name (str) or its
        # image (bytes), where a fault's function and line are looked up.
        self._program = None
        board._cores.append(self)

    @property
    def word_addressed(self):
        """True for a VX core, whose memory addresses count 32-bit words."""
        return self.core >= 0

    def close(self):
        """Closes the core. Closing twice does nothing."""
        if self._handle is None:
            return
        handle, self._handle = self._handle, None
        self.board._cores.remove(self)
        check("PL_CloseAccess", self._lib.PL_CloseAccess(handle))

    def __repr__(self):
        return f"<tk40912.Core {self.cluster}.{self.core} of board {self.board.number}>"

    # Programs

    def load(self, program, check_ranges=True):
        """Loads an ELF32 program into the core and starts it.

        ``program`` is a file name (``str`` or path) or the bytes of the
        program's image. The core's status must be 0 (after a reset of the
        board). With ``check_ranges`` false a file's segments may also lie
        where the start stub goes (only for file names).
        """
        handle = self._descriptor()
        if isinstance(program, (str, os.PathLike)):
            name = os.fsencode(program)
            # The library reads a C string: a name cut at a zero byte would
            # load another file than the one named.
            if b"\0" in name:
                raise ValueError("embedded null byte")
            self._program = None
            if check_ranges:
                self._check_load("PL_LoadProgramFile", self._lib.PL_LoadProgramFile(handle, name))
            else:
                self._check_load("PL_LoadProgramFile_Int", self._lib.PL_LoadProgramFile_Int(handle, name))
            # Absolute, so that a change of directory keeps finding it; a
            # str, which tells it from an image's bytes.
            self._program = os.path.abspath(os.fsdecode(name))
            return
        if not isinstance(program, (bytes, bytearray, memoryview)):
            raise TypeError(f"a program is a file name or the bytes of its image, not {type(program).__name__}")
        image = bytes(program)
        self._program = None
        self._check_load("PL_LoadProgram", self._lib.PL_LoadProgram(handle, image, len(image)))
        self._program = image

    def _check_load(self, call, code):
        """A failed load with the loader's reason where the core tells it: a
        core that still holds a program takes no other until a reset."""
        if code == Code.PL_OK:
            return
        detail = None
        if code == Code.PL_ERROR:
            status = ctypes.c_uint32()
            if self._lib.PL_GetStatus(self._descriptor(), ctypes.byref(status)) == Code.PL_OK and status.value:
                detail = (f"core {self.cluster}.{self.core} still holds a program (status {status.value:#x}); "
                          "reset the board (Board.reset) or load it into another core")
        raise error_for(call, code, detail)

    @property
    def status(self):
        """The core's status word: 0 after a reset, 1 once a program is
        started, bit 1 (value 2) set when it has finished."""
        status = ctypes.c_uint32()
        check("PL_GetStatus", self._lib.PL_GetStatus(self._descriptor(), ctypes.byref(status)))
        return status.value

    @property
    def finished(self):
        """True once the program has finished (bit 1 of :attr:`status`)."""
        return bool(self.status & FINISHED)

    @property
    def result(self):
        """The finished program's 32-bit return value (unsigned); a program
        that has not finished raises :class:`BoardError` (``PL_ERROR``)."""
        result = ctypes.c_uint32()
        check("PL_GetResult", self._lib.PL_GetResult(self._descriptor(), ctypes.byref(result)))
        return result.value

    @property
    def fault(self):
        """The :class:`Fault` the core stopped on, or ``None``.

        Reads the fault record the board writes into the core's exchange
        block; words without the record's tag and check word are no record.
        The record is cleared when a program starts on the core. The fault's
        function and offset come from the
        symbol table of the program last loaded with :meth:`load` (its file,
        read now, or its image), its file and line from the program's DWARF
        line table when pyelftools is installed; ``None`` where the program
        does not tell.
        """
        words = struct.unpack(f"={_fault.XB_FAULT_WORDS}I",
                              self.read(_fault.record_address(self.cluster, self.core), _fault.XB_FAULT_WORDS,
                                        as_bytes=True))
        fault = _fault.decode_record(words)
        if fault is None:
            return None
        program = self._program
        image = _symbols.read_image(program) if isinstance(program, str) else program
        return dataclasses.replace(fault, **_symbols.locate(image, fault.pc)._asdict())

    def wait(self, timeout=None, interval=0.001):
        """Waits until the program has finished and returns its result.

        Polls the status every ``interval`` seconds and, every few polls, the
        core's fault record (:attr:`fault`): a program that stopped on a
        fault raises :class:`BoardFaultError` at once. After ``timeout``
        seconds (``None``: no limit) raises :class:`BoardTimeoutError` with
        code ``PL_TIMEOUT``, and the program keeps running.
        """
        deadline = None if timeout is None else time.monotonic() + timeout
        polls = 0
        while not self.finished:
            late = deadline is not None and time.monotonic() >= deadline
            # Before a time-out too, so that a fault is never told as one.
            if polls % _FAULT_POLLS == 0 or late:
                fault = self.fault
                if fault is not None:
                    raise BoardFaultError(self.cluster, self.core, fault)
            if late:
                raise BoardTimeoutError("wait", Code.PL_TIMEOUT,
                                        f"core {self.cluster}.{self.core} did not finish within {timeout} s")
            polls += 1
            time.sleep(interval)
        return self.result

    def sync(self, words, timeout=None):
        """Meets the program at its barrier.

        ``words``: up to three 32-bit values offered to the program (an
        ``int`` is one word; missing words are 0). Returns the program's
        three words as signed ``int`` values. ``timeout`` (seconds) bounds
        each of the barrier's two waits for this call; ``None`` keeps the
        process-wide setting (:func:`set_sync_timeout`). A wait that passes
        it raises :class:`BoardTimeoutError` and leaves the offer posted.
        The library's time-out is process-wide, so barriers with a
        ``timeout`` of their own run one at a time in the process.
        """
        offered = [words] if isinstance(words, int) else list(words)
        if len(offered) > 3:
            raise ValueError(f"a barrier carries 3 words, not {len(offered)}")
        offered = [_i32("barrier word", word) for word in offered] + [0] * (3 - len(offered))
        out = [ctypes.c_int32() for _ in range(3)]
        handle = self._descriptor()

        def meet():
            return self._lib.PL_SyncArray(handle, *offered, *(ctypes.byref(word) for word in out))

        if timeout is None:
            check("PL_SyncArray", meet())
        else:
            # The library's time-out is process-wide: set it for this barrier only.
            with _sync_lock:
                check("PL_SetTimeout", self._lib.PL_SetTimeout(_milliseconds(timeout)))
                try:
                    code = meet()
                finally:
                    self._lib.PL_SetTimeout(_sync_timeout_ms)
            check("PL_SyncArray", code)
        return tuple(o.value for o in out)

    # Host I/O

    def serve_io(self, stdin=None, stdout=None, stderr=None, env=None, cwd=None):
        """Starts the host I/O service for the program last loaded with
        :meth:`load`: its console output, standard input, files, environment
        and commands are served from the host (libtk40912io) until the
        returned :class:`HostIo` is stopped, best as a context manager::

            core.load("hello.abs")
            with core.serve_io(stdout=log_file):
                core.wait(timeout=10)

        ``stdin``, ``stdout`` (the program's console: its stdout and stderr)
        and ``stderr`` (the service's messages) are each ``None`` for this
        process's own stream, :data:`DEVNULL` for none, a descriptor, a file
        object, or for ``stdin`` also ``bytes`` to read. ``env`` (a mapping)
        is the program's environment instead of this process's, ``cwd`` the
        directory its relative file names start from. Raises
        :class:`HostIoError` when the service cannot be started. Any number
        of cores may be served at once.
        """
        return _io.HostIo(self, stdin=stdin, stdout=stdout, stderr=stderr, env=env, cwd=cwd)

    def run(self, program, stdin=b"", env=None, cwd=None, timeout=None, stderr=None, args=None):
        """Loads ``program`` (as :meth:`load`), serves its host I/O and waits
        until it has finished; returns a :class:`RunResult` with the outcome
        (``Outcome.FINISHED`` or ``Outcome.TIMEOUT``, after which the
        program keeps running), the return value and the console output as
        ``bytes``. ``stdin`` is what the program reads (``bytes``, or a stream
        as for :meth:`serve_io`; by default nothing); ``env``, ``cwd`` and
        ``stderr`` as for :meth:`serve_io`; ``timeout`` in seconds (``None``:
        no limit). ``args`` (a list of words) go to an ARM program's main as
        argv[1..], as ``tk40912run PROGRAM -- ARGS`` passes them; argv[0] is
        the program's file name. A program that stops on a fault raises
        :class:`BoardFaultError` as :meth:`wait` does, with the output so far
        in its ``output``.
        """
        return _io.run(self, program, stdin=stdin, env=env, cwd=cwd, timeout=timeout, stderr=stderr, args=args)

    # Registers

    def read_register(self, address):
        """Reads a 32-bit register at byte ``address`` (0x80000..0xFFFFF, a
        multiple of 4) of the central part (cluster -1) or of the core's
        cluster. Only ARM cores (core -1) reach registers."""
        value = ctypes.c_uint32()
        check("PL_ReadRegister",
              self._lib.PL_ReadRegister(self._descriptor(), ctypes.byref(value), _u32("address", address)))
        return value.value

    def write_register(self, address, value):
        """Writes a 32-bit register; ``address`` as for :meth:`read_register`."""
        check("PL_WriteRegister", self._lib.PL_WriteRegister(self._descriptor(), _u32("value", value),
                                                             _u32("address", address)))

    # Memory

    def read(self, address, count, as_bytes=False):
        """Reads ``count`` 32-bit words from the core's view of board memory.

        ``address`` counts words for a VX core and bytes (a multiple of 4)
        for an ARM core. Returns a ``numpy`` ``uint32`` array of ``count``
        words, or ``bytes`` of ``4 * count`` bytes (words in the host's byte
        order) when ``as_bytes`` is true or numpy is not installed.
        """
        address, count = _u32("address", address), _u32("count", count)
        np = None if as_bytes else _numpy()
        if np is not None:
            words = np.zeros(count, dtype=np.uint32)
            self._transfer("PL_ReadMemBlock", words.ctypes.data, address, count)
            return words
        buffer = (ctypes.c_uint32 * count)()
        self._transfer("PL_ReadMemBlock", buffer, address, count)
        return bytes(buffer)

    def write(self, address, data):
        """Writes 32-bit words to the core's view of board memory.

        ``address`` as for :meth:`read`. ``data`` is a bytes-like object whose
        length is a multiple of 4 (words in the host's byte order), a numpy
        array of integers, or a sequence of ``int`` words; each word must fit
        32 bits. Returns the number of words written.
        """
        address = _u32("address", address)
        np = _numpy()
        if np is not None and isinstance(data, np.ndarray):
            if data.dtype.kind not in "iu":
                raise TypeError(f"board words must be integers, not {data.dtype}")
            if data.size and not (_fits_32_bits(int(data.min())) and _fits_32_bits(int(data.max()))):
                raise ValueError("a word of the array does not fit 32 bits")
            words = np.ascontiguousarray(data.ravel().astype(np.int64) & 0xFFFFFFFF, dtype=np.uint32)
            self._transfer("PL_WriteMemBlock", words.ctypes.data, address, words.size)
            return words.size
        if isinstance(data, (bytes, bytearray, memoryview)):
            raw = memoryview(data).cast("B")
            if len(raw) % 4:
                raise ValueError(f"{len(raw)} bytes are no whole number of 32-bit words")
            count = len(raw) // 4
            buffer = (ctypes.c_uint32 * count).from_buffer_copy(raw)
        else:
            words = [_word(word) for word in data]
            count = len(words)
            buffer = (ctypes.c_uint32 * count).from_buffer_copy(struct.pack(f"={count}I", *words))
        self._transfer("PL_WriteMemBlock", buffer, address, count)
        return count

    def _transfer(self, call, buffer, address, count):
        check(call, getattr(self._lib, call)(self._descriptor(), buffer, address, count))
