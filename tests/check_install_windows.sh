#!/usr/bin/env bash
# The Windows kit: cmake --install puts lagrange.dll in bin/, the headers in
# include/lagrange/, the CMake package and pkg-config file in lib/, the
# seven host functions' export list in lib/lagrange/, and the stand-in
# zel32.dll with its import library in lib/lagrange/ only. Both DLLs carry
# the kit's version in their version resource. Two hosts are cross-built
# against the installed tree and run under wine: the minimal host of
# docs/writing-a-host.md, from the page's own code blocks, with a zel32.dll of
# its own, and the C host program on the stand-in (tests/install_host/).
#   check_install_windows.sh BUILD_DIR SOURCE_DIR TOOLCHAIN_FILE KIT_VERSION OBJDUMP WINDRES win32|win64
set -eu
build=$1
source=$2
toolchain=$3
version=$4
objdump=$5
windres=$6
wine_arch=$7
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
prefix="$scratch/kit"

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/lagrange.dll include/lagrange/lagrange.h include/lagrange/host_functions.h \
            include/lagrange/kit_version.h include/lagrange/standin/zel32_control.h \
            lib/lagrange/zel32.dll lib/lagrange/libzel32.dll.a lib/lagrange/host_functions.def \
            lib/cmake/lagrange/lagrange-config.cmake lib/pkgconfig/lagrange.pc; do
  [ -f "$prefix/$file" ] || fail "no $file"
done
stray=$(cd "$prefix" && find . -iname '*zel32*' ! -path './lib/lagrange/*' ! -path './include/lagrange/standin/*')
[ -z "$stray" ] || fail "the stand-in host library is installed outside lib/lagrange/: $stray"

# The export list names exactly what the installed provider imports from zel32.dll.
imports=$("$objdump" -p "$prefix/bin/lagrange.dll" | awk '
  /^\tDLL Name:/ { current = $3; next }
  /^[^\t]/ { current = "" }
  current == "zel32.dll" && /^\t[0-9a-f]+\t/ { print $NF }' | sort)
listed=$(sed -nE 's/^ +([A-Za-z_]+)$/\1/p' "$prefix/lib/lagrange/host_functions.def" | sort)
[ "$(wc -l <<<"$imports")" -eq 7 ] || fail "the provider imports from zel32.dll:"$'\n'"$imports"
[ "$listed" = "$imports" ] || fail "host_functions.def lists:"$'\n'"$listed"

# The kit's version in both DLLs' version resources, the header and the .pc.
IFS=. read -r major minor patch <<<"$version"
for dll in bin/lagrange.dll lib/lagrange/zel32.dll; do
  resource=$("$windres" -i "$prefix/$dll" -O rc 2>&1) || fail "$dll has no resources: $resource"
  for line in "FILEVERSION $major, $minor, $patch, 0" "PRODUCTVERSION $major, $minor, $patch, 0" \
              "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\"" \
              "VALUE \"OriginalFilename\", \"${dll##*/}\""; do
    grep -qF "$line" <<<"$resource" || fail "the version resource of $dll has no $line"
  done
done
grep -qx "#define LAGRANGE_KIT_VERSION \"$version\"" "$prefix/include/lagrange/kit_version.h" ||
  fail "kit_version.h is not at $version"
grep -qx "Version: $version" "$prefix/lib/pkgconfig/lagrange.pc" || fail "lagrange.pc is not at $version"
grep -qx 'provider=${providerdir}/lagrange.dll' "$prefix/lib/pkgconfig/lagrange.pc" ||
  fail "lagrange.pc names another provider"

# Cross-built hosts. The toolchain confines find_package to its own root, so
# the package is named by its folder; the programs run in the build tree's
# wine prefix.
export WINEPREFIX="$build/wineprefix"
configure() { # SOURCE BUILD [ARGS...]
  local from=$1 to=$2
  shift 2
  cmake -S "$from" -B "$to" -G Ninja --toolchain "$toolchain" \
    -Dlagrange_DIR="$prefix/lib/cmake/lagrange" "$@" >"$scratch/configure.log" 2>&1 ||
    { cat "$scratch/configure.log"; fail "$from does not configure against the installed kit"; }
  cmake --build "$to" >"$scratch/build.log" 2>&1 ||
    { cat "$scratch/build.log"; fail "$from does not build against the installed kit"; }
}

page_host="$scratch/page-host"
files=$("$source/tests/extract_code_blocks.sh" "$source/docs/writing-a-host.md" "$page_host")
grep -qx minimal_host.c <<<"$files" && grep -qx CMakeLists.txt <<<"$files" ||
  fail "the page's code blocks are: $files"
configure "$page_host" "$page_host/build"
exports=$("$objdump" -p "$page_host/build/zel32.dll" |
  awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^\t\[/ {print $NF}' | sort)
for f in $imports; do
  grep -qx "$f" <<<"$exports" || fail "the page's zel32.dll does not export $f by its plain name"
done
ctest --test-dir "$page_host/build" --output-on-failure >"$scratch/ctest.log" ||
  { cat "$scratch/ctest.log"; fail "the page's host fails under wine"; }

configure "$source/tests/install_host" "$scratch/install-host" -DLAGRANGE_EXPECTED_VERSION="$version"
[ -f "$scratch/install-host/zel32.dll" ] || fail "the stand-in zel32.dll is not beside the program"
printed=$("$source/cmake/run-under-wine" "$build" "$wine_arch" "$scratch/install-host/install_host.exe" |
  tr -d '\r') || fail "the host program on the stand-in failed: $printed"
[ "$printed" = ok ] || fail "the host program on the stand-in printed: $printed"
echo "installed Windows kit and hosts: ok"
