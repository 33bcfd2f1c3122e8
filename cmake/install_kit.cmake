# cmake --install: the kit a host programmer builds a host from, in two
# components (docs/writing-a-host.md says what each file is for).
#   kit           the public headers in include/lagrange/ (lagrange.h,
#                 host_functions.h, kit_version.h), the provider in lib/
#                 (lagrange.dll in bin/), the CMake package and the pkg-config
#                 file; on Windows also lib/lagrange/host_functions.def, the
#                 seven host functions as a host library exports them.
#   standin_host  the stand-in host library and its control header, in
#                 lib/lagrange/ and include/lagrange/standin/, for testing a
#                 host's mixer against the provider: never in the public lib/
#                 or bin/, where it would stand in front of a real host library.
# A plain cmake --install installs both; --component kit the kit alone.
include(CMakePackageConfigHelpers)

if(WIN32)
  set(lagrange_provider_destination ${CMAKE_INSTALL_BINDIR})
else()
  set(lagrange_provider_destination ${CMAKE_INSTALL_LIBDIR})
endif()
set(lagrange_private_destination ${CMAKE_INSTALL_LIBDIR}/lagrange)
set(lagrange_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/lagrange)

# The headers. The stand-in's control header is its own, in its own component.
install(DIRECTORY include/lagrange DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT kit)
install(FILES ${lagrange_generated_include}/lagrange/kit_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lagrange COMPONENT kit)

# The provider is a module: a host loads it, nothing links against it.
install(TARGETS lagrange EXPORT lagrange-targets
        LIBRARY DESTINATION ${lagrange_provider_destination} COMPONENT kit
        RUNTIME DESTINATION ${lagrange_provider_destination} COMPONENT kit)
install(TARGETS lagrange_headers EXPORT lagrange-targets)

if(WIN32)
  # The seven host functions under the plain names the provider imports, from
  # the stand-in's own export list without its control functions and the @N
  # of 32-bit x86: for a host library whose linker exports decorated names
  # (an MSVC link takes it with /DEF; mingw-w64 links with -Wl,--kill-at).
  file(STRINGS ${PROJECT_SOURCE_DIR}/zel32/zel32.def lagrange_host_exports REGEX "^ +(KEP|HOV)_")
  list(TRANSFORM lagrange_host_exports REPLACE "@[0-9]+" "")
  list(JOIN lagrange_host_exports "\n" lagrange_host_exports)
  file(WRITE ${CMAKE_BINARY_DIR}/host_functions.def
       "; The seven host functions, as zel32.dll exports them and the provider imports them.\n"
       "LIBRARY zel32.dll\nEXPORTS\n${lagrange_host_exports}\n")
  install(FILES ${CMAKE_BINARY_DIR}/host_functions.def
          DESTINATION ${lagrange_private_destination} COMPONENT kit)
endif()

# The stand-in host library, an optional part: lagrange::standin_host.
install(FILES zel32/zel32_control.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lagrange/standin COMPONENT standin_host)
if(WIN32)
  # zel32.dll, and the import library that binds the decorated __stdcall
  # symbols of 32-bit x86 to its plain names (the linker's own would not).
  install(FILES $<TARGET_FILE:zel32> ${zel32_import}
          DESTINATION ${lagrange_private_destination} COMPONENT standin_host)
  set(lagrange_standin_location "${lagrange_private_destination}/$<TARGET_FILE_NAME:zel32>")
  get_filename_component(lagrange_standin_implib ${zel32_import} NAME)
  set(lagrange_standin_implib "${lagrange_private_destination}/${lagrange_standin_implib}")
else()
  install(TARGETS zel32 LIBRARY DESTINATION ${lagrange_private_destination}
          COMPONENT standin_host)
  set(lagrange_standin_location "${lagrange_private_destination}/$<TARGET_FILE_NAME:zel32>")
  set(lagrange_standin_implib "")
endif()
configure_file(cmake/lagrange-standin-host.cmake.in
  ${CMAKE_BINARY_DIR}/lagrange-standin-host.cmake.configured @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/lagrange-standin-host.cmake
     INPUT ${CMAKE_BINARY_DIR}/lagrange-standin-host.cmake.configured)
install(FILES ${CMAKE_BINARY_DIR}/lagrange-standin-host.cmake
        DESTINATION ${lagrange_package_dir} COMPONENT standin_host)

# The CMake package: lagrange::headers, lagrange::provider, and where it was
# installed, lagrange::standin_host. lagrange_VERSION is the kit's version.
install(EXPORT lagrange-targets NAMESPACE lagrange:: DESTINATION ${lagrange_package_dir}
        COMPONENT kit)
configure_package_config_file(cmake/lagrange-config.cmake.in
  ${CMAKE_BINARY_DIR}/lagrange-config.cmake INSTALL_DESTINATION ${lagrange_package_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/lagrange-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/lagrange-config.cmake
              ${CMAKE_BINARY_DIR}/lagrange-config-version.cmake
        DESTINATION ${lagrange_package_dir} COMPONENT kit)

# The pkg-config file, written at install time with the prefix installed to,
# so that pkg-config prints plain paths (-IP/include). A kit moved elsewhere
# is found with pkg-config --define-prefix, which takes the prefix from where
# the file lies (two folders up from lib/pkgconfig/).
set(lagrange_install_prefix "@lagrange_install_prefix@")  # filled in at install
configure_file(cmake/lagrange.pc.in ${CMAKE_BINARY_DIR}/lagrange.pc.configured @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/lagrange.pc.in
     INPUT ${CMAKE_BINARY_DIR}/lagrange.pc.configured)
set(lagrange_pc_folder ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(CODE "
  # A relative prefix counts from the folder cmake --install runs in, which
  # is the current source folder of the install script; the root (which
  # cmake --install --prefix / makes empty) stays empty.
  set(lagrange_install_prefix \"\")
  if(NOT CMAKE_INSTALL_PREFIX STREQUAL \"\")
    cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE lagrange_install_prefix)
    string(REGEX REPLACE \"/+\$\" \"\" lagrange_install_prefix \"\${lagrange_install_prefix}\")
  endif()
  set(lagrange_pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${lagrange_pc_folder}/lagrange.pc\")
  message(STATUS \"Installing: \${lagrange_pc}\")
  configure_file(\"${CMAKE_BINARY_DIR}/lagrange.pc.in\" \"\${lagrange_pc}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${lagrange_pc}\")
" COMPONENT kit)
