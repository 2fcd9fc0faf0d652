"""Where a code address lies in a program file, for a fault: the function (or
label) from the ELF32 symbol table and, with pyelftools installed, the source
file and line from the DWARF line table.

The symbol rules are the batch loader's, so both name a fault alike. Program
files come from users and may be truncated or hostile: nothing here raises,
a file that does not tell gives ``None`` fields.
"""

from __future__ import annotations

import io
import os
import stat
import struct
from typing import NamedTuple, Optional

_ELF_HEADER_SIZE = 52
_SECTION_HEADER_SIZE = 40
_SYMBOL_SIZE = 16
_EM_ARM = 40
_SHT_SYMTAB = 2
_SHN_UNDEF = 0
_SHN_LORESERVE = 0xFF00
_STT_NOTYPE, _STT_OBJECT, _STT_FUNC = 0, 1, 2


class Place(NamedTuple):
    """An address as ``function+offset`` and ``file:line``; ``None`` for what
    the program does not tell."""

    function: Optional[str] = None
    offset: Optional[int] = None
    file: Optional[str] = None
    line: Optional[int] = None


def read_image(path):
    """The bytes of a regular file, or ``None`` (missing, unreadable, or a
    device or pipe that a read would never finish)."""
    try:
        with open(path, "rb") as program:
            if not stat.S_ISREG(os.fstat(program.fileno()).st_mode):
                return None
            return program.read()
    except OSError:
        return None


def locate(image, address):
    """The :class:`Place` of ``address`` (the program's own units: bytes for
    ARM, words for VX) in the program image ``image`` (bytes or ``None``)."""
    if not image:
        return Place()
    image = bytes(image)
    try:
        function, offset = _find_symbol(image, address)
    except Exception:  # a file no reader expects: it names no function
        function, offset = None, None
    file, line = _find_line(image, address)
    return Place(function, offset, file, line)


def _find_symbol(image, address):
    """The symbol that holds ``address``: the greatest value at or below it
    whose size, when it has one, reaches it; a function before a plain label
    at the same value. Undefined and absolute symbols (sizes, link-time
    constants) and ARM mapping symbols ($a, $t, $d) are no places."""
    if len(image) < _ELF_HEADER_SIZE or image[:4] != b"\x7fELF" or image[4] != 1:
        return None, None
    order = {1: "<", 2: ">"}.get(image[5])
    if order is None:
        return None, None
    (machine,) = struct.unpack_from(order + "H", image, 18)
    (section_table,) = struct.unpack_from(order + "I", image, 32)
    entry_size, count = struct.unpack_from(order + "HH", image, 46)
    if entry_size < _SECTION_HEADER_SIZE or section_table + entry_size * count > len(image):
        return None, None
    # (type, offset, size, link) of each section.
    sections = [struct.unpack_from(order + "4xI8xIII", image, section_table + entry_size * index)
                for index in range(count)]
    arm = machine == _EM_ARM
    best = None  # (value, is_function, name)
    for kind, start, size, link in sections:
        if kind != _SHT_SYMTAB or link >= count:
            continue
        _, strings_start, strings_size, _ = sections[link]
        strings = image[strings_start:strings_start + strings_size]
        symbols = image[start:start + size]
        symbols = symbols[:len(symbols) - len(symbols) % _SYMBOL_SIZE]
        for name_at, value, extent, info, _, section in struct.iter_unpack(order + "IIIBBH", symbols):
            symbol_type = info & 0xF
            if section == _SHN_UNDEF or section >= _SHN_LORESERVE or name_at == 0:
                continue
            if symbol_type not in (_STT_FUNC, _STT_NOTYPE, _STT_OBJECT):
                continue
            is_function = symbol_type == _STT_FUNC
            # Thumb functions carry bit 0 in their value.
            if arm and is_function:
                value &= ~1
            if value > address or (extent != 0 and address - value >= extent):
                continue
            if best is not None and (value < best[0] or (value == best[0] and (best[1] or not is_function))):
                continue
            name = _string(strings, name_at)
            if not name or name.startswith("$"):
                continue
            best = (value, is_function, name)
    if best is None:
        return None, None
    return best[2], address - best[0]


def _string(strings, at):
    """The zero-terminated string at ``at`` of a string table, or ``None``
    when it does not end inside the table."""
    end = strings.find(b"\0", at) if at < len(strings) else -1
    return strings[at:end].decode("utf-8", "replace") if end >= 0 else None


def _find_line(image, address):
    """``(file, line)`` of ``address`` from the DWARF line table: the row at
    or below it in the sequence that holds it, the file by its base name.
    ``(None, None)`` without pyelftools or line information."""
    try:
        from elftools.elf.elffile import ELFFile
    except ImportError:
        return None, None
    try:
        elf = ELFFile(io.BytesIO(image))
        if not elf.has_dwarf_info():
            return None, None
        dwarf = elf.get_dwarf_info()
        for unit in _units_for(dwarf, address):
            program = dwarf.line_program_for_CU(unit)
            if program is None:
                continue
            row = _row_for(program, address)
            if row is None:
                continue
            name = _file_name(program, row.file)
            if name is None or row.line <= 0:
                return None, None
            return name, row.line
    except Exception:  # pyelftools' errors on a broken file are of many kinds
        pass
    return None, None


def _units_for(dwarf, address):
    """The compilation unit that the address ranges give first, then every
    unit, for programs whose units have no address ranges."""
    seen = None
    try:
        ranges = dwarf.get_aranges()
        seen = ranges.cu_offset_at_addr(address) if ranges is not None else None
    except Exception:  # broken ranges: every unit is looked at
        pass
    unit = None
    if seen is not None:
        try:
            unit = dwarf.get_CU_at(seen)
        except Exception:  # older pyelftools, or no unit there
            seen = None
    if unit is not None:
        yield unit
    for unit in dwarf.iter_CUs():
        if unit.cu_offset != seen:
            yield unit


def _row_for(program, address):
    previous = None
    for entry in program.get_entries():
        state = entry.state
        if state is None:
            continue
        if previous is not None and previous.address <= address < state.address:
            return previous
        previous = None if state.end_sequence else state
    return None


def _file_name(program, index):
    """The base name of a line table's file; DWARF 5 counts files from 0,
    earlier versions from 1."""
    if program.header["version"] < 5:
        index -= 1
    files = program["file_entry"]
    if not 0 <= index < len(files):
        return None
    name = files[index].name
    if isinstance(name, bytes):
        name = name.decode("utf-8", "replace")
    return name.rsplit("/", 1)[-1] or None
