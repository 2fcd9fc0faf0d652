"""Fault records: the Python table against the board-map header, words that
are no record, programs that stop on a fault on a real board host (told as
the batch loader tells them), and program files that tell nothing."""

import re
import struct
import subprocess

import pytest

try:
    import elftools
except ImportError:  # without pyelftools a fault has no source line
    elftools = None

import tk40912
from tk40912 import _fault, _symbols
from conftest import PROGRAM_SECONDS

Cause = tk40912.FaultCause
TAG = 0x544B4654
# Records the simulated board wrote: a store to 0x50000000 at pc 0x864 of an
# ARM core, an undefined instruction at word 0x203 of a VX core.
WRITE_RECORD = [TAG, 2, 0x864, 0x50000000, 0xD1EC205A]
UNDEFINED_RECORD = [TAG, 5, 0x203, 0x203, 0x3B9BC2F1]
LOADER_SECONDS = 120


def test_python_table_mirrors_the_header(board_map_header):
    header = board_map_header
    defines = {name: int(value, 0) for name, value in
               re.findall(r"^#define (TK_\w+) (0x[0-9A-Fa-f]+|\d+)u\b", header, re.MULTILINE)}
    for name in ("EXCHANGE_CENTRAL", "EXCHANGE_CLUSTER0", "EXCHANGE_CLUSTER_STRIDE", "EXCHANGE_BLOCK_SIZE",
                 "XB_FAULT_TAG", "XB_FAULT_CAUSE", "XB_FAULT_PC", "XB_FAULT_ADDRESS", "XB_FAULT_CHECK",
                 "XB_FAULT_WORDS", "FAULT_TAG"):
        assert getattr(_fault, name) == defines["TK_" + name], name
    causes = {name: code for name, code in defines.items()
              if name.startswith("TK_FAULT_") and name not in ("TK_FAULT_TAG", "TK_FAULT_CAUSES")}
    assert {cause.name: int(cause) for cause in Cause} == causes
    assert len(Cause) == defines["TK_FAULT_CAUSES"]

    text_function = header[header.index("tk_fault_cause_text("):]
    text_function = text_function[:text_function.index("\n}")]
    texts = dict(re.findall(r'case (TK_FAULT_\w+): return "([^"]*)";', text_function))
    (default,) = re.findall(r'default: return "([^"]*)";', text_function)
    for name, code in causes.items():
        assert _fault.cause_text(code) == texts.get(name, default), name
    assert _fault.cause_text(defines["TK_FAULT_CAUSES"]) == default

    names_function = header[header.index("tk_fault_names_address("):]
    names_function = names_function[:names_function.index("\n}")]
    assert {cause.name for cause in Cause if _fault.names_address(cause)} == \
        set(re.findall(r"cause == (TK_FAULT_\w+)", names_function))


@pytest.mark.parametrize("words, cause, pc, address, text", [
    (WRITE_RECORD, Cause.TK_FAULT_WRITE_UNMAPPED, 0x864, 0x50000000,
     "write to an unmapped address 0x50000000 at pc 0x00000864"),
    (UNDEFINED_RECORD, Cause.TK_FAULT_UNDEFINED, 0x203, 0x203, "undefined instruction at pc 0x00000203"),
], ids=["write", "undefined"])
def test_board_records_decode(words, cause, pc, address, text):
    fault = _fault.decode_record(words)
    assert (fault.cause, fault.pc, fault.address) == (cause, pc, address)
    assert type(fault.cause) is Cause
    assert str(fault) == text
    assert (fault.function, fault.offset, fault.file, fault.line) == (None, None, None, None)


def changed(at, value, record=WRITE_RECORD):
    words = list(record)
    words[at] = value
    return words


HOSTILE_RECORDS = {
    "all zero": [0] * 5,
    "all ones": [0xFFFFFFFF] * 5,
    "tag alone": [TAG, 0, 0, 0, 0],
    "tag byte-swapped": changed(0, 0x54464B54),
    "no tag over a checked record": changed(0, 0),
    "cause changed": changed(1, 1),
    "pc changed": changed(2, 0x868),
    "address changed": changed(3, 0x50000001),
    "check changed": changed(4, WRITE_RECORD[4] ^ 0x80000000),
    "check of another record": changed(4, UNDEFINED_RECORD[4]),
    "rotated by a word": WRITE_RECORD[1:] + WRITE_RECORD[:1],
    "four words": WRITE_RECORD[:4],
    "six words": WRITE_RECORD + [0],
    # Its low 32 bits are a good record: only a range check refuses it.
    "cause beyond 32 bits": changed(1, 2 + (1 << 32)),
    "arbitrary words": [0xDEADBEEF, 0x12345678, 0x9ABCDEF0, 0x0F0F0F0F, 0xCAFEBABE],
}


@pytest.mark.parametrize("words", HOSTILE_RECORDS.values(), ids=HOSTILE_RECORDS.keys())
def test_words_that_are_no_record(words):
    assert _fault.decode_record(words) is None


def without_line(text):
    """A fault line without its source file and line."""
    return re.sub(r" \([^ ,()]+:\d+\)$", "", re.sub(r", [^ ,()]+:\d+\)$", ")", text))


def loader_fault_line(loader, path, cluster, core):
    """What the batch loader says of the program's fault on board 0, after
    "ERROR: "."""
    run = subprocess.run([str(loader), str(path), f"-c{cluster}", f"-n{core}", "-b0", f"-t{PROGRAM_SECONDS * 1000}"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=LOADER_SECONDS)
    lines = [line for line in run.stdout.splitlines() if " :: ERROR: " in line]
    assert run.returncode != 0 and len(lines) == 1, run.stdout
    return lines[0].split(" :: ERROR: ", 1)[1]


# (kind, ARM build, cluster, core, program, load its image, cause, data
# address (None: the pc), function, source (None: no line table)).
FAULTS = {
    "ARM store to an unmapped address": (
        "arm", "cluster", 1, -1, "unmapped", False, Cause.TK_FAULT_WRITE_UNMAPPED, 0x50000000, "main",
        ("unmapped.c", 6)),
    "ARM undefined instruction, from its image": (
        "arm", "cluster", 2, -1, "fault", True, Cause.TK_FAULT_UNDEFINED, None, "main", ("fault.c", 6)),
    "central ARM undefined instruction": (
        "arm", "central", -1, -1, "fault", False, Cause.TK_FAULT_UNDEFINED, None, "main", ("fault.c", 6)),
    "VX undefined instruction": (
        "vx", None, 3, 1, "fault", False, Cause.TK_FAULT_UNDEFINED, None, "bad", None),
}


@pytest.mark.parametrize("kind, arm_core, cluster, core, name, from_image, cause, address, function, source",
                         FAULTS.values(), ids=FAULTS.keys())
def test_wait_raises_the_fault_as_the_loader_tells_it(board, program, loader, kind, arm_core, cluster, core, name,
                                                      from_image, cause, address, function, source):
    path = program(kind, name, arm_core) if kind == "arm" else program(kind, name)
    opened = board.core(cluster, core)
    opened.load(path.read_bytes() if from_image else path)
    with pytest.raises(tk40912.BoardFaultError) as raised:
        opened.wait(timeout=PROGRAM_SECONDS)
    error = raised.value
    fault = error.fault
    assert opened.fault == fault  # the record stays while the core is stopped
    assert (error.cluster, error.core) == (cluster, core)
    assert error.cause == fault.cause == cause
    assert fault.text == _fault.cause_text(cause)
    assert fault.address == (fault.pc if address is None else address)
    assert (error.function, error.offset) == (function, fault.offset) and fault.offset is not None
    if function == "bad":  # the label is the faulting word itself
        assert fault.offset == 0
    if source is not None and elftools is not None:
        assert (error.file, error.line) == source
    else:
        assert (error.file, error.line) == (None, None)
    assert (error.pc, error.address, error.text) == (fault.pc, fault.address, fault.text)
    # The same words as the loader's, which reads the same record; source
    # lines need pyelftools here and libdw there.
    told = loader_fault_line(loader, path, cluster, core)
    assert without_line(str(error)) == without_line(told)
    if fault.file is not None and re.search(r":\d+\)$", told):
        assert str(error) == told


@pytest.mark.parametrize("kind, cluster, core, faulting", [("arm", 0, -1, "unmapped"), ("vx", 1, 2, "fault")])
def test_no_fault_after_a_new_load_and_for_a_finished_program(board, program, kind, cluster, core, faulting):
    opened = board.core(cluster, core)
    opened.load(program(kind, faulting))
    with pytest.raises(tk40912.BoardFaultError):
        opened.wait(timeout=PROGRAM_SECONDS)
    board.reset()
    opened.load(program(kind, "return7"))
    assert opened.fault is None  # the start of a program clears the record
    assert opened.wait(timeout=PROGRAM_SECONDS) == 7
    assert opened.fault is None


def sections(image):
    """{name: (offset of its section header, sh_offset, sh_size)} of a
    little-endian ELF32 file."""
    table, = struct.unpack_from("<I", image, 32)
    entry, count, names = struct.unpack_from("<HHH", image, 46)
    headers = [struct.unpack_from("<I12xII", image, table + entry * index) for index in range(count)]
    _, names_at, _ = headers[names]

    def name(at):
        return image[names_at + at:image.index(b"\0", names_at + at)].decode()

    return {name(header[0]): (table + entry * index, header[1], header[2]) for index, header in enumerate(headers)}


def symbol_value(image, wanted):
    _, symbols_at, symbols_size = sections(image)[".symtab"]
    _, strings_at, _ = sections(image)[".strtab"]
    for name_at, value, *_ in struct.iter_unpack("<IIIBBH", image[symbols_at:symbols_at + symbols_size]):
        if image[strings_at + name_at:image.index(b"\0", strings_at + name_at)] == wanted.encode():
            return value
    raise LookupError(wanted)


def set_word(image, at, value, size=4):
    out = bytearray(image)
    out[at:at + size] = value.to_bytes(size, "little")
    return bytes(out)


def set_section(image, name, field, value):
    """Sets a field of a section header: 16 sh_offset, 20 sh_size, 24 sh_link."""
    return set_word(image, sections(image)[name][0] + field, value)


def every_symbol_absolute(image):
    out = bytearray(image)
    _, at, size = sections(image)[".symtab"]
    for symbol in range(at, at + size, 16):
        out[symbol + 14:symbol + 16] = (0xFFF1).to_bytes(2, "little")
    return bytes(out)


def section_table_end(image):
    table, = struct.unpack_from("<I", image, 32)
    entry, count = struct.unpack_from("<HH", image, 46)
    return table + entry * count


def garbage_lines(image):
    out = bytearray(image)
    _, at, size = sections(image)[".debug_line"]
    out[at:at + size] = b"\xFF" * size
    return bytes(out)


# (how the image is spoilt, whether main is still found, whether the line is).
HOSTILE_FILES = {
    "untouched": (lambda image: image, True, True),
    "empty": (lambda image: b"", False, False),
    "no ELF file": (lambda image: b"not a program at all\n" * 8, False, False),
    "ELF header alone": (lambda image: image[:52], False, False),
    "cut in half": (lambda image: image[:len(image) // 2], False, False),
    "cut in the section table": (lambda image: image[:section_table_end(image) - 1], False, False),
    "64-bit class": (lambda image: image[:4] + b"\x02" + image[5:], False, False),
    "section table past the end": (lambda image: set_word(image, 32, 0xFFFFFFF0), False, False),
    "huge section count": (lambda image: set_word(image, 48, 0xFFFF, 2), False, False),
    "symbol table past the end": (lambda image: set_section(image, ".symtab", 16, 0xFFFFFF00), False, True),
    "string table link out of range": (lambda image: set_section(image, ".symtab", 24, 0xFFFF), False, False),
    "names past the string table": (lambda image: set_section(image, ".strtab", 20, 0), False, True),
    "every symbol absolute": (every_symbol_absolute, False, True),
    "garbage line table": (garbage_lines, True, False),
}


@pytest.mark.parametrize("spoil, names_main, has_line", HOSTILE_FILES.values(), ids=HOSTILE_FILES.keys())
def test_program_files_that_do_not_tell(program, spoil, names_main, has_line):
    image = program("arm", "unmapped").read_bytes()
    # The store to the unmapped address, which the loader names unmapped.c:6.
    address = symbol_value(image, "main") + 8
    place = _symbols.locate(spoil(image), address)
    assert (place.function, place.offset) == (("main", 8) if names_main else (None, None))
    assert (place.file, place.line) == (("unmapped.c", 6) if has_line and elftools is not None else (None, None))


@pytest.mark.parametrize("path", ["/nonexistent/program.abs", "/dev/zero", "/"])
def test_program_names_that_are_no_readable_file(path):
    assert _symbols.read_image(path) is None
    assert _symbols.locate(_symbols.read_image(path), 0x800) == _symbols.Place()
