#!/usr/bin/env bash
# The panel tool's process commands from the outside: boot, ps, run, input, shutdown.
set -u
panel=$1
bin=$(dirname "$panel")
tmp=$(mktemp -d)
p=$tmp/p
cleanup() { "$panel" shutdown "$p" >/dev/null 2>&1; rm -rf "$tmp"; }
trap cleanup EXIT
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi; }
one_line_error() { [ "$1" != 0 ] && [ "$(wc -l <"$tmp/err")" = 1 ]; }

"$panel" create "$p" >/dev/null 2>&1 || { echo "FAILED: create"; exit 1; }
# The factory registry launches explorer.exe (Launch50): let the stub runtime play it.
mkdir -p "$p/fs/Windows" "$p/fs/MMCMemory"
echo image >"$p/fs/Windows/explorer.exe"
echo image >"$p/fs/MMCMemory/Exit3.exe"
echo image >"$p/fs/MMCMemory/Unmapped.exe"
echo image >"$p/fs/MMCMemory/Sleep.exe"
programs="<Programs><Program image=\"explorer.exe\" host=\"$bin/stub_runtime\"><Arg>--class</Arg><Arg>ShellStub</Arg></Program>"
programs+="<Program image=\"Exit3.exe\" host=\"$bin/platform_proc_child\"><Arg>exit</Arg><Arg>3</Arg></Program>"
programs+="<Program image=\"Sleep.exe\" host=\"$bin/platform_proc_child\"><Arg>sleep</Arg></Program></Programs>"
sed -i "s|<Programs/>|$programs|" "$p/panel.xml"

"$panel" boot "$p" >"$tmp/out" 2>"$tmp/err"; rc=$?
check "boot succeeds" "[ $rc = 0 ]"
check "boot starts the mapped launch entry" "grep -q 'Launch50 \"explorer.exe\": started' $p/run/boot.log"
check "boot logs and skips entries it cannot start" "grep -q 'Launch10 \"shell.exe\": skipped' $p/run/boot.log"

"$panel" ps "$p" >"$tmp/out" 2>"$tmp/err"; rc=$?
check "ps lists the started program" "[ $rc = 0 ] && grep -q 'Windows.explorer.exe' $tmp/out"

"$panel" run "$p" '\MMCMemory\Exit3.exe' a b >"$tmp/out" 2>"$tmp/err"; rc=$?
check "run passes the exit code on" "[ $rc = 3 ]"
check "run says how its program ended" "[ \"\$(cat $tmp/err)\" = 'panel run: Exit3.exe: exit code 3' ]"

# A program in the foreground, ended from elsewhere: the runner says why.
sleeping() { "$panel" ps "$p" | grep -c 'Sleep.exe'; }
wait_for() { for _ in $(seq 500); do eval "$1" && return 0; sleep 0.02; done; return 1; }
for ending in shutdown boot; do
  "$panel" run "$p" '\MMCMemory\Sleep.exe' >"$tmp/out" 2>"$tmp/err" & runner=$!
  wait_for '[ "$(sleeping)" = 1 ]'
  "$panel" "$ending" "$p" >/dev/null 2>&1
  wait "$runner"
  case $ending in shutdown) why="ended by shutdown" ;; boot) why="panel rebooted" ;; esac
  check "run after $ending: $why" "grep -qx 'panel run: Sleep.exe: $why' $tmp/err"
done
# Stopping the runner stops its program; so does killing it outright.
"$panel" run "$p" '\MMCMemory\Sleep.exe' >"$tmp/out" 2>"$tmp/err" & runner=$!
wait_for '[ "$(sleeping)" = 1 ]'
kill -TERM "$runner"; wait "$runner"
check "a stopped runner stops its program" "wait_for '[ \"\$(sleeping)\" = 0 ]' && grep -qx 'panel run: Sleep.exe: stopped by signal 15' $tmp/err"
"$panel" run "$p" '\MMCMemory\Sleep.exe' >"$tmp/out" 2>"$tmp/err" & runner=$!
wait_for '[ "$(sleeping)" = 1 ]'
kill -KILL "$runner"; wait "$runner" 2>/dev/null
check "a killed runner takes its program along" "wait_for '[ \"\$(sleeping)\" = 0 ]'"
# Ctrl-C reaches the runner and its program together: the runner says so.
"$panel" run "$p" '\MMCMemory\Sleep.exe' >"$tmp/out" 2>"$tmp/err" & runner=$!
wait_for '[ "$(sleeping)" = 1 ]'
kill -INT "$runner" "$("$panel" ps "$p" | awk '/Sleep.exe/ {print $1}')"; wait "$runner"
check "Ctrl-C: the runner says it was interrupted" "grep -qx 'panel run: Sleep.exe: interrupted by Ctrl-C (killed by signal 2)' $tmp/err"
"$panel" run "$p" '\MMCMemory\Missing.exe' >"$tmp/out" 2>"$tmp/err"; rc=$?
check "run refuses a missing image" "one_line_error $rc && grep -q 'no program' $tmp/err"
"$panel" run "$p" '\MMCMemory\Unmapped.exe' >"$tmp/out" 2>"$tmp/err"; rc=$?
check "run refuses an unmapped image" "one_line_error $rc && grep -q 'not in the program map' $tmp/err"

"$panel" input "$p" touch 10 20 >"$tmp/out" 2>"$tmp/err"; rc=$?
check "touch is fed" "[ $rc = 0 ]"
"$panel" input "$p" touch 10 >"$tmp/out" 2>"$tmp/err"; rc=$?
check "touch needs two coordinates" "one_line_error $rc"
"$panel" input "$p" touch x 20 >"$tmp/out" 2>"$tmp/err"; rc=$?
check "touch refuses a bad coordinate" "one_line_error $rc"
"$panel" input "$p" activity >"$tmp/out" 2>"$tmp/err" && "$panel" input "$p" idle >"$tmp/out" 2>"$tmp/err"; rc=$?
check "activity and idle" "[ $rc = 0 ]"
"$panel" input "$p" wiggle >"$tmp/out" 2>"$tmp/err"; rc=$?
check "unknown input" "one_line_error $rc"

"$panel" shutdown "$p" >"$tmp/out" 2>"$tmp/err"; rc=$?
check "shutdown ends every panel process" "[ $rc = 0 ] && grep -q '^1 panel processes ended' $tmp/out"
"$panel" ps "$p" >"$tmp/out" 2>"$tmp/err"
check "nothing runs after shutdown" "[ \$(wc -l <$tmp/out) = 1 ]"

"$panel" ps "$tmp/nowhere" >"$tmp/out" 2>"$tmp/err"; rc=$?
check "ps of a folder without a panel" "one_line_error $rc"
"$panel" boot >"$tmp/out" 2>"$tmp/err"; rc=$?
check "boot without a folder" "one_line_error $rc"

exit $fail
