#!/usr/bin/env bash
# The README's commands, run as a newcomer types them: every command the README shows (its indented
# command lines and the commands in backquotes) is either run here, in the README's order and with
# its exact text, or named below with the reason it is not; a command added to the README, or one
# changed there, fails this test until it is run here too. The README's example scripts are taken
# from it as written.
#
# The commands run in a copy of the repository's front end (scripts/demo, scripts/panel) whose build
# folders are this build's programs, with scripts/setup and cmake standing in for a build that is
# done: nothing is installed or built, everything else is the real thing.
set -u
export LC_ALL=C.UTF-8
panel=$1
source_dir=$2
readme=$source_dir/README.md
bin=$(cd "$(dirname "$panel")" && pwd)
tmp=$(mktemp -d)
root=$tmp/root
cleanup() {
  for p in "$root/build/demo-panel" "$root/build/second"; do [ -f "$p/panel.xml" ] && "$panel" shutdown "$p" >/dev/null 2>&1; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi; }

# ---- The README's commands ----------------------------------------------------------------------
# Indented lines that start a command (continuation lines joined, comments dropped), then the
# backquoted commands:
# spans with a blank that start like one and name no placeholder (DIR, ARGS, X Y ...).
readme_commands() {
  python3 - "$readme" <<'EOF'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
starts = ("scripts/", "PANEL_", "printf ", "unzip ", "for ", "cmake ", "build/", ".ci/", "rm ", "mkdir ")
found = []
lines = text.split("\n")
i = 0
while i < len(lines):
    line = lines[i]
    m = re.match(r"^ {4,}(\S.*)$", line)
    if m and m.group(1).startswith(starts):
        command = m.group(1)
        while command.endswith("\\") and i + 1 < len(lines):
            i += 1
            command = command[:-1].rstrip() + " " + lines[i].strip()
        command = re.sub(r"\s+#.*$", "", command).rstrip()
        if not re.match(r"\S+\s{2,}", command):  # a row of a table such as the layout's
            found.append(command)
    i += 1
for span in re.findall(r"`([^`]+)`", text):
    span = " ".join(span.split())
    if " " in span and span.startswith(starts) and not re.search(r"\b[A-Z]{1,}\b(?![.:=])", span):
        found.append(span)
for command in found:
    print(command)
EOF
}

# What is not run here, and why.
not_run=(
  "scripts/test"                 # this test is one of those it runs
  "cmake --preset bench"         # a build of its own
  "cmake --preset fuzz"          # a build of its own, made by scripts/test
  "cmake --preset sanitize >/dev/null && cmake --build --preset sanitize --target applications_vrp"  # this build made it
  # The OS-image walk-through: a clone of an image-17 panel restored across image 17, minutes of
  # reboots; the image-17 demo tests and panel_screen_os17 (through scripts/demo) drive that road.
  "scripts/panel create build/p17 --demo --image 4613027C.17 && scripts/panel boot build/p17"
  "mkdir -p build/demo-hd && scripts/panel attach build/p17 'Hard Disk' build/demo-hd"
  "scripts/panel run build/p17 '\\MMCMemory\\Vestrum\\Vestrum.exe'"
  "scripts/panel attach build/demo-panel 'Hard Disk' build/demo-hd"
  "scripts/panel run build/demo-panel '\\Hard Disk\\Vestrum\\Vestrum.exe' -wait -continueWinCeOs17Downgrade '\\Hard Disk\\vrpBackupFile\\clone14.vrp'"
)

# ---- The copy the commands run in --------------------------------------------------------------
mkdir -p "$root/scripts" "$root/build/demo" "$root/build/sanitize" "$tmp/stubs"
cp "$source_dir/scripts/demo" "$source_dir/scripts/panel" "$root/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$root/scripts/setup"
printf '#!/bin/sh\nexit 0\n' >"$tmp/stubs/cmake"
chmod +x "$root/scripts/setup" "$tmp/stubs/cmake"
ln -s "$bin" "$root/build/demo/bin"
ln -s "$bin" "$root/build/sanitize/bin"
# The fuzz targets scripts/test builds before it runs the tests, and the seed corpora they read.
[ -d "$source_dir/build/fuzz" ] && ln -s "$source_dir/build/fuzz" "$root/build/fuzz"
ln -s "$source_dir/repository" "$root/repository"
export PATH=$tmp/stubs:$PATH

# The README's example scripts, as written there: the indented block from its "# NAME:" line.
readme_script() {
  awk -v name="$1" '
    $0 ~ "^    # " name ":" { on = 1 }
    on && /^    [^ ]/ { sub(/^    /, ""); print; next }
    on { exit }' "$readme" >"$root/$1"
  [ -s "$root/$1" ]
}
readme_script backup.txt || { echo "FAILED: the README shows backup.txt"; fail=1; }
readme_script list.txt || { echo "FAILED: the README shows list.txt"; fail=1; }

ran=()
# Runs one README command in the copy; its output in $tmp/out, its exit code in rc.
run() {
  local command=$1
  shift
  ran+=("$command")
  (cd "$root" && env "$@" bash -c "$command") >"$tmp/out" 2>&1
  rc=$?
}
last_line() { [ "$(tail -1 "$tmp/out")" = "$1" ]; }
quit_script=$tmp/quit.txt
printf 'expect-enabled 1002 yes\n' >"$quit_script"

# ---- The road, in the README's order ------------------------------------------------------------
run "scripts/demo" PANEL_UI=script:$quit_script
check "scripts/demo: the demo panel, Vestrum on it, a normal quit is exit code 0" \
  "[ $rc = 0 ] && grep -qx 'panel run: Vestrum.exe: exit code 0' $tmp/out && [ -f $root/build/demo-panel/panel.xml ] && [ -d $root/build/demo-sd ]"
check "a fresh demo boot logs no error" \
  "! grep -q ';ERROR;' $root/build/demo-panel/fs/MMCMemory/Vestrum/helper_log0.txt"
run "scripts/demo" PANEL_UI=script:$quit_script
check "scripts/demo again: the same panel, no new one" "[ $rc = 0 ] && ! grep -q 'panel created' $tmp/out && last_line 'panel run: Vestrum.exe: exit code 0'"

backup="PANEL_UI=script:backup.txt scripts/panel run build/demo-panel '\\MMCMemory\\Vestrum\\Vestrum.exe'"
run "$backup"
check "the README's backup script writes features.vrp" "[ $rc = 0 ] && [ -f $root/build/demo-sd/features.vrp ]"
run "rm -f build/demo-sd/features.vrp"
run "$backup"
check "... and again after the README's rm" "[ $rc = 0 ] && [ -f $root/build/demo-sd/features.vrp ]"
cp "$root/backup.txt" "$root/overwrite.txt"
sed -i 's|^choose .*|&\nexpect-box "already exists" Yes|' "$root/overwrite.txt"
(cd "$root" && PANEL_UI=script:overwrite.txt scripts/panel run build/demo-panel '\MMCMemory\Vestrum\Vestrum.exe') >"$tmp/out" 2>&1
check "the overwrite question the README shows answers Yes over an existing file" "[ \$? = 0 ] || { cat $tmp/out; false; }"

run "unzip -l build/demo-sd/features.vrp"
check "unzip lists the features backup" "[ $rc = 0 ] && grep -q 'index.xml' $tmp/out"
run "for f in build/demo-sd/*.vrp; do unzip -l \"\$f\"; done"
check "unzip lists every repository on the card" "[ $rc = 0 ] && grep -q 'index.xml' $tmp/out"

# The fuzz example: it would run for ten minutes; stopped after a few seconds, as Ctrl-C stops it.
fuzz="mkdir -p build/corpus && build/fuzz/bin/zip_zip_reader_fuzz -max_total_time=600 build/corpus repository/zip/fuzz/corpus/zip_reader"
if [ -x "$root/build/fuzz/bin/zip_zip_reader_fuzz" ]; then
  ran+=("$fuzz")
  (cd "$root" && exec setsid bash -c "$fuzz") >"$tmp/fuzz.out" 2>&1 &
  fuzzer=$!
  for _ in $(seq 300); do grep -q 'INITED' "$tmp/fuzz.out" && break; sleep 0.1; done
  sleep 5
  kill -INT -- "-$fuzzer" 2>/dev/null
  wait "$fuzzer"
  check "the fuzz example runs over its seeds into the folder made first, without a crash" \
    "grep -q INITED $tmp/fuzz.out && [ -d $root/build/corpus ] && ! grep -qE 'deadly signal|ERROR: (libFuzzer|AddressSanitizer)' $tmp/fuzz.out"
  [ "$fail" = 0 ] || tail -20 "$tmp/fuzz.out"
else
  not_run+=("$fuzz")  # no fuzz build here: scripts/test makes build/fuzz before the tests run
fi

run "scripts/panel ps build/demo-panel"
check "scripts/panel ps: the helper runs" "[ $rc = 0 ] && grep -q 'VestrumHelper.exe' $tmp/out"

# The panel's screen watched from a terminal (tmux, 80 x 25): a Vestrum with no terminal of its own
# draws there; Ctrl-] detaches.
watch="scripts/panel screen build/demo-panel watch"
if command -v tmux >/dev/null 2>&1; then
  ran+=("$watch")
  setsid "$panel" run "$root/build/demo-panel" '\MMCMemory\Vestrum\Vestrum.exe' </dev/null >"$tmp/screen-run.out" 2>&1 &
  runner=$!
  tm() { tmux -L "readme$$" "$@"; }
  pane_shows() { tm capture-pane -p | grep -qF -- "$1"; }
  tm new-session -d -x 80 -y 25 "cd '$root' && $watch; echo \"watch ended: \$?\"; sleep 600"
  for _ in $(seq 600); do pane_shows "Create a new system clone snapshot" && break; sleep 0.05; done
  check "the README's watch shows Vestrum on the panel's screen" "pane_shows 'Create a new system clone snapshot'"
  tm send-keys C-]
  for _ in $(seq 200); do pane_shows "watch ended: 0" && break; sleep 0.05; done
  check "... and Ctrl-] detaches" "pane_shows 'panel screen: detached' && pane_shows 'watch ended: 0'"
  tm kill-server
  kill -TERM "$runner" 2>/dev/null
  wait "$runner"
else
  not_run+=("$watch")  # a terminal's command: tmux plays the terminal
fi

# A second panel, the features restored onto it, its reboot: the helper its autorun names starts.
run "scripts/panel create build/second --vestrum"
check "create --vestrum" "[ $rc = 0 ]"
run "scripts/panel boot build/second"
helper_runs() { "$panel" ps "$root/build/second" 2>/dev/null | grep -q VestrumHelper.exe; }
for _ in $(seq 600); do helper_runs && break; sleep 0.1; done
check "the second panel boots and runs the helper" "[ $rc = 0 ] && helper_runs"
run "scripts/panel attach build/second SDMemory build/demo-sd"
check "the SD folder attached to the second panel" "[ $rc = 0 ]"
printf '%s\n' 'click 1003' 'choose \SDMemory\features.vrp' 'wait-text 1012 "Load completed." 60' 'click 1' \
  'wait-text 1029 "The restore procedure needs to reboot in order to apply the registry settings.\n\nDo you want to reboot now?" 120' \
  'click 1030' >"$tmp/restore.txt"
run "scripts/panel run build/second '\\MMCMemory\\Vestrum\\Vestrum.exe'" PANEL_UI=script:$tmp/restore.txt
check "the features restored on the second panel, which reboots" "last_line 'panel run: Vestrum.exe: panel rebooted; the restore completed'"
boot_started() { grep -q 'Launch61 "\\MMCMemory\\Vestrum\\VestrumHelper.exe": started' "$root/build/second/run/boot.log" 2>/dev/null; }
for _ in $(seq 300); do boot_started && break; sleep 0.1; done
check "its boot starts the helper its autorun entry names" "boot_started && ! grep -q 'Launch61.*no such program' $root/build/second/run/boot.log"
[ "$fail" = 0 ] || cat "$root/build/second/run/boot.log"

run "printf 'secret\\n' | scripts/panel usb-login build/demo-panel set tech"
check "usb-login" "[ $rc = 0 ] && grep -q 'Name=\"tech\"' $root/build/demo-panel/fs/MMCMemory/Vestrum/UsbLogins.xml"

run "PANEL_ROOT=build/demo-panel build/sanitize/bin/applications_vrp backup '\\SDMemory\\manager.vrp' 'ORVAVestrum;Platform=WinCE-ARM;SourceDir=\\Temp\\VestrumUpdate;FontsDir=\\Temp\\VestrumUpdate\\Fonts'"
check "the manager's own component's repository" "[ $rc = 0 ] && unzip -l $root/build/demo-sd/manager.vrp | grep -q index.xml"

run "PANEL_UI=script:list.txt scripts/panel run build/demo-panel '\\MMCMemory\\Vestrum\\Vestrum.exe'"
# The controls the README lists, by id, kind and text (their states follow the focus and the panel).
awk '/^    script list.txt:/ { on = 1 } on && /^    / { sub(/^    /, ""); print } on && !/^    / { exit }' "$readme" |
  grep -v '^ *\.\.\.$' | sed 's/^\(.*"\).*$/\1/' >"$tmp/listed"
missing=$(while IFS= read -r line; do grep -qF -- "$line" "$tmp/out" || echo "$line"; done <"$tmp/listed")
check "list-controls shows what the README lists" "[ $rc = 0 ] && [ -s $tmp/listed ] && [ -z \"\$missing\" ]"
[ -z "$missing" ] || printf 'not shown: %s\n' "$missing"

# ---- Every README command is run above or named as not run --------------------------------------
readme_commands | sort -u >"$tmp/readme"
printf '%s\n' "${ran[@]}" "${not_run[@]}" | sort -u >"$tmp/known"
unknown=$(comm -23 "$tmp/readme" "$tmp/known")
stale=$(comm -13 "$tmp/readme" "$tmp/known")
check "every command of the README is run here" "[ -s $tmp/readme ] && [ -z \"\$unknown\" ]"
[ -z "$unknown" ] && [ -z "$stale" ] || printf 'in the README only:\n%s\nhere only:\n%s\n' "$unknown" "$stale"
check "every command run here is the README's" "[ -z \"\$stale\" ]"
exit $fail
