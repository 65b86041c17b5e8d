# Install rules: the four libraries (each its versioned file, its soname link and the
# libdravik_<level>.so link), the headers (dravik.h and dravik_stages.h), the example host
# as dravik-scan (it finds the libraries from bin/ at ../lib), the README and the pages of
# docs/ (the result document, the read rules), a CMake package (find_package(dravik CONFIG)
# gives dravik::very_high, dravik::high, dravik::medium and dravik::low) and one pkg-config
# file per library (dravik-very-high.pc, ...). Every installed file is relocatable.
include(CMakePackageConfigHelpers)

set(dravik_levels very_high high medium low)
set(dravik_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/dravik)
foreach(level ${dravik_levels})
  install(TARGETS dravik_${level} EXPORT dravik_targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/include/dravik.h ${PROJECT_SOURCE_DIR}/include/dravik_stages.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/docs/result-document.md ${PROJECT_SOURCE_DIR}/docs/read-rules.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT runtime)
if(TARGET scan_image)
  install(PROGRAMS $<TARGET_FILE:scan_image> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME dravik-scan
          COMPONENT runtime)
endif()

install(EXPORT dravik_targets NAMESPACE dravik:: FILE dravikTargets.cmake DESTINATION ${dravik_cmake_dir}
        COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/dravikConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/dravikConfig.cmake INSTALL_DESTINATION ${dravik_cmake_dir})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dravikConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dravikConfig.cmake ${PROJECT_BINARY_DIR}/dravikConfigVersion.cmake
        DESTINATION ${dravik_cmake_dir} COMPONENT development)

# pkg-config: the prefix is found from the .pc file's own place, so that an install
# with `cmake --install --prefix` elsewhere stays usable.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(dravik_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH dravik_pc_up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" dravik_pc_up "${dravik_pc_up}")
  set(dravik_pc_prefix "\${pcfiledir}/${dravik_pc_up}")
endif()
foreach(level ${dravik_levels})
  string(REPLACE "_" "-" dravik_pc_name "dravik-${level}")
  string(REPLACE "_" "-" dravik_pc_level "${level}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/dravik.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${dravik_pc_name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${dravik_pc_name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT development)
endforeach()
