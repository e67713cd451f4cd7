#!/usr/bin/env bash
# The panel tool from the outside: exit codes, one-line errors, nothing overwritten.
set -u
panel=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi; }

"$panel" create "$tmp/p" >"$tmp/out" 2>&1; rc=$?
check "create succeeds" "[ $rc = 0 ]"
check "create lays out the panel" "[ -f $tmp/p/panel.xml ] && [ -d $tmp/p/fs/MMCMemory ] && [ -d $tmp/p/rom ]"
check "factory registry kept in rom" "[ -n \"\$(ls $tmp/p/rom)\" ]"

"$panel" create "$tmp/p" >"$tmp/out" 2>&1; rc=$?
check "create refuses an existing panel" "[ $rc != 0 ] && [ \$(wc -l <$tmp/out) = 1 ]"

mkdir -p "$tmp/other" && echo mine >"$tmp/other/keep"
"$panel" create "$tmp/other" >"$tmp/out" 2>&1; rc=$?
check "create refuses a folder with files" "[ $rc != 0 ] && [ \"\$(cat $tmp/other/keep)\" = mine ] && [ ! -e $tmp/other/panel.xml ]"

"$panel" frobnicate "$tmp/p" >"$tmp/out" 2>&1; rc=$?
check "unknown command" "[ $rc != 0 ] && [ \$(wc -l <$tmp/out) = 1 ]"

exit $fail
