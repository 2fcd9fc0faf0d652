"""The host I/O service through the binding against a real board host:
Core.run with input and environment, Core.serve_io as a context manager on
two cores at once, and the errors."""

import os

import pytest

import tk40912
from conftest import PROGRAM_SECONDS


def test_run_gives_the_program_its_input_and_returns_result_and_output(board, program):
    lines = b"first line\nsecond\n\nlast without end"
    result = board.core(0, -1).run(program("arm", "echo"), stdin=lines, timeout=PROGRAM_SECONDS)
    assert result == tk40912.RunResult(tk40912.Outcome.FINISHED, 4, lines)
    assert result.finished


@pytest.mark.parametrize("env, expected, code", [
    ({"GREETING": "good morning", "OTHER": "x"}, b"GREETING=good morning\n", 0),
    ({}, b"GREETING is not set\n", 1),
], ids=["given", "not given"])
def test_run_reads_the_given_environment_not_the_processs(board, program, monkeypatch, env, expected, code):
    monkeypatch.setenv("GREETING", "from the process")
    result = board.core(-1, -1).run(program("arm", "env", "central"), env=env, timeout=PROGRAM_SECONDS)
    assert (result.outcome, result.result, result.output) == (tk40912.Outcome.FINISHED, code, expected)


def test_run_of_a_program_that_does_not_finish_times_out(board, program):
    result = board.core(2, -1).run(program("arm", "forever"), timeout=0.5)
    assert (result.outcome, result.result) == (tk40912.Outcome.TIMEOUT, None)
    assert not result.finished


def test_run_of_a_faulting_program_raises_as_wait_does(board, program):
    with pytest.raises(tk40912.BoardFaultError) as raised:
        board.core(1, -1).run(program("arm", "unmapped"), timeout=PROGRAM_SECONDS)
    assert raised.value.address == 0x50000000
    assert raised.value.output == b""


def test_serve_io_serves_two_cores_at_once_with_files_in_their_directories(board, program, tmp_path):
    first, second = tmp_path / "first", tmp_path / "second"
    first.mkdir()
    second.mkdir()
    data = bytes((i * 7) % 256 for i in range(10007))
    (first / "in.bin").write_bytes(data)
    copier, echo = board.core(0, -1), board.core(3, -1)
    copier.load(program("arm", "copy"))
    echo.load(program("arm", "echo"))
    with open(tmp_path / "copy.out", "wb") as copy_out, open(tmp_path / "echo.out", "wb") as echo_out:
        with copier.serve_io(stdin=tk40912.DEVNULL, stdout=copy_out, cwd=first,
                             env={"COPY_FROM": "in.bin", "COPY_TO": os.fspath(second / "out.bin")}) as served, \
                echo.serve_io(stdin=b"one\ntwo\n", stdout=echo_out.fileno()):
            assert served.active
            assert copier.wait(PROGRAM_SECONDS) == 0
            assert echo.wait(PROGRAM_SECONDS) == 2
    assert (tmp_path / "copy.out").read_bytes() == f"copied 10007 bytes from in.bin to {second / 'out.bin'}\n".encode()
    assert (second / "out.bin").read_bytes() == data
    assert (tmp_path / "echo.out").read_bytes() == b"one\ntwo\n"


def test_serve_io_of_a_program_that_asks_nothing_runs_no_service(board, program):
    core = board.core(0, 2)
    core.load(program("vx", "return7"))
    with core.serve_io() as served:
        assert not served.active
        assert core.wait(PROGRAM_SECONDS) == 7


@pytest.mark.parametrize("arguments, error, text", [
    ({"cwd": "/nonexistent/dir"}, ValueError, "the directory '/nonexistent/dir' does not exist"),
    ({"stdout": 987}, tk40912.HostIoError, "the console descriptor 987 is not open"),
    ({"stdin": 1.5}, TypeError, "not float"),
    ({"env": {"A=B": "c"}}, ValueError, "holds '='"),
    ({"env": {"A": "b\0c"}}, ValueError, "the environment value of 'A' holds a NUL"),
], ids=["missing directory", "closed descriptor", "no stream", "bad name", "NUL in a value"])
def test_serve_io_refuses_what_it_cannot_serve(board, program, arguments, error, text):
    core = board.core(0, -1)
    core.load(program("arm", "hello"))
    with pytest.raises(error, match=text):
        core.serve_io(**arguments)


@pytest.mark.parametrize("arguments, error, text", [
    ({"cwd": "/nonexistent/dir"}, ValueError, "does not exist"),
    ({"env": {"A": "b\0c"}}, ValueError, "holds a NUL"),
    ({"stdin": 1.5}, TypeError, "not float"),
], ids=["missing directory", "NUL in a value", "no stream"])
def test_run_checks_its_arguments_before_the_program_starts(board, program, arguments, error, text):
    core = board.core(1, -1)
    with pytest.raises(error, match=text):
        core.run(program("arm", "hello"), timeout=PROGRAM_SECONDS, **arguments)
    assert core.status == 0  # nothing was loaded: no program runs unserved


def test_a_second_run_on_a_core_without_a_reset_says_why(board, program):
    core = board.core(2, -1)
    assert core.run(program("arm", "return7"), timeout=PROGRAM_SECONDS).result == 7
    with pytest.raises(tk40912.BoardError, match=r"core 2\.-1 still holds a program \(status 0x3\); reset the board"):
        core.run(program("arm", "return7"), timeout=PROGRAM_SECONDS)


def test_serve_io_needs_a_loaded_program(board):
    with pytest.raises(ValueError, match="a program loaded with Core.load"):
        board.core(0, -1).serve_io()


def test_run_hands_the_arguments_to_main_as_the_loader_does(board, program):
    args = ["one", "two words", ""]
    result = board.core(1, -1).run(program("arm", "args"), args=args, timeout=PROGRAM_SECONDS)
    expected = f"argc=4\nargv[0]={program('arm', 'args')}\nargv[1]=one\nargv[2]=two words\nargv[3]=\n".encode()
    assert (result.result, result.output) == (4, expected)
