#!/usr/bin/env bash
# Each body of the fast pass is built for its own instruction set, so no
# other object may link to code of it: its object file defines one symbol
# that other objects can see, the body's entry (fast_pass_<body>). An inline
# function emitted there out of line (a weak or COMDAT definition) could be
# taken by the linker for every caller, AVX2 code on a CPU without it.
#   check_body_symbols.sh NM FILTER_LIBRARY
set -u
nm=$1
library=$2
failed=0
members=$("$nm" -A -g --defined-only "$library" 2>/dev/null | grep -E 'fast_pass_[a-z0-9_]+\.cpp\.o(bj)?:' || true)
bodies=$(sed -nE 's/.*(fast_pass_[a-z0-9_]+)\.cpp\.o(bj)?:.*/\1/p' <<<"$members" | sort -u)
if [ -z "$bodies" ]; then
  echo "FAIL: no body objects in $library"
  exit 1
fi
for body in $bodies; do
  # Code only (T, W): a sanitizer's type records of function types are data.
  symbols=$(grep -E "${body}\.cpp\.o(bj)?:" <<<"$members" | awk '$(NF-1) ~ /^[TW]$/ {print $NF}')
  others=$(grep -v -E "^_?_ZN8lagrange[0-9]+${body}E" <<<"$symbols" || true)
  if [ -n "$others" ]; then
    echo "FAIL: $body defines symbols other objects can link to:"
    echo "$others"
    failed=1
  elif [ "$(wc -l <<<"$symbols")" -ne 1 ]; then
    echo "FAIL: $body does not define its entry once"
    failed=1
  fi
done
[ $failed -eq 0 ] && echo "bodies define only their entries: $(echo $bodies)"
exit $failed
