"""Fixtures: a real tk40912sim process serving simulated boards, and the
board programs built with the project.

Where things are:
  TK40912_BUILD     a build tree: its board host, its examples and its library
                    (for runs against the build tree)
  TK40912_SIM       the board host (default: $TK40912_BUILD/sim/tk40912sim,
                    else tk40912sim on PATH)
  TK40912_EXAMPLES  the built example programs, arm/NAME-cluster.abs and
                    vx/NAME.abs (default: $TK40912_BUILD/examples)
  TK40912_LIBRARY   the library, when the package should not look it up
                    (default with TK40912_BUILD: its libload/libtk40912load.so)
  TK40912_IO_LIBRARY  the host I/O library likewise (default with
                    TK40912_BUILD: its hostio/libtk40912io.so)
The batch loader, whose fault lines the binding's are compared with, is
$TK40912_BUILD/run/tk40912run, else the one beside the board host or on PATH.
"""

import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

import tk40912

BOARDS = 2
FIRMWARE = (2, 5)
SERIAL = 0x5EED
# Bounds of the waits for the board host and for programs.
HOST_START_SECONDS = 20
HOST_STOP_SECONDS = 10
PROGRAM_SECONDS = 20


def _build_dir():
    build = os.environ.get("TK40912_BUILD")
    return Path(build).resolve() if build else None


def _board_host():
    path = os.environ.get("TK40912_SIM")
    if not path and _build_dir():
        path = str(_build_dir() / "sim" / "tk40912sim")
    path = path or shutil.which("tk40912sim")
    if not path or not Path(path).is_file():
        pytest.exit("no tk40912sim: set TK40912_SIM or TK40912_BUILD, or put it on PATH", returncode=2)
    return path


def _examples_dir():
    path = os.environ.get("TK40912_EXAMPLES")
    if not path and _build_dir():
        path = str(_build_dir() / "examples")
    if not path:
        pytest.exit("no example programs: set TK40912_EXAMPLES or TK40912_BUILD", returncode=2)
    return Path(path)


def _loader():
    candidates = []
    if _build_dir():
        candidates.append(_build_dir() / "run" / "tk40912run")
    candidates.append(Path(_board_host()).resolve().parent / "tk40912run")
    on_path = shutil.which("tk40912run")
    candidates += [Path(on_path)] if on_path else []
    return next((path for path in candidates if path.is_file()), None)


def pytest_configure(config):
    build = _build_dir()
    if build and not os.environ.get(tk40912.LIBRARY_ENV):
        os.environ[tk40912.LIBRARY_ENV] = str(build / "libload" / "libtk40912load.so")
    if build and not os.environ.get(tk40912.IO_LIBRARY_ENV):
        os.environ[tk40912.IO_LIBRARY_ENV] = str(build / "hostio" / "libtk40912io.so")


@pytest.fixture(scope="session")
def board_host(tmp_path_factory):
    """A tk40912sim --serve process with BOARDS boards; clients find it through
    TK40912_DEVICE_DIR, which is set for the whole session."""
    work = tmp_path_factory.mktemp("board-host")
    devices, ready = work / "devices", work / "ready"
    command = [_board_host(), "--serve", f"--device-dir={devices}", f"--ready-file={ready}",
               f"--boards={BOARDS}", "--firmware={}.{}".format(*FIRMWARE), f"--serial={SERIAL:#x}"]
    with open(work / "host.err", "wb") as errors:
        host = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=errors)
    deadline = time.monotonic() + HOST_START_SECONDS
    while not ready.exists():
        if host.poll() is not None or time.monotonic() > deadline:
            host.kill()
            host.wait(HOST_STOP_SECONDS)
            pytest.exit(f"tk40912sim did not get ready: {(work / 'host.err').read_text()}", returncode=2)
        time.sleep(0.01)
    previous = os.environ.get("TK40912_DEVICE_DIR")
    os.environ["TK40912_DEVICE_DIR"] = str(devices)
    yield host
    if previous is None:
        del os.environ["TK40912_DEVICE_DIR"]
    else:
        os.environ["TK40912_DEVICE_DIR"] = previous
    host.send_signal(signal.SIGTERM)
    try:
        host.wait(HOST_STOP_SECONDS)
    except subprocess.TimeoutExpired:
        host.kill()
        host.wait(HOST_STOP_SECONDS)


@pytest.fixture
def board(board_host):
    """Board 0, reset (every core stopped, status words 0), closed afterwards."""
    with tk40912.Board(0) as opened:
        opened.reset()
        yield opened


@pytest.fixture(scope="session")
def program():
    """The path of a built example program: program("arm", "return7") is the
    cluster ARM core's build (program("arm", "return7", "central") the
    central core's), program("vx", "return7") the VX one."""
    examples = _examples_dir()

    def find(kind, name, arm_core="cluster"):
        path = examples / kind / (f"{name}-{arm_core}.abs" if kind == "arm" else f"{name}.abs")
        if not path.is_file():
            pytest.fail(f"{path} is not built (build the targets tk_examples_arm and tk_examples_vx)")
        return path

    return find


@pytest.fixture(scope="session")
def loader():
    """The batch loader's path."""
    path = _loader()
    if path is None:
        pytest.fail("no tk40912run: set TK40912_BUILD or put it on PATH")
    return path


@pytest.fixture(scope="session")
def board_map_header():
    """The text of tk40912/board_map.h: the source tree's, else the one the
    board SDK installs beside the board host; skips where neither is."""
    candidates = [Path(__file__).resolve().parents[2] / "board" / "include" / "tk40912" / "board_map.h",
                  Path(_board_host()).resolve().parents[1] / "share" / "tk40912" / "sdk" / "include" / "tk40912"
                  / "board_map.h"]
    for path in candidates:
        if path.is_file():
            return path.read_text()
    pytest.skip("no tk40912/board_map.h (neither a source tree nor an installed board SDK)")
