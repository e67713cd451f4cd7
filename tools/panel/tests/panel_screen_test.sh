#!/usr/bin/env bash
# The panel's screen on a real terminal (tmux, 80 x 25).
# - scripts/demo: a clone that carries another OS image, restored by keys; Yes to the reboot
#   question; the restore the helper resumes after the reboot shows on the same terminal: its box,
#   which Enter answers at once (long before it would answer itself), then the last reboot question,
#   after which the demo ends. The panel then runs the clone's image and no restore is left.
# - `panel screen DIR watch` from another terminal shows a program that has no terminal of its own,
#   passes keys to it, repaints when it attaches again, detaches on Ctrl-], ends at a shutdown.
# - scripts/demo on a panel where Vestrum runs leaves the panel alone: no boot, Vestrum still there.
# The demo runs in a copy of the repository's front end whose build folder holds this build's
# programs (scripts/setup and cmake stand in for a build that is done).
set -u
export LC_ALL=C.UTF-8 ASAN_OPTIONS=detect_leaks=0
panel=$1
source_dir=$2
command -v tmux >/dev/null 2>&1 || { echo "tmux is not installed"; exit 77; }
bin=$(cd "$(dirname "$panel")" && pwd)
tmp=$(mktemp -d)
root=$tmp/root
demo_panel=$root/build/demo-panel
socket=screentest$$
t() { tmux -L "$socket" "$@"; }
cleanup() {
  t kill-server >/dev/null 2>&1
  for p in "$demo_panel" "$tmp/p15"; do [ -f "$p/panel.xml" ] && "$panel" shutdown "$p" >/dev/null 2>&1; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; t capture-pane -p -t "$pane" 2>/dev/null; fail=1; fi; }
pane=demo
screen() { t capture-pane -p -t "$pane"; }
wait_for() { for _ in $(seq "${2:-600}"); do eval "$1" >/dev/null 2>&1 && return 0; sleep 0.05; done; return 1; }
shows() { screen | grep -qF -- "$1"; }

mkdir -p "$root/scripts" "$root/build/demo" "$tmp/stubs" "$tmp/hd"
cp "$source_dir/scripts/demo" "$source_dir/scripts/panel" "$root/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$root/scripts/setup"
printf '#!/bin/sh\nexit 0\n' >"$tmp/stubs/cmake"
chmod +x "$root/scripts/setup" "$tmp/stubs/cmake"
ln -s "$bin" "$root/build/demo/bin"

# A clone made on a panel that runs image 15, on a disk the demo panel (image 14) has too.
"$panel" create "$tmp/p15" --demo --image 4613027C.15:5 >/dev/null && "$panel" attach "$tmp/p15" 'Hard Disk' "$tmp/hd" >/dev/null
printf '%s\n' 'click 1000' 'click 1' 'choose "\Hard Disk\clone15.vrp"' 'wait-text 1012 "Backup completed." 600' >"$tmp/clone.txt"
PANEL_UI=script:$tmp/clone.txt "$panel" run "$tmp/p15" '\MMCMemory\Vestrum\Vestrum.exe' >"$tmp/clone.out" 2>&1
check "the clone of the image-15 panel" "[ -f $tmp/hd/clone15.vrp ]" || cat "$tmp/clone.out"
"$panel" shutdown "$tmp/p15" >/dev/null
"$panel" create "$demo_panel" --demo >/dev/null && "$panel" attach "$demo_panel" 'Hard Disk' "$tmp/hd" >/dev/null

# ---- The restore by keys, and what follows the reboot, on the demo's terminal --------------------
t new-session -d -s demo -x 80 -y 25 \
  "cd '$root' && PATH='$tmp/stubs':\$PATH scripts/demo; echo \"demo ended: \$?\"; sleep 600"
check "Vestrum on the demo's terminal" "wait_for 'shows \"Restore a saved system clone snapshot\"' 1200"
t send-keys -t demo Tab Enter
check "the file dialog" "wait_for 'shows \"Folder: \\\\\"'"
t send-keys -t demo -l '\Hard Disk\clone15.vrp'
t send-keys -t demo Enter
check "the clone question" "wait_for 'shows \"The selected VRP is a clone repository.\"'"
t send-keys -t demo Enter
check "the image warning" "wait_for 'shows \"The restore will change the operating system image.\"'"
t send-keys -t demo Enter
check "the image's reboot question" "wait_for 'shows \"Do you want do reboot now?\"' 1200"
t send-keys -t demo Enter

check "after the reboot the resumed restore's box shows on the same terminal" \
  "wait_for 'shows \"Vestrum needs to complete the restore.\"' 1200"
# Enter answers it at once: on the panel's own clock (the ticks of Vestrum's log) the resumed restore
# begins sooner after Vestrum's start than the box's 15 seconds, which it would wait left to itself.
t send-keys -t demo Enter
check "Enter on the box goes on at once" "wait_for '! shows \"Vestrum needs to complete the restore.\"' 1200"
ticks() {
  awk -F'[,;]' '/;Init of Vestrum$/ { start = $2 } /;Follow up of repository: / && start != "" { print $2 - start; exit }' \
    "$demo_panel"/fs/MMCMemory/Vestrum/vestrum_log*.txt
}
wait_for '[ -n "$(ticks)" ]' 600
check "the restore resumed before the box could answer by itself ($(ticks) ms after Vestrum's start)" \
  "[ -n \"\$(ticks)\" ] && [ \$(ticks) -lt 15000 ]"
check "the last reboot question follows on the same terminal" \
  "wait_for 'shows \"reboot one last time\"' 1200"
t send-keys -t demo Enter
check "after the last reboot the demo ends, saying that the restore completed" \
  "wait_for 'shows \"demo ended: \"' 1200 && shows 'the restore continues on the panel' && shows 'panel screen: panel rebooted; the restore completed'"
check "the panel runs the clone's image, and no restore is left in config.xml" \
  "'$panel' image '$demo_panel' show | grep -q 'nk.nb0: 4613027C.15 build 5' && ! grep -q 'InProgress=\"1\"' '$demo_panel/fs/MMCMemory/Vestrum/config.xml'"

# ---- Watching from another terminal --------------------------------------------------------------
check "the last reboot's boot is done" "wait_for 'grep -q \"boot done\" $demo_panel/run/boot.log' 1200"
# Vestrum started with no terminal of its own draws on the panel's screen.
setsid "$panel" run "$demo_panel" '\MMCMemory\Vestrum\Vestrum.exe' </dev/null >"$tmp/run.out" 2>&1 &
vestrum_runs() { "$panel" ps "$demo_panel" | grep -qF '\MMCMemory\Vestrum\Vestrum.exe'; }
wait_for vestrum_runs 600
pane=watch
t new-session -d -s watch -x 80 -y 25 "'$panel' screen '$demo_panel' watch; echo \"watch ended: \$?\"; sleep 600"
check "watch shows the program's window" "wait_for 'shows \"Restore a saved system clone snapshot\"'"
t send-keys -t watch Escape
check "keys reach it: Escape asks before quitting" "wait_for 'shows \"Quit Vestrum?\"'"
t send-keys -t watch C-]
check "Ctrl-] detaches, the program goes on" "wait_for 'shows \"panel screen: detached\"' && wait_for 'shows \"watch ended: 0\"' && vestrum_runs"

# ---- scripts/demo leaves a panel where Vestrum runs alone ----------------------------------------
stamp=$(cat "$demo_panel/run/boot")
pid=$("$panel" ps "$demo_panel" | awk '/\\MMCMemory\\Vestrum\\Vestrum.exe/ { print $1 }')
(cd "$root" && PATH=$tmp/stubs:$PATH scripts/demo) </dev/null >"$tmp/demo2.out" 2>&1
code=$?
check "scripts/demo says Vestrum runs there and leaves the panel alone" \
  "[ $code = 1 ] && grep -q 'Vestrum already runs on the demo panel' $tmp/demo2.out && [ \"\$(cat $demo_panel/run/boot)\" = '$stamp' ] && '$panel' ps '$demo_panel' | grep -q '^ *$pid .*Vestrum.exe'"
[ "$fail" = 0 ] || cat "$tmp/demo2.out"

t kill-session -t watch
t new-session -d -s watch -x 80 -y 25 "'$panel' screen '$demo_panel' watch; echo \"watch ended: \$?\"; sleep 600"
check "attached again, the screen is drawn whole at once" "wait_for 'shows \"Quit Vestrum?\"' && wait_for 'shows \"Create a new system clone snapshot\"'"
"$panel" shutdown "$demo_panel" >/dev/null
check "a shutdown ends the watch" "wait_for 'shows \"panel screen: the panel shut down\"' && wait_for 'shows \"watch ended: 0\"'"
wait
check "the program's own end says so" "grep -q 'panel run: Vestrum.exe: ended by shutdown' $tmp/run.out"
t kill-session -t watch
t new-session -d -s watch -x 80 -y 25 "'$panel' screen '$demo_panel' watch; echo \"watch ended: \$?\"; sleep 600"
check "no screen to watch on a panel that does not run" "wait_for 'shows \"the panel is not running\"' && wait_for 'shows \"watch ended: 1\"'"
exit $fail
