#!/usr/bin/env bash
# Installs the build into a scratch prefix and runs the installed tool, which
# must find libzel32.so and the provider in the prefix's library folder, or
# wherever --provider points.
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
tool="$prefix/bin/lagrange-resample"
provider=$(find "$prefix" -name liblagrange.so | head -n 1)
[ -x "$tool" ] || { echo "FAIL: no installed tool"; exit 1; }
[ -n "$provider" ] || { echo "FAIL: no installed provider"; exit 1; }
[ -n "$(find "$prefix" -name libzel32.so)" ] || { echo "FAIL: no installed host library"; exit 1; }

"$tool" -o "$prefix/found.wav" || { echo "FAIL: the installed tool did not find the provider"; exit 1; }
moved="$prefix/elsewhere"
mkdir "$moved"
mv "$provider" "$moved/"
if "$tool" -o "$prefix/missing.wav" 2>/dev/null; then
  echo "FAIL: the tool ran without a provider"; exit 1
fi
"$tool" --provider "$moved/liblagrange.so" -o "$prefix/named.wav" ||
  { echo "FAIL: --provider was not used"; exit 1; }
cmp -s "$prefix/found.wav" "$prefix/named.wav" || { echo "FAIL: the two renders differ"; exit 1; }
echo "installed tool: ok"
