# The kit's version, the one in project(VERSION), carried where a host and
# its users look for it: <lagrange/kit_version.h> (which lagrange.h
# includes), and on Windows the version resource of each DLL. The package
# version file and the pkg-config file take it in install_kit.cmake. The
# provider's "Version" attribute is the interface's version, 0x100 in every
# kit, and does not follow it.
if(PROJECT_VERSION_PATCH STREQUAL "")
  message(FATAL_ERROR "project(VERSION) needs all three parts, major.minor.patch")
endif()

set(lagrange_generated_include ${CMAKE_BINARY_DIR}/include)
configure_file(${PROJECT_SOURCE_DIR}/cmake/kit_version.h.in
               ${lagrange_generated_include}/lagrange/kit_version.h @ONLY)
target_include_directories(lagrange_headers INTERFACE
  $<BUILD_INTERFACE:${lagrange_generated_include}>)

if(WIN32)
  enable_language(RC)
  # lagrange_version_resource(TARGET FILE DESCRIPTION)
  function(lagrange_version_resource target file description)
    set(lagrange_rc_name ${target})
    set(lagrange_rc_file ${file})
    set(lagrange_rc_description ${description})
    set(rc ${CMAKE_BINARY_DIR}/version/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version_resource.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
  endfunction()
  lagrange_version_resource(lagrange lagrange.dll
    "Lagrangian Interpolator, a sample-rate-converting filter provider for zel32")
  lagrange_version_resource(zel32 zel32.dll
    "Stand-in zel32 host library, for testing a host against the Lagrangian Interpolator")
endif()
