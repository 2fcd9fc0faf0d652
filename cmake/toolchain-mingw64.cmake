# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model):
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
# scripts/build-windows does this and runs the checks under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(tk_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${tk_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tk_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${tk_mingw}-windres)
set(CMAKE_AR ${tk_mingw}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${tk_mingw}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${tk_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs and checks built for Windows run here under Wine.
find_program(TK_WINE NAMES wine64 wine)
if(TK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TK_WINE})
endif()
