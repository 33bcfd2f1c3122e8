# Fails when a source file includes a header of a layer its folder may not
# use. Run by the build before anything compiles:
#   cmake -DSOURCE_DIR=<tree> -DSTAMP=<file> -P check_layers.cmake
# The layers a folder may include besides its own ("<layer>/<file>.h"); the
# public header <lagrange/...> is open to every folder.
cmake_minimum_required(VERSION 3.25)
set(layers host filter provider zel32)
set(allowed_host "")
set(allowed_filter "")
set(allowed_provider host filter)
set(allowed_zel32 host)
set(allowed_tests filter zel32)
set(allowed_bench filter zel32)
set(allowed_fuzz filter zel32)
set(allowed_tools zel32)

set(wrong 0)
foreach(folder host filter provider zel32 tests bench fuzz tools)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.c
       ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(file ${files})
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z0-9_]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([a-z0-9_]+)/.*$" "\\1" layer "${line}")
      if(layer IN_LIST layers AND NOT layer STREQUAL folder AND NOT layer IN_LIST allowed_${folder})
        file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
        message(SEND_ERROR "${name}: ${folder}/ may not include ${layer}/ (${line})")
        set(wrong 1)
      endif()
    endforeach()
  endforeach()
endforeach()
if(NOT wrong)
  file(TOUCH ${STAMP})
endif()
