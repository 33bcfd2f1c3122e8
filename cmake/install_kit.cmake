# cmake --install: the public header in include/lagrange/, the provider in
# lib/ (lagrange.dll in bin/), the CMake package and the pkg-config file.
include(CMakePackageConfigHelpers)

install(DIRECTORY include/lagrange DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  set(lagrange_provider_destination ${CMAKE_INSTALL_BINDIR})
else()
  set(lagrange_provider_destination ${CMAKE_INSTALL_LIBDIR})
endif()
# The provider is a module: a host loads it, nothing links against it.
install(TARGETS lagrange EXPORT lagrange-targets
        LIBRARY DESTINATION ${lagrange_provider_destination}
        RUNTIME DESTINATION ${lagrange_provider_destination})
install(TARGETS lagrange_headers EXPORT lagrange-targets)

set(lagrange_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/lagrange)
install(EXPORT lagrange-targets NAMESPACE lagrange:: DESTINATION ${lagrange_package_dir})
configure_package_config_file(cmake/lagrange-config.cmake.in
  ${CMAKE_BINARY_DIR}/lagrange-config.cmake INSTALL_DESTINATION ${lagrange_package_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/lagrange-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/lagrange-config.cmake
              ${CMAKE_BINARY_DIR}/lagrange-config-version.cmake
        DESTINATION ${lagrange_package_dir})

# Relocatable: the prefix is found from where the file is installed.
file(RELATIVE_PATH lagrange_pc_to_prefix ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
configure_file(cmake/lagrange.pc.in ${CMAKE_BINARY_DIR}/lagrange.pc.configured @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/lagrange.pc INPUT ${CMAKE_BINARY_DIR}/lagrange.pc.configured)
install(FILES ${CMAKE_BINARY_DIR}/lagrange.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
