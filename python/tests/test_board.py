"""The binding against a real board host: boards, board information, opening
and closing, memory, registers, programs and the barrier."""

import sys

import pytest

try:
    import numpy as np
except ImportError:  # numpy is optional: its cases are skipped without it
    np = None

import tk40912
from conftest import BOARDS, FIRMWARE, PROGRAM_SECONDS, SERIAL


# Words with every nibble value, both halves and the sign bits.
WORDS = [0x11223344, 0x89ABCDEF, 0x00000000, 0xFFFFFFFF, 0x80000001, 0x7F7F7F7F, 0x0F0F0F0F, 0xDEADBEEF]
WORD_BYTES = b"".join(word.to_bytes(4, sys.byteorder) for word in WORDS)

# (cluster, core, address): the central ARM core and a cluster's ARM core at
# byte addresses, a VX core at a word address, each in its own local memory.
MEMORY = [(-1, -1, 0x1C000), (1, -1, 0x20000), (2, 3, 0x1000)]

needs_numpy = pytest.mark.skipif(np is None, reason="numpy is not installed")


def numpy_case(make, *rest, id=None):
    """A parameter set whose first value is a numpy array made by make(np),
    skipped when numpy is not installed."""
    return pytest.param(make(np) if np is not None else None, *rest, id=id, marks=needs_numpy)


def as_words(read):
    """The words of a read: a numpy uint32 array with numpy, bytes in the
    host's byte order without it."""
    if np is not None:
        assert read.dtype == np.uint32
        return read.tolist()
    assert isinstance(read, bytes)
    return [int.from_bytes(read[at:at + 4], sys.byteorder) for at in range(0, len(read), 4)]


def test_boards_lists_every_board_of_the_host(board_host):
    assert tk40912.boards() == list(range(BOARDS))


@pytest.mark.parametrize("number", range(BOARDS))
def test_board_information_is_what_the_firmware_publishes(board_host, number):
    with tk40912.Board(number) as board:
        assert board.firmware_version == FIRMWARE
        assert board.serial == SERIAL


def test_closing_a_board_closes_its_cores_and_frees_the_board(board_host):
    with tk40912.Board(1) as board:
        cores = [board.core(0, -1), board.core(0, 0), board.core(-1, -1)]
        cores[1].close()
    assert board.closed
    for core in cores:
        with pytest.raises(ValueError, match="closed"):
            core.status
    board.close()  # a second close does nothing
    with tk40912.Board(1) as again:
        assert again.core(0, -1).status == 0


@pytest.mark.parametrize("cluster, core, address", MEMORY)
@pytest.mark.parametrize("data", [
    pytest.param(WORD_BYTES, id="bytes"),
    numpy_case(lambda np: np.array(WORDS, dtype=np.uint32), id="numpy"),
    pytest.param(WORDS, id="list"),
])
def test_memory_round_trip(board_host, cluster, core, address, data):
    with tk40912.Board(0) as board:
        opened = board.core(cluster, core)
        assert opened.write(address, data) == len(WORDS)
        assert as_words(opened.read(address, len(WORDS))) == WORDS
        assert opened.read(address, len(WORDS), as_bytes=True) == WORD_BYTES


@needs_numpy
def test_signed_words_are_written_as_their_32_bit_pattern(board_host):
    with tk40912.Board(0) as board:
        core = board.core(-1, -1)
        core.write(0x1D000, np.array([-1, -0x80000000], dtype=np.int64))
        assert core.read(0x1D000, 2).tolist() == [0xFFFFFFFF, 0x80000000]


def test_vx_addresses_count_words_and_arm_addresses_bytes(board_host):
    """VX core 3 of cluster 2 at word address W is its cluster's ARM core's
    byte address 0x100000 + 0x80000 * 3 + 4 * W."""
    with tk40912.Board(0) as board:
        board.core(2, 3).write(0x1800, WORDS)
        assert as_words(board.core(2, -1).read(0x100000 + 0x80000 * 3 + 4 * 0x1800, len(WORDS))) == WORDS


def test_without_numpy_read_gives_bytes(board_host, monkeypatch):
    monkeypatch.setitem(sys.modules, "numpy", None)
    with tk40912.Board(0) as board:
        core = board.core(0, -1)
        assert core.write(0x21000, WORDS) == len(WORDS)
        assert core.read(0x21000, len(WORDS)) == WORD_BYTES
        assert core.read(0x21000, 0) == b""


@pytest.mark.parametrize("data, error", [
    (b"\x01\x02\x03\x04\x05", ValueError),
    ([0x100000000], ValueError),
    ([-0x80000001], ValueError),
    numpy_case(lambda np: np.array([1.5]), TypeError, id="numpy-float"),
    numpy_case(lambda np: np.array([0x100000000], dtype=np.int64), ValueError, id="numpy-too-large"),
])
def test_write_refuses_data_that_are_no_32_bit_words(board_host, data, error):
    with tk40912.Board(0) as board:
        with pytest.raises(error):
            board.core(-1, -1).write(0x1E000, data)


@pytest.mark.parametrize("cluster", [-1, 0, 3])
def test_register_round_trip_per_cluster(board_host, cluster):
    address = 0x84000
    with tk40912.Board(0) as board:
        this, other = board.core(cluster, -1), board.core(1 if cluster != 1 else 2, -1)
        this.write_register(address, 0xC0DE0000 + cluster + 1)
        other.write_register(address, 0x5A5A5A5A)
        assert this.read_register(address) == 0xC0DE0000 + cluster + 1


@pytest.mark.parametrize("kind, cluster, core", [("arm", 1, -1), ("vx", 0, 2)])
@pytest.mark.parametrize("from_image", [False, True], ids=["file", "image"])
def test_program_runs_to_its_result(board, program, kind, cluster, core, from_image):
    path = program(kind, "return7")
    opened = board.core(cluster, core)
    assert opened.status == 0
    opened.load(path.read_bytes() if from_image else path)
    assert opened.status & 1
    assert opened.wait(timeout=PROGRAM_SECONDS) == 7
    assert opened.finished and opened.status & tk40912.FINISHED
    assert opened.result == 7


def test_running_program_is_not_finished_and_wait_times_out(board, program):
    core = board.core(3, -1)
    core.load(program("arm", "forever"))
    assert core.status == 1
    assert not core.finished
    with pytest.raises(tk40912.BoardTimeoutError) as raised:
        core.wait(timeout=0.05)
    assert raised.value.code == tk40912.Code.PL_TIMEOUT
    with pytest.raises(tk40912.BoardError) as raised:
        core.result
    assert raised.value.code == tk40912.Code.PL_ERROR
    board.reset()  # stops it
    assert core.status == 0


@pytest.mark.parametrize("kind, cluster, core, offered", [
    ("arm", 2, -1, (0x5EED, 0, 0)),
    ("vx", 1, 3, (1 << 8 | 3, 0x5678, 0x9ABC)),  # cluster << 8 | core, two markers
])
def test_sync_exchanges_words_with_the_program(board, program, kind, cluster, core, offered):
    opened = board.core(cluster, core)
    opened.load(program(kind, "sync"))
    assert opened.sync([0x42, -2, 3], timeout=PROGRAM_SECONDS) == offered
    assert opened.wait(timeout=PROGRAM_SECONDS) == 0x42  # returns the host's first word


def test_sync_without_a_program_times_out(board):
    core = board.core(0, 1)
    with pytest.raises(tk40912.BoardTimeoutError) as raised:
        core.sync(1, timeout=0.05)
    assert raised.value.code == tk40912.Code.PL_TIMEOUT
    assert raised.value.call == "PL_SyncArray"
