#!/usr/bin/env bash
# The built provider holds no x87 instruction: its arithmetic is SSE2, and it
# neither reads nor changes the x87 control and status words of the host's
# threads. Every instruction of the library's code counts: the provider's own
# functions, and the C and C++ runtime code linked into it (start-up, thread
# attach and detach, the CPU feature check) together with all that this code
# could reach, since nothing is linked in unless something may call it. Code
# in other libraries (the system's C runtime, the host) is not part of it.
#   check_no_x87.sh OBJDUMP LIBRARY
set -u
objdump=$1
library=$2
listing=$("$objdump" -d --no-show-raw-insn "$library") || {
  echo "FAIL: cannot disassemble $library"
  exit 1
}
# x87 instructions: every mnemonic beginning with f (fld, fistp, fnstcw,
# fldcw, fninit, frndint, fclex, fwait, fxrstor, ...; "fs" is a segment
# prefix), and MMX, which works in the x87 registers (emms, %mm operands).
# The Windows linker places the constructor and destructor tables in the
# code section; they hold function addresses, not instructions, and are
# not read as code (an address's bytes may look like any instruction).
x87=$(awk '
  /^[0-9a-f]+ <.*>:$/ {
    function_name = $2
    table = function_name == "<__CTOR_LIST__>:" || function_name == "<__DTOR_LIST__>:"
    next
  }
  table { next }
  /^ *[0-9a-f]+:\t/ {
    split($0, field, "\t")
    instruction = field[2]
    mnemonic = instruction
    sub(/ .*/, "", mnemonic)
    if ((mnemonic ~ /^f/ && mnemonic != "fs") || mnemonic == "emms" || instruction ~ /%mm[0-7]/)
      print function_name, mnemonic
  }' <<<"$listing" | sort | uniq -c)
instructions=$(grep -c $'^ *[0-9a-f]*:\t' <<<"$listing")
if [ -n "$x87" ]; then
  echo "FAIL: x87 instructions in $library (count, function, mnemonic):"
  echo "$x87"
  exit 1
fi
echo "no x87 instruction among the $instructions instructions of $(basename "$library")"
