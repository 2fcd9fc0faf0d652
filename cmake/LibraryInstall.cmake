# tk_install_library(NAME): installs the shared library target NAME as a
# library others build against: its header include/NAME.h, a CMake package
# (NAME::NAME, relocatable, from cmake/NAMEConfig.cmake.in) and a pkg-config
# file (from cmake/NAME.pc.in).
include(CMakePackageConfigHelpers)
function(tk_install_library name)
  install(TARGETS ${name} EXPORT ${name}Targets
    LIBRARY DESTINATION lib
    INCLUDES DESTINATION include)
  install(FILES include/${name}.h DESTINATION include)
  install(EXPORT ${name}Targets NAMESPACE ${name}:: DESTINATION lib/cmake/${name})
  set(package_dir ${CMAKE_CURRENT_BINARY_DIR}/package)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/${name}Config.cmake.in
    ${package_dir}/${name}Config.cmake
    INSTALL_DESTINATION lib/cmake/${name})
  write_basic_package_version_file(${package_dir}/${name}ConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${package_dir}/${name}Config.cmake ${package_dir}/${name}ConfigVersion.cmake
    DESTINATION lib/cmake/${name})
  tk_install_pkg_config(${name})
endfunction()

# tk_install_pkg_config(NAME): installs lib/pkgconfig/NAME.pc from
# cmake/NAME.pc.in. The file is written when it is installed, with the prefix
# of that install (cmake --install --prefix, /usr in the Debian package): its
# flags are plain absolute paths. Outside the directories the dynamic loader
# searches by default, Libs also gives the run path, so that a program built
# with these flags runs as it is.
function(tk_install_pkg_config name)
  install(CODE "set(tk_pc_template [[${PROJECT_SOURCE_DIR}/cmake/${name}.pc.in]])
set(tk_pc_file [[${CMAKE_CURRENT_BINARY_DIR}/package/${name}.pc]])
set(PROJECT_VERSION ${PROJECT_VERSION})")
  install(CODE [[
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE tk_pc_prefix)
string(REGEX REPLACE "(.)/+$" "\\1" tk_pc_prefix "${tk_pc_prefix}")
set(tk_pc_rpath)
if(NOT tk_pc_prefix MATCHES "^(/|/usr)$")
  set(tk_pc_rpath " -Wl,-rpath,\${libdir}")
endif()
configure_file("${tk_pc_template}" "${tk_pc_file}" @ONLY)
file(INSTALL "${tk_pc_file}" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/pkgconfig")
]])
endfunction()
