#!/usr/bin/env bash
# Writes each code block of a Markdown page whose opening fence names a file
# (```c minimal_host.c) into that file in FOLDER, and lists the files
# written. Blocks without a file name are examples and are left out.
#   extract_code_blocks.sh PAGE FOLDER
set -eu
page=$1
folder=$2
mkdir -p "$folder"
awk -v folder="$folder" '
  /^```[A-Za-z0-9_+-]+ [^ ]+$/ && file == "" { file = folder "/" $2; printf "" > file; print $2; next }
  /^```/ && file != "" { close(file); file = ""; next }
  file != "" { print > file }
  END { if (file != "") { print "unterminated code block: " file > "/dev/stderr"; exit 1 } }
' "$page"
