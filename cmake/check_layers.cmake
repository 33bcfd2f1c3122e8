# Fails when a source file includes a header against the layers' direction.
# Run by the build before anything compiles:
#   cmake -DSOURCE_DIR=<tree> -DSTAMP=<file> -P check_layers.cmake
# Every folder of the tree is a layer. A folder may include its own headers,
# those of the layers listed for it ("<layer>/<file>.h" or <layer/file.h>),
# and the public headers <lagrange/...> (include/lagrange), which every
# folder may use. No include may climb out of a folder ("../").
cmake_minimum_required(VERSION 3.25)
set(folders include host filter provider zel32 tests bench fuzz tools)
set(allowed_include "")
set(allowed_host "")
set(allowed_filter "")
set(allowed_provider host filter)
set(allowed_zel32 host)
set(allowed_tests filter zel32)
set(allowed_bench filter zel32)
set(allowed_fuzz filter zel32 tests)
set(allowed_tools zel32)

set(wrong 0)
foreach(folder ${folders})
  file(GLOB_RECURSE files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.c
       ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(file ${files})
    file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"<]*[\"<]([^\">]*)[\">].*$" "\\1" path "${line}")
      if(path MATCHES "(^|/)\\.\\.(/|$)")
        message(SEND_ERROR "${name}: an include climbs out of its folder (${line})")
        set(wrong 1)
        continue()
      endif()
      if(NOT path MATCHES "/")
        continue()
      endif()
      string(REGEX REPLACE "/.*$" "" layer "${path}")
      if(layer IN_LIST folders AND NOT layer STREQUAL folder
         AND NOT layer IN_LIST allowed_${folder})
        message(SEND_ERROR "${name}: ${folder}/ may not include ${layer}/ (${line})")
        set(wrong 1)
      endif()
    endforeach()
  endforeach()
endforeach()
if(NOT wrong)
  file(TOUCH ${STAMP})
endif()
