#!/usr/bin/env bash
# The built DLLs as a Windows loader sees them: lagrange.dll is PE32 for
# i386, exports nothing, imports exactly the seven host functions by their
# plain names from zel32.dll, and otherwise only system DLLs.
set -u
objdump=$1
provider=$2
host=$3
failed=0
fail() { echo "FAIL: $*"; failed=1; }

seven="HOV_digital_configuration HOV_mem_alloc_lock HOV_mem_free_lock HOV_sample_playback_rate
KEP_provider_library_handle KEP_register_interface KEP_unregister_interface"
seven=$(tr ' ' '\n' <<<"$seven" | sort)

headers=$("$objdump" -p "$provider")
grep -q 'file format pei-i386' <<<"$headers" || fail "not a PE file for i386"
grep -qE '^Magic[[:space:]]+010b[[:space:]]+\(PE32\)' <<<"$headers" || fail "not PE32"

# No export table, or one that lists nothing.
exports=$(awk '/^Number in:/{getline; print $NF; exit}' <<<"$headers")
[ -z "$exports" ] || [ $((16#$exports)) -eq 0 ] || fail "the provider exports $exports entries"

# The imports, per DLL: the names listed under each "DLL Name:".
imports_from() {
  awk -v dll="$1" '
    /^\tDLL Name:/ { current = $3; next }
    /^[^\t]/ { current = "" }
    current == dll && /^\t[0-9a-f]+\t/ { print $NF }' <<<"$2" | sort
}
host_imports=$(imports_from zel32.dll "$headers")
[ "$host_imports" = "$seven" ] || fail "imports from zel32.dll are:"$'\n'"$host_imports"

dlls=$(awk '/^\tDLL Name:/ {print $3}' <<<"$headers" | sort -u)
for dll in $dlls; do
  case "$dll" in
    zel32.dll | KERNEL32.dll | msvcrt.dll | USER32.dll | ADVAPI32.dll) ;;
    *) fail "imports from $dll, which does not come with Windows" ;;
  esac
done

host_exports=$("$objdump" -p "$host" | awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^\t\[/ {print $NF}')
for f in $seven; do
  grep -qx "$f" <<<"$host_exports" || fail "zel32.dll does not export $f by its plain name"
done

[ $failed -eq 0 ] && echo "Windows binary interface: ok"
exit $failed
