"""Boards that jobs own through the binding: Board() takes its number from
TK40912_BOARD and its lock from TK40912_LOCK; a second holder fails naming
the first, or waits until the first lets go."""

import os
import threading

import pytest

import tk40912


def test_the_board_number_comes_from_the_environment(board_host, monkeypatch):
    monkeypatch.setenv("TK40912_BOARD", "1")
    with tk40912.Board() as board:
        assert board.number == 1
    monkeypatch.setenv("TK40912_BOARD", "one")
    with pytest.raises(ValueError, match="TK40912_BOARD=one is no board number"):
        tk40912.Board()


def test_a_second_holder_fails_naming_the_first_and_a_released_board_is_free(board_host):
    with tk40912.Board(1, lock="fail"):
        with pytest.raises(tk40912.BoardBusyError) as raised:
            tk40912.Board(1, lock="fail")
        assert raised.value.holder.startswith(f"process {os.getpid()} (")
        assert str(raised.value).startswith("board 1 is held by process")
        with tk40912.Board(0, lock="fail"):  # another board is free
            pass
    with tk40912.Board(1, lock="fail"):  # let go when the first closed
        pass


def test_a_waiting_holder_gets_the_board_when_the_first_lets_go(board_host, monkeypatch):
    monkeypatch.setenv("TK40912_LOCK", "wait")
    first = tk40912.Board(1)
    got = threading.Event()

    def second():
        with tk40912.Board(1):
            got.set()

    waiter = threading.Thread(target=second)
    waiter.start()
    assert not got.wait(0.3)
    first.close()
    assert got.wait(30)
    waiter.join(30)


def test_an_unknown_lock_mode_is_refused(board_host):
    with pytest.raises(ValueError, match="lock is one of wait, fail and none"):
        tk40912.Board(0, lock="maybe")
