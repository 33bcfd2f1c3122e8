#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the kit a host
# programmer gets: the public header, the provider, the CMake package and the
# pkg-config file, and no stand-in host library in the public library folder.
# A C host program is built against the installed tree through
# find_package(lagrange) and run. The installed tool must find the provider
# in the prefix, or wherever --provider points.
#   check_install.sh BUILD_DIR SOURCE_DIR C_COMPILER "C_FLAGS"
set -eu
build=$1
source=$2
cc=$3
cflags=${4:-}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(sed -nE 's/^CMAKE_INSTALL_LIBDIR:PATH=(.*)/\1/p' "$build/CMakeCache.txt")
[ -f "$prefix/include/lagrange/lagrange.h" ] || fail "no header in include/lagrange/"
[ -f "$prefix/$libdir/liblagrange.so" ] || fail "no provider in $libdir/"
[ -f "$prefix/$libdir/cmake/lagrange/lagrange-config.cmake" ] || fail "no CMake package"
[ -f "$prefix/$libdir/pkgconfig/lagrange.pc" ] || fail "no pkg-config file"
[ ! -e "$prefix/$libdir/libzel32.so" ] || fail "the stand-in host library is in the public $libdir/"
[ -f "$prefix/$libdir/lagrange-resample/libzel32.so" ] || fail "the tool's host library is missing"

# pkg-config, relocated with the prefix.
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
included=$(pkg-config --cflags-only-I lagrange | sed -E 's/^-I//; s/ +$//')
[ "$included" -ef "$prefix/include" ] || fail "pkg-config --cflags says -I$included"
[ "$(pkg-config --variable=provider lagrange)" -ef "$prefix/$libdir/liblagrange.so" ] ||
  fail "pkg-config's provider is $(pkg-config --variable=provider lagrange)"

# A host program in C, through find_package. A sanitized provider needs the
# sanitizer runtimes in the program, its C++ part included.
ldflags=$cflags
case "$cflags" in *-fsanitize=*) ldflags="$cflags -fsanitize-link-c++-runtime -lstdc++" ;; esac
host_build="$prefix/host-build"
cmake -S "$source/tests/install_host" -B "$host_build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DZEL32_LIBRARY="$build/libzel32.so" -DZEL32_INCLUDE="$source/zel32" >/dev/null ||
  fail "the host program does not configure against the installed package"
cmake --build "$host_build" >/dev/null || fail "the host program does not build"
[ "$("$host_build/install_host")" = ok ] || fail "the host program failed"

# The installed tool.
tool="$prefix/bin/lagrange-resample"
[ -x "$tool" ] || fail "no installed tool"
"$tool" -o "$prefix/found.wav" || fail "the installed tool did not find the provider"
moved="$prefix/elsewhere"
mkdir "$moved"
mv "$prefix/$libdir/liblagrange.so" "$moved/"
if "$tool" -o "$prefix/missing.wav" 2>/dev/null; then
  fail "the tool ran without a provider"
fi
"$tool" --provider "$moved/liblagrange.so" -o "$prefix/named.wav" || fail "--provider was not used"
cmp -s "$prefix/found.wav" "$prefix/named.wav" || fail "the two renders differ"
echo "installed kit and tool: ok"
