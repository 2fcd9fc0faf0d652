"""The pytest plugin in an inner pytest session of its own: a board host
started for the session, one board per xdist worker, tk_run's results and
fault reports, a job through tk_launch, a console matched as it comes, and
the refusal of more workers than boards."""

import os
from pathlib import Path

import pytest
from conftest import _board_host

pytest_plugins = ["pytester"]


def _plugin():
    """-p for the plugin, unless the installed package's entry point loads it."""
    from importlib.metadata import entry_points
    if any(point.name == "tk40912" for point in entry_points(group="pytest11")):
        return []
    return ["-p", "tk40912.pytest_plugin"]

SUITE = '''
import os
import pytest

EXAMPLES = {examples!r}

@pytest.mark.parametrize("round", range(4))
def test_return7(tk_run, tk_board, round):
    result = tk_run(EXAMPLES + "/arm/return7-cluster.abs", core="0.-1")
    assert result.result == 7
    with open({record!r}, "a") as record:
        record.write(f"{{os.environ.get('PYTEST_XDIST_WORKER', 'none')}} {{tk_board.number}}\\n")
'''


@pytest.fixture
def inner(pytester, monkeypatch, program):
    """pytester with the built board host and examples for the inner session."""
    monkeypatch.setenv("TK40912_SIM", _board_host())
    monkeypatch.delenv("TK40912_BOARDS", raising=False)
    monkeypatch.delenv("TK40912_BOARD", raising=False)
    examples = Path(program("arm", "return7")).parents[1]
    return pytester, str(examples)


def test_each_worker_owns_a_board_of_the_session_s_board_host(inner, tmp_path):
    pytester, examples = inner
    record = tmp_path / "boards.txt"
    pytester.makepyfile(test_suite=SUITE.format(examples=examples, record=str(record)))
    result = pytester.runpytest_subprocess(*_plugin(), "-n", "2", "--tk-sim=2", "-q")
    result.assert_outcomes(passed=4)
    owners = {}
    for line in record.read_text().splitlines():
        worker, board = line.split()
        owners.setdefault(worker, set()).add(board)
    assert sorted(owners) == ["gw0", "gw1"]
    assert owners["gw0"] == {"0"} and owners["gw1"] == {"1"}


def test_more_workers_than_boards_is_refused_at_the_start(inner):
    pytester, examples = inner
    pytester.makepyfile(test_suite="def test_nothing():\n    pass\n")
    result = pytester.runpytest_subprocess(*_plugin(), "-n", "3", "--tk-sim=2")
    assert result.ret != 0
    result.stderr.fnmatch_lines(["*3 workers but 2 board(s) (0,1): each worker needs a board of its own*"])


def test_a_fault_fails_the_test_with_the_fault_line_and_the_console(inner):
    pytester, examples = inner
    pytester.makepyfile(test_suite=f'''
def test_unmapped(tk_run):
    tk_run({examples!r} + "/arm/unmapped-cluster.abs", core="2.-1")
''')
    result = pytester.runpytest_subprocess(*_plugin(), "--tk-sim=1")
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines(["*stopped: write to an unmapped address 0x50000000 at pc 0x* (main*unmapped.c:6)*"])


def test_a_console_is_matched_as_it_comes_and_a_job_runs(inner):
    pytester, examples = inner
    pytester.makepyfile(test_suite=f'''
EXAMPLES = {examples!r}

def test_echo(tk_start):
    echo = tk_start(EXAMPLES + "/arm/echo-cluster.abs", core="1.-1")
    echo.send("first line\\n")
    echo.expect(r"first line\\n", timeout=30)
    echo.send("second\\n")
    assert echo.expect(r"sec(ond)", timeout=30).group(1) == "ond"
    echo.close()

def test_job(tk_launch):
    job = tk_launch({{"0-1.-1": EXAMPLES + "/arm/return7-cluster.abs", "-1.-1": EXAMPLES + "/arm/return7-central.abs"}})
    assert [run.result for run in job.cores] == [7, 7, 7]

def test_args(tk_run):
    result = tk_run(EXAMPLES + "/arm/args-cluster.abs", args=["x", "y"])
    assert result.result == 3 and b"argv[2]=y" in result.output
''')
    result = pytester.runpytest_subprocess(*_plugin(), "--tk-sim=1")
    result.assert_outcomes(passed=3)
