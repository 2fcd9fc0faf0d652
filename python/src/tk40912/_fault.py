"""Fault records: what the board writes into a core's exchange block when the
core stops on a fault, and how a record is told from words that are none.

The layout, the check word and the causes mirror ``tk40912/board_map.h``
(section "The fault record"); the tests compare this table with the header.
"""

from __future__ import annotations

import dataclasses
import enum
from typing import Optional, Sequence

# Exchange blocks: the central core's, then per cluster its ARM core's and
# its four VX cores' blocks.
EXCHANGE_CENTRAL = 0x60060000
EXCHANGE_CLUSTER0 = 0x60060080
EXCHANGE_CLUSTER_STRIDE = 640
EXCHANGE_BLOCK_SIZE = 128

# The record's words, from the tag on; offsets in the exchange block.
XB_FAULT_TAG = 0x60
XB_FAULT_CAUSE = 0x64
XB_FAULT_PC = 0x68
XB_FAULT_ADDRESS = 0x6C
XB_FAULT_CHECK = 0x70
XB_FAULT_WORDS = 5
FAULT_TAG = 0x544B4654

_MASK = 0xFFFFFFFF

# (header name, code, text, whether the address is a data address worth
# printing beside the pc). Codes without a row read as TK_FAULT_OTHER's text.
_CAUSES = (
    ("TK_FAULT_OTHER", 0, "fault", False),
    ("TK_FAULT_READ_UNMAPPED", 1, "read of an unmapped address", True),
    ("TK_FAULT_WRITE_UNMAPPED", 2, "write to an unmapped address", True),
    ("TK_FAULT_FETCH_UNMAPPED", 3, "instruction fetch from an unmapped address", False),
    ("TK_FAULT_FETCH_REGISTERS", 4, "instruction fetch from a register window", False),
    ("TK_FAULT_UNDEFINED", 5, "undefined instruction", False),
    ("TK_FAULT_SUPERVISOR_CALL", 6, "supervisor call, which the board does not serve (exception 2)", False),
    ("TK_FAULT_BREAKPOINT", 7, "breakpoint instruction, which the board does not serve", False),
    ("TK_FAULT_UNALIGNED_EXCLUSIVE", 8, "unaligned exclusive access", True),
    ("TK_FAULT_VX_PC_RANGE", 9, "pc out of range", False),
    ("TK_FAULT_VX_FETCH_UNMAPPED", 10, "instruction fetch from unmapped address", False),
    ("TK_FAULT_VX_LOAD_UNMAPPED", 11, "load from unmapped address", True),
    ("TK_FAULT_VX_STORE_UNMAPPED", 12, "store to unmapped address", True),
    ("TK_FAULT_REQUEST_LENGTH", 13, "remote call request length out of range", True),
    ("TK_FAULT_NULL_READ", 14, "NULL pointer read", True),
    ("TK_FAULT_NULL_WRITE", 15, "NULL pointer write", True),
    ("TK_FAULT_STACK_OVERFLOW", 16, "stack overflow", True),
    ("TK_FAULT_ABORT", 17, "abort", False),
    ("TK_FAULT_FETCH_UNWRITTEN", 18, "instruction fetch from memory never written", False),
)

FaultCause = enum.IntEnum("FaultCause", [(name, code) for name, code, _, _ in _CAUSES], module=__name__,
                         qualname="FaultCause")
FaultCause.__doc__ = "The cause of a fault record, named as in ``tk40912/board_map.h``."

_TEXTS = {code: text for _, code, text, _ in _CAUSES}
_NAMES_ADDRESS = frozenset(code for _, code, _, names in _CAUSES if names)


def cause_text(cause):
    """The words for a cause code, as the board host and the loader print them."""
    return _TEXTS.get(cause, _TEXTS[FaultCause.TK_FAULT_OTHER])


def names_address(cause):
    """Whether a record of this cause holds a data address apart from the pc."""
    return cause in _NAMES_ADDRESS


def fault_check(cause, pc, address):
    """The check word of a record (``tk_fault_check``), in 32-bit arithmetic."""
    check = 0x9E3779B9 ^ FAULT_TAG
    for word in (cause, pc, address):
        check = ((check ^ word) * 0x01000193) & _MASK
    return check ^ (check >> 15)


def exchange_block_address(cluster, core):
    """Bus address of the exchange block of core (cluster, core)."""
    if cluster < 0:
        return EXCHANGE_CENTRAL
    address = EXCHANGE_CLUSTER0 + EXCHANGE_CLUSTER_STRIDE * cluster
    if core >= 0:
        address += EXCHANGE_BLOCK_SIZE * (core + 1)
    return address


def record_address(cluster, core):
    """The record's first word as the core's own descriptor addresses it:
    a byte address for an ARM core, a word address for a VX core."""
    bus = exchange_block_address(cluster, core) + XB_FAULT_TAG
    return bus // 4 if core >= 0 else bus


@dataclasses.dataclass(frozen=True)
class Fault:
    """The fault a core stopped on.

    ``cause`` is a :class:`FaultCause` (a plain ``int`` for a code this
    binding does not know) and ``text`` its words. ``pc`` is the faulting
    instruction and ``address`` the address concerned (the pc for an
    instruction fault), in the core's units: bytes on an ARM core, words on a
    VX core. ``function`` and ``offset`` (pc = function's value + offset) come
    from the program's symbol table, ``file`` and ``line`` from its DWARF line
    table; each is ``None`` when the program does not tell.
    """

    cause: int
    text: str
    pc: int
    address: int
    function: Optional[str] = None
    offset: Optional[int] = None
    file: Optional[str] = None
    line: Optional[int] = None

    @property
    def where(self):
        """``"main+0x8, unmapped.c:6"``, ``"main"``, ``"unmapped.c:6"`` or ``""``."""
        parts = []
        if self.function is not None:
            parts.append(self.function + (f"+{self.offset:#x}" if self.offset else ""))
        if self.file is not None and self.line is not None:
            parts.append(f"{self.file}:{self.line}")
        return ", ".join(parts)

    def __str__(self):
        text = self.text
        if names_address(self.cause):
            text += f" 0x{self.address:08X}"
        text += f" at pc 0x{self.pc:08X}"
        where = self.where
        return f"{text} ({where})" if where else text


def decode_record(words: Sequence[int]) -> Optional[Fault]:
    """The :class:`Fault` of the record words read from ``XB_FAULT_TAG`` on,
    without its place in the program; ``None`` unless the tag and the check
    word are right, so that words of a board that writes no record are never
    taken for one."""
    if len(words) != XB_FAULT_WORDS or not all(0 <= word <= _MASK for word in words):
        return None
    tag, cause, pc, address, check = words
    if tag != FAULT_TAG or check != fault_check(cause, pc, address):
        return None
    try:
        cause = FaultCause(cause)
    except ValueError:
        pass
    return Fault(cause=cause, text=cause_text(cause), pc=pc, address=address)
