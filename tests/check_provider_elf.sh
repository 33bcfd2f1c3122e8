#!/usr/bin/env bash
# The built provider as a host's loader sees it: it needs libzel32.so, leaves
# the seven host functions undefined, and defines no dynamic symbol of its own.
set -u
provider=$1
host=$2
failed=0
fail() { echo "FAIL: $*"; failed=1; }

defined=$(nm -D --defined-only "$provider")
[ -z "$defined" ] || fail "the provider defines dynamic symbols:"$'\n'"$defined"

readelf -d "$provider" | grep -q 'NEEDED.*\[libzel32.so\]' || fail "libzel32.so is not needed"
readelf -d "$host" | grep -q 'SONAME.*\[libzel32.so\]' || fail "the host's soname is not libzel32.so"

undefined=$(nm -D --undefined-only "$provider" | awk '{print $NF}')
for f in KEP_provider_library_handle KEP_register_interface KEP_unregister_interface \
         HOV_mem_alloc_lock HOV_mem_free_lock HOV_digital_configuration HOV_sample_playback_rate; do
  grep -qx "$f" <<<"$undefined" || fail "$f is not imported"
  nm -D --defined-only "$host" | awk '{print $NF}' | grep -qx "$f" || fail "the host does not define $f"
done
# Only the host's seven and the C and C++ runtimes' symbols are imported.
extra=$(grep -v -E '^(KEP_|HOV_)' <<<"$undefined" | grep -E '^(KEP|HOV|zel32)' || true)
[ -z "$extra" ] || fail "unexpected host imports: $extra"

[ $failed -eq 0 ] && echo "provider binary interface: ok"
exit $failed
