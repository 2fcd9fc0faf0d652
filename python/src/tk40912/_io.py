"""The host I/O service of a core over libtk40912io: a program's console
output, standard input, files and environment served from the host, and a
program run to its end with them."""

import ctypes
import dataclasses
import enum
import os
import sys
import tempfile

from . import _arguments
from ._errors import BoardFaultError, BoardTimeoutError, HostIoError
from ._library import IoOptions, io_library

# IO_ codes of tk40912io.h that the binding tells apart.
_IO_OK = 0
_IO_NO_EXCHANGE = 3
# IO_Options' descriptor that gives no stream.
_IO_NONE = -1

DEVNULL = _IO_NONE
"""For :meth:`Core.serve_io` and :meth:`Core.run`: no stream (an input at
its end, an output that is dropped)."""


class Outcome(enum.Enum):
    """How :meth:`Core.run` ended."""

    FINISHED = "finished"
    TIMEOUT = "timeout"


@dataclasses.dataclass(frozen=True)
class RunResult:
    """What :meth:`Core.run` gives: the outcome, the program's return value
    (``None`` after a time-out) and what it printed on its console."""

    outcome: Outcome
    result: object
    output: bytes

    @property
    def finished(self):
        return self.outcome is Outcome.FINISHED


def _descriptor(stream, default, keep):
    """A descriptor for an ``IO_Options`` field: ``None`` is ``default`` (the
    process's own), :data:`DEVNULL` none, an ``int`` itself, an object with
    ``fileno()`` its descriptor, and ``bytes`` (an input) a file holding
    them, which ``keep`` holds until the service has its copy."""
    if stream is None:
        return default
    if isinstance(stream, int):
        return stream
    if isinstance(stream, (bytes, bytearray, memoryview)):
        held = tempfile.TemporaryFile()
        held.write(bytes(stream))
        held.seek(0)
        keep.append(held)
        return held.fileno()
    if hasattr(stream, "fileno"):
        if hasattr(stream, "flush"):
            stream.flush()  # what Python buffered comes before the program's output
        return stream.fileno()
    raise TypeError(f"a stream is None, DEVNULL, a descriptor, bytes or a file object, not {type(stream).__name__}")


def _standard(name, fd):
    """The process's own stream ``name`` (sys.stdout ...), flushed, or ``fd``."""
    stream = getattr(sys, name, None)
    try:
        if stream is not None:
            stream.flush()
            return stream.fileno()
    except (AttributeError, OSError, ValueError):
        pass  # replaced by an object without a descriptor
    return fd


def check_arguments(stdin=None, stdout=None, stderr=None, env=None, cwd=None):
    """Refuses what a service could not take, before anything is loaded: a
    program started with a bad argument would run unserved. ``ValueError``
    or ``TypeError`` with the reason."""
    for stream in (stdin, stdout, stderr):
        if not (stream is None or isinstance(stream, (int, bytes, bytearray, memoryview)) or hasattr(stream, "fileno")):
            raise TypeError(f"a stream is None, DEVNULL, a descriptor, bytes or a file object, "
                            f"not {type(stream).__name__}")
    for name, stream in (("stdout", stdout), ("stderr", stderr)):
        if isinstance(stream, (bytes, bytearray, memoryview)):
            raise TypeError(f"{name} is an output: a descriptor or a file object, not bytes")
    if cwd is not None and not os.path.isdir(cwd):
        raise ValueError(f"the directory {os.fsdecode(cwd)!r} does not exist")
    if env is not None:
        for name, value in env.items():
            encoded_name, encoded_value = os.fsencode(name), os.fsencode(value)
            if not encoded_name or b"=" in encoded_name or b"\0" in encoded_name:
                raise ValueError(f"the environment name {name!r} is empty or holds '=' or a NUL")
            # The library takes C strings: a NUL would cut the value short.
            if b"\0" in encoded_value:
                raise ValueError(f"the environment value of {name!r} holds a NUL")


class HostIo:
    """The running host I/O service of one core (:meth:`Core.serve_io`); a
    context manager that stops it. ``active`` is false for a program that
    asks the host nothing (it has no exchange areas): nothing runs then."""

    def __init__(self, core, stdin=None, stdout=None, stderr=None, env=None, cwd=None):
        self._lib = io_library()
        self._handle = None
        check_arguments(stdin, stdout, stderr, env, cwd)
        keep = []
        try:
            program = core._program
            if program is None:
                raise ValueError("serve_io needs a program loaded with Core.load")
            if isinstance(program, bytes):  # an image: the service reads its sections from a file
                image = tempfile.NamedTemporaryFile(suffix=".abs")
                image.write(program)
                image.flush()
                keep.append(image)
                program = image.name
            options = IoOptions()
            options.input = _descriptor(stdin, _standard("stdin", 0), keep)
            options.console = _descriptor(stdout, _standard("stdout", 1), keep)
            options.errors = _descriptor(stderr, _standard("stderr", 2), keep)
            # IO_Options takes 0 for "the default"; the standard input's own
            # descriptor is that default, and 0 is no console or error stream.
            for field in ("console", "errors"):
                if getattr(options, field) == 0:
                    raise ValueError(f"descriptor 0 cannot be the {field} stream")
            if cwd is not None:
                options.directory = os.fsencode(cwd)
            if env is not None:
                entries = [os.fsencode(name) + b"=" + os.fsencode(value) for name, value in env.items()]
                array = (ctypes.c_char_p * (len(entries) + 1))(*entries, None)
                options.environment = ctypes.cast(array, ctypes.POINTER(ctypes.c_char_p))
            handle = ctypes.c_void_p()
            code = self._lib.IO_StartService(core._descriptor(), os.fsencode(program), ctypes.byref(options),
                                             ctypes.byref(handle))
        finally:
            for held in keep:  # the service has its own copies now
                held.close()
        if code == _IO_NO_EXCHANGE:
            return
        if code != _IO_OK:
            raise HostIoError("IO_StartService", code, self._lib.IO_LastError().decode(errors="replace"))
        self._handle = handle

    @property
    def active(self):
        return self._handle is not None

    def stop(self):
        """Stops the service: answers what the program asked, gives up a wait
        for input or a command and closes the files the program left open.
        Raises :class:`HostIoError` when an error had ended it early (its
        message went to the error stream). Stopping twice does nothing."""
        handle, self._handle = self._handle, None
        if handle is None:
            return
        code = self._lib.IO_StopService(handle)
        if code != _IO_OK:
            raise HostIoError("IO_StopService", code, self._lib.IO_LastError().decode(errors="replace"))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def __del__(self):
        if self._handle is not None:
            self._lib.IO_StopService(self._handle)


def run(core, program, stdin=b"", env=None, cwd=None, timeout=None, stderr=None, args=None):
    """Loads ``program``, serves it until it has finished and returns a
    :class:`RunResult` (see :meth:`Core.run`)."""
    check_arguments(stdin, None, stderr, env, cwd)
    words = None
    if args is not None:
        if core.core >= 0:
            raise ValueError("a VX program takes no arguments")
        if not isinstance(program, (str, os.PathLike)):
            raise TypeError("arguments go with a program file, whose name is argv[0]")
        words = _arguments.encode_arguments(program, [os.fsdecode(word) for word in args])
    if words is not None:
        core.write(_arguments.ARGUMENTS_AREA, words)  # before the load, which starts the core
    core.load(program)
    with tempfile.TemporaryFile() as console:
        try:
            with HostIo(core, stdin=stdin if stdin is not None else DEVNULL, stdout=console, stderr=stderr, env=env,
                        cwd=cwd):
                try:
                    result = core.wait(timeout)
                    outcome = Outcome.FINISHED
                except BoardTimeoutError:
                    result, outcome = None, Outcome.TIMEOUT
        except BoardFaultError as fault:
            console.seek(0)
            fault.output = console.read()
            raise
        console.seek(0)
        return RunResult(outcome, result, console.read())
