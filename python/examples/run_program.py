#!/usr/bin/env python3
"""Loads a program into one core of a board, waits for it, and prints its
result and a region of board memory as the core sees it.

    run_program.py PROGRAM [--board N] [--cluster C] [--core K] [--timeout S]
                   [--dump ADDRESS] [--words N]

ADDRESS counts bytes for an ARM core (--core -1, the default) and 32-bit
words for a VX core (--core 0..3). Without a board, run it under the board
host:  tk40912sim -- python3 run_program.py return7-cluster.abs --cluster 1
"""

import argparse
import sys

import tk40912


def number(text):
    return int(text, 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program", help="ELF32 program file (.abs)")
    parser.add_argument("--board", type=number, default=0)
    parser.add_argument("--cluster", type=number, default=0, help="0..3, or -1 for the central core")
    parser.add_argument("--core", type=number, default=-1, help="0..3 for a VX core, -1 for the ARM core")
    parser.add_argument("--timeout", type=float, default=10.0, help="seconds to wait for the program")
    parser.add_argument("--dump", type=number, default=0, help="first address of the memory region")
    parser.add_argument("--words", type=number, default=8, help="32-bit words of the memory region")
    args = parser.parse_args()

    try:
        with tk40912.Board(args.board) as board:
            major, minor = board.firmware_version
            print(f"board {args.board}: firmware {major}.{minor}, serial {board.serial:#x}")
            board.reset()
            core = board.core(args.cluster, args.core)
            core.load(args.program)
            result = core.wait(timeout=args.timeout)
            print(f"core {args.cluster}.{args.core}: result {result} = {result:#010x}")
            # bytes whether numpy is there or not; a VX address steps by words.
            words = memoryview(core.read(args.dump, args.words, as_bytes=True)).cast("I")
            step = 1 if core.word_addressed else 4
            for i, word in enumerate(words):
                print(f"{args.dump + step * i:08X}: {word:08X}")
    except (tk40912.BoardError, tk40912.LibraryNotFoundError) as error:
        print(f"run_program: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
