"""A program's arguments: the block tk40912run writes into the start stub
area of an ARM core before the load (TK_ARGUMENTS_... of
tk40912/board_map.h), which the start code hands to main(argc, argv)."""

from __future__ import annotations

import os
import struct

ARGUMENTS_AREA = 0x100
ARGUMENTS_HEADER_WORDS = 4
ARGUMENTS_MAGIC = 0x53475241
ARGUMENTS_MAX_BYTES = 0x700 - 4 * ARGUMENTS_HEADER_WORDS
_MASK = 0xFFFFFFFF


def encode_arguments(program, arguments):
    """The words of the arguments block for argv[0] = ``program`` and the
    rest, as ``tk40912run -- ARGS`` writes it."""
    text = b"".join(os.fsencode(word) + b"\0" for word in [os.fspath(program), *arguments])
    if len(text) > ARGUMENTS_MAX_BYTES:
        raise ValueError(f"the program's arguments do not fit the board's {ARGUMENTS_MAX_BYTES} bytes")
    argc = len(arguments) + 1
    check = ~(ARGUMENTS_MAGIC ^ ((argc * 0x9E3779B1) & _MASK) ^ ((len(text) * 0x85EBCA77) & _MASK)
              ^ ((sum(text) * 0xC2B2AE3D) & _MASK)) & _MASK
    padded = text + b"\0" * (-len(text) % 4)
    return [ARGUMENTS_MAGIC, argc, len(text), check, *struct.unpack(f"<{len(padded) // 4}I", padded)]
