"""A job's hold on one board of a board host, as tk40912run --lock takes it:
the file ``board<N>.lock`` in the board host's device directory, locked with
flock(2), so that the system drops the hold when its holder dies. The holder
writes its process id and name into the file, which a second taker names."""

from __future__ import annotations

import fcntl
import os
from pathlib import Path

BOARD_ENV = "TK40912_BOARD"
BOARDS_ENV = "TK40912_BOARDS"
LOCK_ENV = "TK40912_LOCK"
DEVICE_DIR_ENV = "TK40912_DEVICE_DIR"
LOCK_MODES = ("wait", "fail", "none")


class BoardBusyError(Exception):
    """The board is held by another job (``Board(lock="fail")``); ``holder``
    names it, as ``"process 1234 (tk40912run)"``."""

    def __init__(self, number, holder):
        super().__init__(f"board {number} is held by {holder}")
        self.number = number
        self.holder = holder


def device_directory():
    """The board host's device directory, as the library finds it."""
    given = os.environ.get(DEVICE_DIR_ENV)
    if given:
        return Path(given)
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    if runtime and os.path.isabs(runtime):
        return Path(runtime) / "tk40912"
    user = Path(f"/run/user/{os.geteuid()}")
    if user.is_dir():
        return user / "tk40912"
    return Path.home() / ".tk40912"


def default_board():
    """``$TK40912_BOARD`` as a board number, else 0."""
    text = os.environ.get(BOARD_ENV, "")
    if not text:
        return 0
    if not text.isdigit():
        raise ValueError(f"{BOARD_ENV}={text} is no board number")
    return int(text)


def default_lock():
    """``$TK40912_LOCK``: "wait", "fail" or "none" (also when unset)."""
    text = os.environ.get(LOCK_ENV, "") or "none"
    if text not in LOCK_MODES:
        raise ValueError(f"{LOCK_ENV}={text} is none of wait, fail and none")
    return text


def _holder(fd):
    words = os.pread(fd, 256, 0).decode(errors="replace").split("\n", 1)[0]
    pid, space, name = words.partition(" ")
    return f"process {pid} ({name})" if space and pid else "another process"


class BoardLock:
    """Holds board ``number`` until :meth:`release` (or the process ends)."""

    def __init__(self, number, mode="wait"):
        if mode not in ("wait", "fail"):
            raise ValueError(f"a lock waits or fails, not {mode!r}")
        path = device_directory() / f"board{number}.lock"
        self._fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC | os.O_NOFOLLOW, 0o600)
        try:
            try:
                fcntl.flock(self._fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                if mode == "fail":
                    raise BoardBusyError(number, _holder(self._fd)) from None
                fcntl.flock(self._fd, fcntl.LOCK_EX)
            words = f"{os.getpid()} {Path('/proc/self/comm').read_text().strip() or 'python3'}\n".encode()
            os.ftruncate(self._fd, 0)
            os.pwrite(self._fd, words, 0)
        except BaseException:
            os.close(self._fd)
            self._fd = None
            raise

    def release(self):
        """Lets the board go; twice does nothing."""
        fd, self._fd = self._fd, None
        if fd is not None:
            os.close(fd)

    def __del__(self):
        self.release()
