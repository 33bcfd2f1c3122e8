#!/usr/bin/env bash
# The built DLLs as a Windows loader sees them: lagrange.dll is PE32 for
# i386 or PE32+ for x86-64, exports nothing, imports exactly the seven host
# functions by their plain names from zel32.dll, and otherwise only system
# DLLs.
#   check_provider_pe.sh OBJDUMP i386|x86-64 PROVIDER HOST
set -u
objdump=$1
machine=$2
provider=$3
host=$4
failed=0
fail() { echo "FAIL: $*"; failed=1; }

seven="HOV_digital_configuration HOV_mem_alloc_lock HOV_mem_free_lock HOV_sample_playback_rate
KEP_provider_library_handle KEP_register_interface KEP_unregister_interface"
seven=$(tr ' ' '\n' <<<"$seven" | sort)

case "$machine" in
  i386) kind=PE32 magic=010b ;;
  x86-64) kind=PE32+ magic=020b ;;
  *) echo "unknown machine $machine"; exit 2 ;;
esac
headers=$("$objdump" -p "$provider")
grep -q "file format pei-$machine\$" <<<"$headers" || fail "not a PE file for $machine"
[ "$(awk '/^Magic/ {print $2, $3; exit}' <<<"$headers")" = "$magic ($kind)" ] || fail "not $kind"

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
    zel32.dll | KERNEL32.dll | msvcrt.dll) ;;
    *) fail "imports from $dll: only zel32.dll, KERNEL32.dll and msvcrt.dll" ;;
  esac
done

host_exports=$("$objdump" -p "$host" | awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^\t\[/ {print $NF}')
for f in $seven; do
  grep -qx "$f" <<<"$host_exports" || fail "zel32.dll does not export $f by its plain name"
done

[ $failed -eq 0 ] && echo "Windows binary interface: ok"
exit $failed
