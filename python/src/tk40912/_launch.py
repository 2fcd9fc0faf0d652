"""A job of many cores on one board from Python (:meth:`Board.launch`): the
places as ``tk40912launch`` names them, every program checked against its
core before anything is written, one reset, the loads with the central core
last, a host I/O service per core, and the wait for all of them."""

from __future__ import annotations

import dataclasses
import os
import struct
import tempfile
import time
from typing import Dict, List, Optional

from ._arguments import ARGUMENTS_AREA, encode_arguments
from ._errors import BoardFaultError
from ._io import DEVNULL, HostIo, Outcome, check_arguments

CLUSTERS = 4
VX_CORES = 4
_MACHINE_ARM = 40
_MACHINE_VX = 0xFA32
# The shared region of TK_SHARED variables (tk40912/shared_region.h).
SHARED_REGION = 0x61100000
SHARED_REGION_LENGTH = 0x100000


def parse_places(text):
    """The (cluster, core) pairs that ``text`` names, in order: ``"-1.-1"``,
    ``"0-3.-1"``, ``"0.0-3"``, ``"1.-1,2.-1"``. Raises ``ValueError`` with the
    reason for a place that does not exist or a core named twice."""

    def field(part, highest, place):
        if part == "-1":
            return -1, -1
        low, dash, high = part.partition("-") if not part.startswith("-") else (part, "", "")
        try:
            first, last = int(low), int(high) if dash else int(low)
        except ValueError:
            raise ValueError(f"in '{place}': '{part}' is not -1 or 0..{highest}") from None
        if first < 0 or last > highest:
            raise ValueError(f"in '{place}': '{part}' is not -1 or 0..{highest}")
        if first > last:
            raise ValueError(f"in '{place}': the range '{part}' runs backwards")
        return first, last

    cores = []
    for place in text.split(","):
        cluster_text, dot, core_text = place.partition(".")
        if not dot or not cluster_text or not core_text:
            raise ValueError(f"'{place}' is no place (cluster.core, as 0.-1 or 0-3.0-3)")
        clusters = field(cluster_text, CLUSTERS - 1, place)
        core_range = field(core_text, VX_CORES - 1, place)
        if clusters[0] < 0 and core_range[0] >= 0:
            raise ValueError(f"'{place}' does not exist: the central part has only its ARM core (-1.-1)")
        for cluster in range(clusters[0], clusters[1] + 1):
            for core in range(core_range[0], core_range[1] + 1):
                if (cluster, core) in cores:
                    raise ValueError(f"core {cluster}.{core} is named twice in '{text}'")
                cores.append((cluster, core))
    return cores


def _machine_refusal(path, cluster, core):
    """Why the file cannot run on the core, as far as its ELF header tells."""
    try:
        with open(path, "rb") as file:
            header = file.read(52)
    except OSError as error:
        return f"cannot open {path}: {error.strerror}"
    if len(header) < 52 or header[:4] != b"\x7fELF" or header[4] != 1:
        return f"{path} is not an ELF32 program file"
    machine = struct.unpack_from("<H", header, 18)[0]
    wanted = _MACHINE_VX if core >= 0 else _MACHINE_ARM
    if machine != wanted:
        kind = "a VX core" if core >= 0 else ("the central ARM core" if cluster < 0 else "a cluster's ARM core")
        what = {_MACHINE_ARM: "an ARM program (e_machine 40)", _MACHINE_VX: "a VX program (e_machine 0xFA32)"}.get(
            machine, f"a program for another processor (e_machine {machine})")
        return f"{kind} ({cluster}.{core}) cannot run {what}"
    return None


@dataclasses.dataclass
class CoreRun:
    """One core of a finished job: its place, program, outcome
    (:class:`Outcome`), result (``None`` unless it finished) and console
    output."""

    place: str
    cluster: int
    core: int
    program: str
    outcome: Outcome
    result: Optional[int]
    output: bytes


@dataclasses.dataclass
class JobResult:
    """The cores of a job in the order their places were named."""

    cores: List[CoreRun]

    @property
    def finished(self):
        return all(run.outcome is Outcome.FINISHED for run in self.cores)

    def __getitem__(self, place):
        for run in self.cores:
            if run.place == place:
                return run
        raise KeyError(place)


def launch(board, programs: Dict[str, object], args=None, stdin=b"", env=None, cwd=None, timeout=None,
           reset=True):
    """Runs a job (see :meth:`Board.launch`)."""
    check_arguments(stdin, None, None, env, cwd)
    slots = []
    for places, program in programs.items():
        for cluster, core in parse_places(places):
            if any((cluster, core) == (s[0], s[1]) for s in slots):
                raise ValueError(f"core {cluster}.{core} is named twice")
            slots.append((cluster, core, os.fspath(program)))
    for cluster, core, program in slots:
        reason = _machine_refusal(program, cluster, core)
        if reason is not None:
            raise ValueError(reason)
        if args is not None and core < 0:
            encode_arguments(program, args)
    if reset:
        board.reset()
        # A reset leaves the shared region as the last job left it: the job
        # starts with it all zero.
        with board.core(-1, -1) as central:
            central.write(SHARED_REGION, bytes(SHARED_REGION_LENGTH))
    # Cluster ARM and VX cores first, the central core last.
    order = sorted(range(len(slots)), key=lambda i: slots[i][0] < 0)
    cores, services, consoles = {}, {}, {}
    deadline = None if timeout is None else time.monotonic() + timeout
    try:
        for index in order:
            cluster, core_number, program = slots[index]
            core = board.core(cluster, core_number)
            cores[index] = core
            if args is not None and core_number < 0:
                core.write(ARGUMENTS_AREA, encode_arguments(program, args))
            core.load(program)
            consoles[index] = tempfile.TemporaryFile()
            reads = index == 0
            services[index] = HostIo(core, stdin=stdin if reads and stdin is not None else DEVNULL,
                                     stdout=consoles[index], env=env, cwd=cwd)
        outcomes = {}
        while len(outcomes) < len(slots):
            for index, core in cores.items():
                if index in outcomes:
                    continue
                if core.finished:
                    outcomes[index] = (Outcome.FINISHED, core.result)
                    continue
                fault = core.fault
                if fault is not None:
                    for service in services.values():
                        service.stop()
                    consoles[index].seek(0)
                    error = BoardFaultError(core.cluster, core.core, fault)
                    error.output = consoles[index].read()
                    if reset:
                        board.reset()  # the other cores stop with the job
                    raise error
            if deadline is not None and time.monotonic() >= deadline:
                for index in cores:
                    outcomes.setdefault(index, (Outcome.TIMEOUT, None))
                break
            time.sleep(0.002)
        for service in services.values():
            service.stop()
        runs = []
        for index, (cluster, core_number, program) in enumerate(slots):
            outcome, result = outcomes.get(index, (Outcome.TIMEOUT, None))
            consoles[index].seek(0)
            runs.append(CoreRun(f"{cluster}.{core_number}", cluster, core_number, program, outcome, result,
                                consoles[index].read()))
        if reset and any(run.outcome is Outcome.TIMEOUT for run in runs):
            board.reset()
        return JobResult(runs)
    finally:
        for service in services.values():
            service.stop()
        for console in consoles.values():
            console.close()
        for core in cores.values():
            core.close()
