"""Finding and loading libtk40912load.so and libtk40912io.so, and the
prototypes of their exports.

The library is loaded on first use, not at import, so that ``import tk40912``
works on a machine without it; the first call that needs it raises
:class:`LibraryNotFoundError` naming every place that was tried.
"""

import ctypes
import ctypes.util
import os
import shutil
import sys
import threading
from pathlib import Path

from ._errors import LibraryNotFoundError

LIBRARY_ENV = "TK40912_LIBRARY"
IO_LIBRARY_ENV = "TK40912_IO_LIBRARY"
# The SONAME first: its major version is the C interface's compatibility.
_FILE_NAMES = ("libtk40912load.so.1", "libtk40912load.so")
_IO_FILE_NAMES = ("libtk40912io.so.1", "libtk40912io.so")
# Installed programs whose directory's ../lib holds the library.
_PROGRAMS = ("tk40912run", "tk40912sim")


class CoreAddr(ctypes.Structure):
    """``CoreAddr`` of the header: core first, then cluster."""

    _fields_ = [("core", ctypes.c_int32), ("cluster", ctypes.c_int32)]


_u32 = ctypes.c_uint32
_i32 = ctypes.c_int32
_pu32 = ctypes.POINTER(_u32)
_pi32 = ctypes.POINTER(_i32)
_handle = ctypes.c_void_p
_phandle = ctypes.POINTER(ctypes.c_void_p)
_mac = ctypes.POINTER(ctypes.c_uint8)

# Argument types of every export; each returns an int32 code.
_PROTOTYPES = {
    "PL_GetBoardCount": (_pu32,),
    "PL_GetBoardDesc": (_u32, _phandle),
    "PL_CloseBoardDesc": (_handle,),
    "PL_SetChannelEDCL": (_mac, _mac),
    "PL_GetFirmwareVersion": (_handle, _pu32, _pu32),
    "PL_GetSerialNumber": (_handle, _pu32),
    "PL_ResetBoard": (_handle,),
    "PL_LoadInitCode": (_handle,),
    "PL_GetAccess": (_handle, ctypes.POINTER(CoreAddr), _phandle),
    "PL_CloseAccess": (_handle,),
    "PL_ReadMemBlock": (_handle, ctypes.c_void_p, _u32, _u32),
    "PL_WriteMemBlock": (_handle, ctypes.c_void_p, _u32, _u32),
    "PL_ReadRegister": (_handle, _pu32, _u32),
    "PL_WriteRegister": (_handle, _u32, _u32),
    "PL_LoadProgram": (_handle, ctypes.c_void_p, _u32),
    "PL_LoadProgramFile": (_handle, ctypes.c_char_p),
    "PL_LoadProgramFile_Int": (_handle, ctypes.c_char_p),
    "PL_GetStatus": (_handle, _pu32),
    "PL_GetResult": (_handle, _pu32),
    "PL_Sync": (_handle, _i32, _pi32),
    "PL_SyncArray": (_handle, _i32, _i32, _i32, _pi32, _pi32, _pi32),
    "PL_SetTimeout": (_u32,),
    "PL_GetVersion": (_pu32, _pu32),
}



class IoOptions(ctypes.Structure):
    """``IO_Options`` of tk40912io.h."""

    _fields_ = [("input", ctypes.c_int), ("console", ctypes.c_int), ("errors", ctypes.c_int),
                ("directory", ctypes.c_char_p), ("environment", ctypes.POINTER(ctypes.c_char_p))]


# The host I/O library's exports: argument types and result type.
_IO_PROTOTYPES = {
    "IO_StartService": ((_handle, ctypes.c_char_p, ctypes.POINTER(IoOptions), _phandle), ctypes.c_int32),
    "IO_StopService": ((_handle,), ctypes.c_int32),
    "IO_LastError": ((), ctypes.c_char_p),
    "IO_GetVersion": ((_pu32, _pu32), ctypes.c_int32),
}

_lock = threading.Lock()
_loaded = None
_io_loaded = None


def _prefixes():
    """Installation prefixes whose lib/ may hold the library, best first."""
    prefixes = []
    # The package installed under a prefix P lies in P/lib/pythonX.Y/site-packages
    # (a virtual environment is such a prefix too).
    for ancestor in Path(__file__).resolve().parents:
        if ancestor.name == "lib":
            prefixes.append(ancestor.parent)
            break
    prefixes.append(Path(sys.prefix))
    # Beside the installed programs: PREFIX/bin/tk40912run goes with PREFIX/lib.
    for program in _PROGRAMS:
        found = shutil.which(program)
        if found:
            prefixes.append(Path(found).resolve().parent.parent)
    return list(dict.fromkeys(prefixes))


def candidates(file_names=_FILE_NAMES, first=()):
    """Every path tried in turn, after the environment's override: the
    directories in ``first``, a copy beside the package, then the lib/ of
    each installation prefix."""
    directories = list(first) + [Path(__file__).resolve().parent / "lib"]
    directories += [prefix / "lib" for prefix in _prefixes()]
    return [directory / name for directory in directories for name in file_names]


def _open(path, prototypes):
    library = ctypes.CDLL(str(path))
    for name, (argtypes, restype) in prototypes.items():
        function = getattr(library, name)
        function.argtypes = argtypes
        function.restype = restype
    return library


def _find(env, file_names, prototypes, first=()):
    override = os.environ.get(env)
    if override:
        try:
            return _open(override, prototypes)
        except (OSError, AttributeError) as error:
            raise LibraryNotFoundError(f"{env}={override} cannot be loaded: {error}") from error
    tried = []
    for path in candidates(file_names, first):
        if path.is_file():
            try:
                return _open(path, prototypes)
            except (OSError, AttributeError) as error:
                tried.append(f"{path} ({error})")
        else:
            tried.append(str(path))
    stem = file_names[-1][3:-3]  # libNAME.so -> NAME
    name = ctypes.util.find_library(stem)
    if name:
        try:
            return _open(name, prototypes)
        except (OSError, AttributeError) as error:
            tried.append(f"{name} ({error})")
    else:
        tried.append("the system's library search path")
    raise LibraryNotFoundError(
        f"{file_names[-1]} was not found; set {env} to its path. Tried: " + ", ".join(tried))


def library():
    """The loaded library, loading it on the first call."""
    global _loaded
    with _lock:
        if _loaded is None:
            _loaded = _find(LIBRARY_ENV, _FILE_NAMES, {name: (argtypes, ctypes.c_int32)
                                                       for name, argtypes in _PROTOTYPES.items()})
        return _loaded


def io_library():
    """The host I/O library, loaded on the first call: first beside the load
    library (it must be the same build, as it takes that library's
    descriptors), then where the load library is looked for."""
    global _io_loaded
    beside = Path(library_path()).resolve().parent
    with _lock:
        if _io_loaded is None:
            _io_loaded = _find(IO_LIBRARY_ENV, _IO_FILE_NAMES, _IO_PROTOTYPES, first=[beside])
        return _io_loaded


def library_path():
    """The file name the loaded library was opened under."""
    return library()._name
