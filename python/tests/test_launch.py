"""Board.launch: a job of many cores through the binding against a real board
host, the places it reads, the arguments block, and its refusals."""

import pytest

import tk40912
from conftest import PROGRAM_SECONDS


@pytest.mark.parametrize("text, cores", [
    ("-1.-1", [(-1, -1)]),
    ("0-3.-1", [(0, -1), (1, -1), (2, -1), (3, -1)]),
    ("0.0-3", [(0, 0), (0, 1), (0, 2), (0, 3)]),
    ("1.-1,2.-1", [(1, -1), (2, -1)]),
    ("3.2,0.-1", [(3, 2), (0, -1)]),
])
def test_places_name_their_cores_in_order(text, cores):
    assert tk40912.parse_places(text) == cores


@pytest.mark.parametrize("text, reason", [
    ("4.-1", "in '4.-1': '4' is not -1 or 0..3"),
    ("-1.0", "'-1.0' does not exist: the central part has only its ARM core (-1.-1)"),
    ("3-1.-1", "in '3-1.-1': the range '3-1' runs backwards"),
    ("0.-1,0-1.-1", "core 0.-1 is named twice in '0.-1,0-1.-1'"),
    ("0", "'0' is no place (cluster.core, as 0.-1 or 0-3.0-3)"),
])
def test_places_that_do_not_exist_are_refused_with_the_reason(text, reason):
    with pytest.raises(ValueError) as raised:
        tk40912.parse_places(text)
    assert str(raised.value) == reason


def test_a_job_runs_on_the_central_core_the_cluster_cores_and_vx_cores(board, program):
    job = board.launch({"-1.-1": program("arm", "return7", "central"), "0-3.-1": program("arm", "cluster_id"),
                        "2.0-3": program("vx", "hello")}, timeout=PROGRAM_SECONDS)
    assert job.finished
    assert [run.place for run in job.cores] == ["-1.-1", "0.-1", "1.-1", "2.-1", "3.-1", "2.0", "2.1", "2.2", "2.3"]
    assert job["-1.-1"].result == 7
    assert [job[f"{c}.-1"].result for c in range(4)] == [105, 205, 305, 405]
    assert all(job[f"2.{k}"].output == b"hello from VX\n" for k in range(4))


def test_every_arm_program_gets_the_arguments(board, program):
    job = board.launch({"0-1.-1": program("arm", "args")}, args=["one", "two words"], timeout=PROGRAM_SECONDS)
    for place in ("0.-1", "1.-1"):
        run = job[place]
        assert run.result == 3
        assert run.output == (f"argc=3\nargv[0]={program('arm', 'args')}\nargv[1]=one\nargv[2]=two words\n").encode()


def test_a_fault_on_one_core_raises_with_its_output_and_stops_the_others(board, program):
    with pytest.raises(tk40912.BoardFaultError) as raised:
        board.launch({"0.-1": program("arm", "unmapped"), "1-2.-1": program("arm", "forever")},
                     timeout=PROGRAM_SECONDS)
    assert (raised.value.cluster, raised.value.core, raised.value.address) == (0, -1, 0x50000000)
    assert board.core(1, -1).status == 0  # stopped by the job's reset


def test_cores_still_running_at_the_time_out_are_told_so(board, program):
    job = board.launch({"0.-1": program("arm", "return7"), "3.-1": program("arm", "forever")}, timeout=0.5)
    assert not job.finished
    assert (job["0.-1"].outcome, job["0.-1"].result) == (tk40912.Outcome.FINISHED, 7)
    assert (job["3.-1"].outcome, job["3.-1"].result) == (tk40912.Outcome.TIMEOUT, None)


@pytest.mark.parametrize("places, kind, reason", [
    ("0.-1", ("vx", "return7"), "a cluster's ARM core (0.-1) cannot run a VX program (e_machine 0xFA32)"),
    ("1.3", ("arm", "return7"), "a VX core (1.3) cannot run an ARM program (e_machine 40)"),
])
def test_a_program_for_another_kind_of_core_is_refused_before_the_board_is_touched(board, program, places, kind,
                                                                                  reason):
    running = board.core(2, -1)
    running.load(program("arm", "forever"))
    with pytest.raises(ValueError) as raised:
        board.launch({places: program(*kind)})
    assert str(raised.value) == reason
    assert running.status == 1  # no reset: the other program still runs
