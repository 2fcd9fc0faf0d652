# CMake toolchain file of the TK409.12 board SDK: a project configured with
#   cmake -DCMAKE_TOOLCHAIN_FILE=<this file> [-DTK40912_CORE=cluster|central]
# builds its C and C++ programs for an ARM core of the board with tk40912cc
# and tk40912c++, and runs them on a board when ctest runs its tests
# (add_test(NAME t COMMAND program ARGS...)) through tk40912-emulator beside
# this file: on the board host of $TK40912_DEVICE_DIR when it is set, else on
# a board host of the test's own.
#
# Everything is found relative to this file, so an installed tree
# (share/tk40912/cmake) and the build tree (share/tk40912/cmake) both work
# wherever they are.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(TK40912_CORE cluster CACHE STRING "The ARM core the programs are built for: cluster or central")
set_property(CACHE TK40912_CORE PROPERTY STRINGS cluster central)
if(NOT TK40912_CORE MATCHES "^(cluster|central)$")
  message(FATAL_ERROR "TK40912_CORE is '${TK40912_CORE}': use cluster or central")
endif()
set(TK40912_TEST_TIMEOUT 60000 CACHE STRING "Time-out of one test's run on the board, in milliseconds")
if(NOT TK40912_TEST_TIMEOUT MATCHES "^[0-9]+$")
  message(FATAL_ERROR "TK40912_TEST_TIMEOUT is '${TK40912_TEST_TIMEOUT}': milliseconds, a number")
endif()
# The project's try_compile projects read this file again with these values.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TK40912_CORE TK40912_TEST_TIMEOUT)

# share/tk40912/cmake -> the top of the tree: bin/ when installed, board/,
# run/ and sim/ in the build tree.
get_filename_component(_tk40912_top "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(EXISTS "${_tk40912_top}/bin/tk40912cc")
  set(_tk40912_bin "${_tk40912_top}/bin")
  set(_tk40912_sdk "${_tk40912_top}/share/tk40912/sdk")
elseif(EXISTS "${_tk40912_top}/board/tk40912cc")
  set(_tk40912_bin "${_tk40912_top}/board")
  set(_tk40912_sdk "${_tk40912_top}/board/sdk")
else()
  message(FATAL_ERROR "tk40912cc not found in ${_tk40912_top}/bin or ${_tk40912_top}/board")
endif()

# The core is a mandatory option of every compile and link, so it goes with
# the compiler: a build directory builds for one core (choose it at the first
# configure; changing it later makes CMake start the cache afresh).
set(CMAKE_C_COMPILER "${_tk40912_bin}/tk40912cc" "--core=${TK40912_CORE}")
set(CMAKE_CXX_COMPILER "${_tk40912_bin}/tk40912c++" "--core=${TK40912_CORE}")
set(CMAKE_EXECUTABLE_SUFFIX_C .abs)
set(CMAKE_EXECUTABLE_SUFFIX_CXX .abs)

# A check compiles into a static library: nothing of it is linked for, or run
# on, a board.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Headers and libraries come from the SDK (and what the project names),
# programs from the host.
set(CMAKE_FIND_ROOT_PATH "${_tk40912_sdk}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs each test's program on a board; its exit code is the program's
# result.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/tk40912-emulator"
    "--core=${TK40912_CORE}" "--timeout=${TK40912_TEST_TIMEOUT}")

unset(_tk40912_top)
