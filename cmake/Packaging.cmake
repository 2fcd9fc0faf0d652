# The Debian package, built with `cpack -G DEB` in the build tree:
# tk40912_<version>_<arch>.deb, installed under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tk40912)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TK409.12 host software developers")
set(CPACK_PACKAGE_CONTACT "TK409.12 host software developers <tk40912@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Host software for the TK409.12 accelerator board")
set(CPACK_PACKAGE_DESCRIPTION
    "The batch loader tk40912run, the load library libtk40912load and the host
I/O library libtk40912io with their headers, pkg-config files and CMake
packages, the board host tk40912sim that simulates
boards, the board SDK: tk40912cc for the ARM cores and tk40912as for the
VX cores, the Python binding tk40912, and example programs.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# What the binaries load at run time (tk40912sim: libpcap for the debug link,
# libdynarmic for the ARM cores; tk40912run and the library: libpcap; tk40912run:
# libdw for the source lines of a fault).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, libpcap0.8 (>= 1.10), libdynarmic6, libdw1")
# tk40912cc drives the cross compiler and links with newlib; board programs
# in C++ also need newlib's C++ library.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gcc-arm-none-eabi, libnewlib-arm-none-eabi, libstdc++-arm-none-eabi-newlib")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pkg-config, cmake")
include(CPack)
