#!/usr/bin/env bash
# The Windows kit: cmake --install puts lagrange.dll in bin/, the header in
# include/lagrange/, the CMake package and pkg-config file in lib/, and no
# stand-in zel32.dll anywhere.
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cmake --install "$build" --prefix "$prefix" >/dev/null
[ -f "$prefix/bin/lagrange.dll" ] || fail "no bin/lagrange.dll"
[ -f "$prefix/include/lagrange/lagrange.h" ] || fail "no header in include/lagrange/"
[ -f "$prefix/lib/cmake/lagrange/lagrange-config.cmake" ] || fail "no CMake package"
[ -f "$prefix/lib/pkgconfig/lagrange.pc" ] || fail "no pkg-config file"
[ -z "$(find "$prefix" -iname 'zel32*')" ] || fail "the stand-in host library is installed"
echo "installed Windows kit: ok"
