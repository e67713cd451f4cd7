#!/usr/bin/env bash
# The panel's screen on a real terminal (tmux, 80 x 25).
# - scripts/demo: a clone that carries another OS image, restored by keys; Yes to the reboot
#   question; the restore the helper resumes after the reboot shows on the same terminal: its box,
#   which Enter answers at once (long before it would answer itself), then the last reboot question,
#   after which the demo ends. The panel then runs the clone's image and no restore is left.
# - `panel screen DIR watch` from another terminal shows a program that has no terminal of its own,
#   passes keys to it, repaints when it attaches again, detaches on Ctrl-], ends at a shutdown.
# - scripts/demo on a panel where Vestrum runs leaves the panel alone: no boot, Vestrum still there.
# The demo runs in a copy of the repository's front end (demo_terminal.sh).
set -u
panel=$1
source_dir=$2
socket=screentest$$
source "$(dirname "$0")/demo_terminal.sh"

clone 4613027C.15:5 clone15.vrp

# ---- The restore by keys, and what follows the reboot, on the demo's terminal --------------------
restore_clone_by_keys clone15.vrp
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
