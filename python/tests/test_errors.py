"""Failed calls raise the exception of their code; the library lookup and
the process-wide link choice, each in a Python process of its own."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

import tk40912
from conftest import BOARDS

Code = tk40912.Code
SUBPROCESS_SECONDS = 60


def open_board(number):
    with tk40912.Board(number):
        pass


# (what to do with a reset board 0 and the program finder, class, code)
FAILURES = {
    "board number past the last board": (lambda board, program: open_board(BOARDS), tk40912.BoardError, Code.PL_ERROR),
    "board number 100": (lambda board, program: open_board(100), tk40912.BoardError, Code.PL_ERROR),
    "VX core 4": (lambda board, program: board.core(0, 4), tk40912.BoardError, Code.PL_ERROR),
    "cluster -2": (lambda board, program: board.core(-2, -1), tk40912.BoardError, Code.PL_ERROR),
    "ARM byte address not a multiple of 4": (
        lambda board, program: board.core(0, -1).read(2, 1), tk40912.BoardRangeError, Code.PL_RANGE_ERROR),
    "write over the exchange blocks": (
        lambda board, program: board.core(-1, -1).write(0x60060000, [0]), tk40912.BoardRangeError,
        Code.PL_RANGE_ERROR),
    "VX word address past its local memory": (
        lambda board, program: board.core(0, 0).read(0x20000, 1), tk40912.BoardRangeError, Code.PL_RANGE_ERROR),
    "block straddling cluster offset 0x300000": (
        lambda board, program: board.core(0, -1).read(0x2FFFF0, 8), tk40912.BoardRangeError, Code.PL_RANGE_ERROR),
    "register of a VX core": (lambda board, program: board.core(0, 0).read_register(0x84000), tk40912.BoardError,
                              Code.PL_ERROR),
    "register below the window": (
        lambda board, program: board.core(0, -1).read_register(0x7FFFC), tk40912.BoardRangeError,
        Code.PL_RANGE_ERROR),
    "result before any program": (lambda board, program: board.core(1, -1).result, tk40912.BoardError,
                                  Code.PL_ERROR),
    "missing program file": (lambda board, program: board.core(1, -1).load("/nonexistent/program.abs"),
                             tk40912.BoardFileError, Code.PL_FILE_ERROR),
    "image that is no ELF file": (lambda board, program: board.core(1, -1).load(b"not an ELF file at all"),
                                  tk40912.BoardFileError, Code.PL_FILE_ERROR),
    "ARM program on a VX core": (lambda board, program: board.core(1, 0).load(program("arm", "return7")),
                                 tk40912.BoardError, Code.PL_ERROR),
}


@pytest.mark.parametrize("action, error, code", FAILURES.values(), ids=FAILURES.keys())
def test_failed_call_raises_its_code(board, program, action, error, code):
    with pytest.raises(error) as raised:
        action(board, program)
    assert type(raised.value) is error
    assert raised.value.code == code
    assert raised.value.code.name in str(raised.value)


def test_load_on_a_busy_core_is_refused(board, program):
    core = board.core(2, 1)
    core.load(program("vx", "forever"))
    with pytest.raises(tk40912.BoardError) as raised:
        core.load(program("vx", "return7"))
    assert raised.value.code == Code.PL_ERROR
    assert raised.value.call == "PL_LoadProgramFile"


@pytest.mark.parametrize("make_name", [str, Path], ids=["str", "path"])
@pytest.mark.parametrize("check_ranges", [True, False], ids=["checked", "unchecked"])
def test_program_name_with_a_zero_byte_is_refused_before_anything_loads(board, program, make_name, check_ranges):
    # The name up to the zero byte is a real program: cut there, it would load.
    core = board.core(1, -1)
    name = str(program("arm", "return7")) + "\0junk"
    with pytest.raises(ValueError, match="embedded null byte"):
        core.load(make_name(name), check_ranges=check_ranges)
    assert core.status == 0, "nothing was loaded"


@pytest.mark.parametrize("mac", ["1A-2B-3C-4D-5E", "1A-2B-3C-4D-5E-6G", "1A:2B-3C:4D-5E:6F", b"\x01\x02\x03"])
def test_malformed_mac_address_is_refused(mac):
    with pytest.raises(ValueError):
        tk40912.parse_mac(mac)


@pytest.mark.parametrize("mac", ["1A-2B-3C-4D-5E-6F", "1a:2b:3c:4d:5e:6f", bytes.fromhex("1A2B3C4D5E6F")])
def test_mac_address_forms(mac):
    assert tk40912.parse_mac(mac) == bytes.fromhex("1A2B3C4D5E6F")


def run_python(code, **changes):
    """Runs code in a fresh interpreter with this package and the environment
    changed as given (None removes a variable); its standard output."""
    env = dict(os.environ)
    for key, value in changes.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    env["PYTHONPATH"] = os.pathsep.join([str(Path(tk40912.__file__).parent.parent)] +
                                        ([env["PYTHONPATH"]] if env.get("PYTHONPATH") else []))
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          timeout=SUBPROCESS_SECONDS)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_board_count_is_not_supported_once_the_debug_link_is_chosen(board_host):
    out = run_python(
        "import tk40912\n"
        "try:\n"
        "    tk40912.Board.edcl('02-00-0A-00-00-01', '02-00-0A-1B-2C-3D')\n"  # no interface has this address
        "except tk40912.BoardError as error:\n"
        "    print(error.code.name)\n"
        "try:\n"
        "    tk40912.boards()\n"
        "except tk40912.NotSupportedError as error:\n"
        "    print(error.code.name, int(error.code))\n")
    assert out.split("\n") == ["PL_ERROR", "PL_NOT_SUPPORTED -1", ""]


def test_missing_library_is_reported_when_first_needed():
    out = run_python(
        "import tk40912\n"
        "print('imported')\n"
        "try:\n"
        "    tk40912.boards()\n"
        "except tk40912.LibraryNotFoundError as error:\n"
        "    print(error)\n",
        TK40912_LIBRARY="/nonexistent/libtk40912load.so")
    assert out.startswith("imported\nTK40912_LIBRARY=/nonexistent/libtk40912load.so cannot be loaded")


def test_library_is_found_beside_the_installed_programs(tmp_path):
    prefix = tmp_path / "prefix"
    (prefix / "bin").mkdir(parents=True)
    (prefix / "lib").mkdir()
    (prefix / "bin" / "tk40912run").write_text("#!/bin/sh\n")
    (prefix / "bin" / "tk40912run").chmod(0o755)
    (prefix / "lib" / "libtk40912load.so.1").symlink_to(Path(tk40912.library_path()).resolve())
    out = run_python("import tk40912; print(tk40912.library_path())",
                     TK40912_LIBRARY=None, PATH=f"{prefix / 'bin'}{os.pathsep}{os.environ['PATH']}")
    assert out.strip() == str(prefix / "lib" / "libtk40912load.so.1")
