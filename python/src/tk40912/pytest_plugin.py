"""pytest plugin: a suite of board programs on one board per worker.

Registered as the ``pytest11`` entry point ``tk40912`` (or load it with
``-p tk40912.pytest_plugin``). Options:

  --tk-sim=N          start a board host with N boards for the session, in a
                      private device directory, and stop it at the end
  --tk-device-dir=DIR the board host's device directory (default
                      $TK40912_DEVICE_DIR, or the library's default)
  --tk-boards=LIST    the boards the suite may use: "0,1,2,3" or "0-3"
                      (default $TK40912_BOARDS, else all of --tk-sim's, else 0)

With pytest-xdist, worker gwK owns the K-th board of the list and holds it
with the board lock for the session; more workers than boards is refused at
the start. Fixtures:

  tk_board   the tk40912.Board this worker owns
  tk_run     tk_run(program, core="0.-1", args=[...], stdin=b"", env=None,
             timeout=60) -> tk40912.RunResult; a fault fails the test with
             the fault line and the console output
  tk_launch  tk_launch({"-1.-1": central, "0-3.-1": worker}, ...) ->
             tk40912.JobResult (Board.launch)
  tk_start   tk_start(program, core="0.-1", args=[...]) -> a RunningProgram
             whose console is matched with expect(pattern, timeout)
"""

from __future__ import annotations

import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import pytest

from . import _arguments, _lock
from ._board import Board
from ._errors import BoardFaultError
from ._io import DEVNULL, HostIo, Outcome, RunResult

_HOST_START_SECONDS = 20
_HOST_STOP_SECONDS = 10


def pytest_addoption(parser):
    group = parser.getgroup("tk40912", "TK409.12 boards")
    group.addoption("--tk-sim", type=int, default=None, metavar="N",
                    help="start a board host with N boards for the session")
    group.addoption("--tk-device-dir", default=None, metavar="DIR", help="the board host's device directory")
    group.addoption("--tk-boards", default=None, metavar="LIST",
                    help="the boards the suite may use: 0,1,2,3 or 0-3 (default $TK40912_BOARDS)")


def parse_board_list(text):
    """"0,2,5" or "0-3" or "0-1,4" -> the board numbers, in order."""
    boards = []
    for item in text.split(","):
        item = item.strip()
        low, dash, high = item.partition("-")
        if not low.isdigit() or (dash and not high.isdigit()):
            raise ValueError(f"'{item}' is no board number or range in the board list '{text}'")
        first, last = int(low), int(high) if dash else int(low)
        if first > last:
            raise ValueError(f"the range '{item}' of the board list '{text}' runs backwards")
        for number in range(first, last + 1):
            if number in boards:
                raise ValueError(f"board {number} is named twice in the board list '{text}'")
            boards.append(number)
    return boards


def _workers(config):
    """How many xdist workers the session has (0 without xdist)."""
    count = getattr(config.option, "numprocesses", None)
    return count if isinstance(count, int) else 0


def _board_host_program():
    return os.environ.get("TK40912_SIM") or shutil.which("tk40912sim") or "tk40912sim"


class _BoardHost:
    """tk40912sim --serve with `boards` boards in a private device directory."""

    def __init__(self, boards):
        self.work = Path(tempfile.mkdtemp(prefix="tk40912-suite-"))
        self.devices = self.work / "devices"
        ready = self.work / "ready"
        command = [_board_host_program(), "--serve", f"--device-dir={self.devices}", f"--ready-file={ready}",
                   f"--boards={boards}"]
        with open(self.work / "host.err", "wb") as errors:
            try:
                self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=errors)
            except OSError as error:
                raise pytest.UsageError(f"--tk-sim: cannot start {command[0]}: {error}") from None
        deadline = time.monotonic() + _HOST_START_SECONDS
        while not ready.exists():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise pytest.UsageError(f"--tk-sim: the board host did not get ready: "
                                        f"{(self.work / 'host.err').read_text(errors='replace')}")
            time.sleep(0.01)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(_HOST_STOP_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(_HOST_STOP_SECONDS)
        shutil.rmtree(self.work, ignore_errors=True)


def pytest_configure(config):
    worker = getattr(config, "workerinput", None)
    option = config.option
    if worker is None:
        # The controller (or a session without xdist) chooses the board host
        # and the boards; workers inherit them through the environment.
        config._tk_host = None
        if option.tk_sim is not None:
            if option.tk_sim < 1:
                raise pytest.UsageError("--tk-sim needs at least one board")
            config._tk_host = _BoardHost(option.tk_sim)
            os.environ["TK40912_DEVICE_DIR"] = str(config._tk_host.devices)
        elif option.tk_device_dir:
            os.environ["TK40912_DEVICE_DIR"] = option.tk_device_dir
        text = option.tk_boards or os.environ.get(_lock.BOARDS_ENV)
        if not text and option.tk_sim is not None:
            text = f"0-{option.tk_sim - 1}"
        try:
            boards = parse_board_list(text or str(_lock.default_board()))
        except ValueError as error:
            raise pytest.UsageError(str(error)) from None
        if option.tk_sim is not None and max(boards) >= option.tk_sim:
            raise pytest.UsageError(f"board {max(boards)} of the board list is not among --tk-sim's {option.tk_sim}")
        workers = _workers(config)
        if workers > len(boards):
            raise pytest.UsageError(f"{workers} workers but {len(boards)} board(s) ({','.join(map(str, boards))}): "
                                    f"each worker needs a board of its own; use -n {len(boards)} or more boards")
        os.environ[_lock.BOARDS_ENV] = ",".join(map(str, boards))


def pytest_unconfigure(config):
    host = getattr(config, "_tk_host", None)
    if host is not None:
        host.stop()
        config._tk_host = None


@pytest.fixture(scope="session")
def tk_board(request):
    """The board this worker owns, held with the board lock for the session."""
    boards = parse_board_list(os.environ.get(_lock.BOARDS_ENV, "0"))
    worker = os.environ.get("PYTEST_XDIST_WORKER", "gw0")
    index = int(worker[2:]) if worker.startswith("gw") and worker[2:].isdigit() else 0
    if index >= len(boards):
        pytest.exit(f"worker {worker} has no board of its own among {boards}", returncode=4)
    board = Board(boards[index], lock="wait")
    os.environ[_lock.BOARD_ENV] = str(board.number)
    yield board
    board.close()


def _core_of(text):
    cluster, dot, core = text.partition(".")
    try:
        return int(cluster), int(core)
    except ValueError:
        raise ValueError(f"a core is CLUSTER.CORE, as 0.-1, not {text!r}") from None


def _fault_text(error):
    output = getattr(error, "output", b"") or b""
    text = str(error)
    if output:
        text += "\n--- the program's console ---\n" + output.decode(errors="replace")
    return text


@pytest.fixture
def tk_run(tk_board):
    """Runs a program on a core of this worker's board (reset first)."""

    def run(program, core="0.-1", args=None, stdin=b"", env=None, timeout=60, cwd=None):
        cluster, number = _core_of(core)
        tk_board.reset()
        target = tk_board.core(cluster, number)
        try:
            return target.run(program, stdin=stdin, env=env, cwd=cwd, timeout=timeout, args=args)
        except BoardFaultError as error:
            pytest.fail(_fault_text(error), pytrace=False)
        finally:
            target.close()

    return run


@pytest.fixture
def tk_launch(tk_board):
    """Runs a job of many cores on this worker's board (Board.launch)."""

    def launch(programs, args=None, stdin=b"", env=None, timeout=60, cwd=None):
        try:
            return tk_board.launch(programs, args=args, stdin=stdin, env=env, cwd=cwd, timeout=timeout)
        except BoardFaultError as error:
            pytest.fail(_fault_text(error), pytrace=False)

    return launch


class RunningProgram:
    """A program running on a core, its console read as it comes:
    ``expect(pattern, timeout)`` waits for the next match, ``send(text)``
    writes its standard input, ``wait(timeout)`` its result."""

    def __init__(self, board, program, core, args, env, cwd):
        cluster, number = _core_of(core)
        self._core = board.core(cluster, number)
        self._console_read, console_write = os.pipe()
        input_read, self._input = os.pipe()
        self._service = None
        self._text = ""
        self._seen = 0
        self._changed = threading.Condition()
        self._closed = False
        try:
            board.reset()
            if args is not None:
                self._core.write(_arguments.ARGUMENTS_AREA, _arguments.encode_arguments(program, list(args)))
            self._core.load(program)
            self._service = HostIo(self._core, stdin=input_read, stdout=console_write, stderr=DEVNULL, env=env,
                                   cwd=cwd)
        finally:
            os.close(console_write)
            os.close(input_read)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while True:
            chunk = os.read(self._console_read, 4096)
            with self._changed:
                if not chunk:
                    self._closed = True
                    self._changed.notify_all()
                    return
                self._text += chunk.decode(errors="replace")
                self._changed.notify_all()

    @property
    def output(self):
        """The console so far."""
        with self._changed:
            return self._text

    def expect(self, pattern, timeout=10):
        """Waits for ``pattern`` (a regular expression) in the console after
        the last match; returns the match. A fault or the time-out fails the
        test with the console so far."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                found = regex.search(self._text, self._seen)
                if found:
                    self._seen = found.end()
                    return found
                fault = self._core.fault
                if fault is not None:
                    pytest.fail(f"core {self._core.cluster}.{self._core.core} stopped: {fault}\n"
                                f"--- the program's console ---\n{self._text}", pytrace=False)
                left = deadline - time.monotonic()
                if left <= 0 or self._closed:
                    pytest.fail(f"{pattern!r} did not come within {timeout} s\n--- the program's console ---\n"
                                f"{self._text}", pytrace=False)
                self._changed.wait(min(left, 0.05))

    def send(self, text):
        """Writes ``text`` (str or bytes) to the program's standard input."""
        data = text.encode() if isinstance(text, str) else bytes(text)
        os.write(self._input, data)

    def wait(self, timeout=60):
        """The program's result once it has finished (a fault fails the test)."""
        try:
            return self._core.wait(timeout)
        except BoardFaultError as error:
            error.output = self.output.encode()
            pytest.fail(_fault_text(error), pytrace=False)

    def close(self):
        """Stops serving the program and lets its core go; twice does nothing."""
        if self._service is not None:
            self._service.stop()
            self._service = None
        if self._input is not None:
            os.close(self._input)
            self._input = None
        if self._console_read is not None:
            self._reader.join(10)
            os.close(self._console_read)
            self._console_read = None
            self._core.close()


@pytest.fixture
def tk_start(tk_board):
    """Starts a program whose console the test reads as it comes."""
    started = []

    def start(program, core="0.-1", args=None, env=None, cwd=None):
        running = RunningProgram(tk_board, program, core, args, env, cwd)
        started.append(running)
        return running

    yield start
    for running in started:
        running.close()


__all__ = ["RunningProgram", "RunResult", "Outcome", "parse_board_list"]
