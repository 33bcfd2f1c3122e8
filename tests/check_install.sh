#!/usr/bin/env bash
# Installs the build into a scratch folder and checks the kit a host
# programmer gets: the public headers, the provider, the CMake package and
# the pkg-config file with plain paths, the kit's version in each, and the
# stand-in host library in lib/lagrange/ only, as an optional part.
# Two hosts are built against the installed tree: the C host program on the
# stand-in (tests/install_host/, through find_package), and the minimal host
# of docs/writing-a-host.md, taken from the page's own code blocks, through
# CMake and through pkg-config against the kit without the stand-in. The
# installed tool must find the provider in the prefix, or wherever
# --provider points.
#   check_install.sh BUILD_DIR SOURCE_DIR C_COMPILER "C_FLAGS" KIT_VERSION
set -eu
build=$1
source=$2
cc=$3
cflags=${4:-}
version=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
prefix="$scratch/kit"

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(sed -nE 's/^CMAKE_INSTALL_LIBDIR:PATH=(.*)/\1/p' "$build/CMakeCache.txt")
for file in include/lagrange/lagrange.h include/lagrange/host_functions.h \
            include/lagrange/kit_version.h include/lagrange/standin/zel32_control.h \
            "$libdir/liblagrange.so" "$libdir/lagrange/libzel32.so" \
            "$libdir/cmake/lagrange/lagrange-config.cmake" "$libdir/pkgconfig/lagrange.pc"; do
  [ -f "$prefix/$file" ] || fail "no $file"
done
[ ! -e "$prefix/$libdir/libzel32.so" ] || fail "the stand-in host library is in the public $libdir/"
[ -f "$prefix/$libdir/lagrange-resample/libzel32.so" ] || fail "the tool's host library is missing"

# The kit's version, the build tree's project(VERSION), in the header and the
# pkg-config file (the CMake package's is checked by the host program).
IFS=. read -r major minor patch <<<"$version"
header="$prefix/include/lagrange/kit_version.h"
for line in "LAGRANGE_KIT_VERSION \"$version\"" "LAGRANGE_KIT_VERSION_MAJOR $major" \
            "LAGRANGE_KIT_VERSION_MINOR $minor" "LAGRANGE_KIT_VERSION_PATCH $patch"; do
  grep -qx "#define $line" "$header" || fail "kit_version.h has no #define $line"
done

# pkg-config: plain paths from the prefix installed to.
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
[ "$(pkg-config --modversion lagrange)" = "$version" ] ||
  fail "pkg-config's version is $(pkg-config --modversion lagrange)"
cflags_printed=$(pkg-config --cflags lagrange | sed -E 's/ +$//')
[ "$cflags_printed" = "-I$prefix/include" ] || fail "pkg-config --cflags says $cflags_printed"
[ "$(pkg-config --variable=provider lagrange)" = "$prefix/$libdir/liblagrange.so" ] ||
  fail "pkg-config's provider is $(pkg-config --variable=provider lagrange)"

# A sanitized provider needs the sanitizer runtimes in the program, its C++
# part included.
ldflags=$cflags
case "$cflags" in *-fsanitize=*) ldflags="$cflags -fsanitize-link-c++-runtime -lstdc++" ;; esac
configure() { # SOURCE BUILD PREFIX [ARGS...]
  local from=$1 to=$2 kit=$3
  shift 3
  cmake -S "$from" -B "$to" -G Ninja -DCMAKE_PREFIX_PATH="$kit" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DCMAKE_SHARED_LINKER_FLAGS="$cflags" "$@" >"$scratch/configure.log" 2>&1
}

# The host program on the stand-in host library.
configure "$source/tests/install_host" "$scratch/install-host" "$prefix" \
  -DLAGRANGE_EXPECTED_VERSION="$version" ||
  fail "the host program does not configure against the installed package"
cmake --build "$scratch/install-host" >/dev/null || fail "the host program does not build"
[ "$("$scratch/install-host/install_host")" = ok ] || fail "the host program failed"

# The kit alone: no stand-in anywhere, and a host that asks for it fails.
kit_only="$scratch/kit-only"
cmake --install "$build" --prefix "$kit_only" --component kit >/dev/null
[ -z "$(find "$kit_only" -name '*zel32*')" ] || fail "the kit alone installs a stand-in"
if configure "$source/tests/install_host" "$scratch/install-host-kit-only" "$kit_only"; then
  fail "find_package found the stand-in host in the kit alone"
fi

# The minimal host of docs/writing-a-host.md, from the page, in a folder of
# its own, against the kit alone: it needs no stand-in.
page_host="$scratch/page-host"
files=$("$source/tests/extract_code_blocks.sh" "$source/docs/writing-a-host.md" "$page_host")
[ "$files" = $'minimal_host.c\nCMakeLists.txt\nbuild-with-pkg-config.sh' ] ||
  fail "the page's code blocks are: $files"
lines=$(wc -l <"$page_host/minimal_host.c")
[ "$lines" -lt 200 ] || fail "the page's minimal host has $lines lines"
configure "$page_host" "$page_host/build" "$kit_only" ||
  { cat "$scratch/configure.log"; fail "the page's host does not configure"; }
cmake --build "$page_host/build" >/dev/null || fail "the page's host does not build with CMake"
ctest --test-dir "$page_host/build" --output-on-failure >"$scratch/ctest.log" ||
  { cat "$scratch/ctest.log"; fail "the page's host fails, built with CMake"; }
printed=$(cd "$page_host" && PKG_CONFIG_PATH="$kit_only/$libdir/pkgconfig" CC="$cc" \
  CFLAGS="$cflags" LDFLAGS="$ldflags" sh -e build-with-pkg-config.sh) ||
  fail "the page's host fails, built with pkg-config"
[ "$printed" = ok ] || fail "the page's host built with pkg-config printed: $printed"

# The installed tool.
tool="$prefix/bin/lagrange-resample"
[ -x "$tool" ] || fail "no installed tool"
"$tool" -o "$scratch/found.wav" || fail "the installed tool did not find the provider"
moved="$scratch/elsewhere"
mkdir "$moved"
mv "$prefix/$libdir/liblagrange.so" "$moved/"
if "$tool" -o "$scratch/missing.wav" 2>/dev/null; then
  fail "the tool ran without a provider"
fi
"$tool" --provider "$moved/liblagrange.so" -o "$scratch/named.wav" || fail "--provider was not used"
cmp -s "$scratch/found.wav" "$scratch/named.wav" || fail "the two renders differ"

# A kit moved as a whole: pkg-config --define-prefix finds it where it lies.
mv "$kit_only" "$scratch/relocated"
export PKG_CONFIG_PATH="$scratch/relocated/$libdir/pkgconfig"
cflags_printed=$(pkg-config --define-prefix --cflags lagrange | sed -E 's/ +$//')
[ "$cflags_printed" = "-I$scratch/relocated/include" ] ||
  fail "moved, pkg-config --define-prefix --cflags says $cflags_printed"
[ "$(pkg-config --define-prefix --variable=provider lagrange)" = \
  "$scratch/relocated/$libdir/liblagrange.so" ] ||
  fail "moved, pkg-config's provider is $(pkg-config --define-prefix --variable=provider lagrange)"
echo "installed kit, hosts and tool: ok"
