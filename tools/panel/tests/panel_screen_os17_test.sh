#!/usr/bin/env bash
# The end of the first phase of an upgrade across image 17 said on the demo's terminal (tmux, 80 x 25):
# a clone made on a panel that runs image 17 is restored by keys onto the demo panel (image 14)
# through scripts/demo; after the image's reboot the new image has formatted the card, so nothing
# starts Vestrum again: `panel run` and the demo's follow both say that the restore waits for the
# Vestrum on the external disk, and how to start it; scripts/demo run again starts it.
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
socket=os17screen$$
t() { tmux -L "$socket" "$@"; }
cleanup() {
  t kill-server >/dev/null 2>&1
  for p in "$demo_panel" "$tmp/p17"; do [ -f "$p/panel.xml" ] && "$panel" shutdown "$p" >/dev/null 2>&1; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; screen; fail=1; fi; }
# Lines the terminal wrapped are joined: the paths in the end's line run past 80 columns.
screen() { t capture-pane -p -J -t demo; }
wait_for() { for _ in $(seq "${2:-600}"); do eval "$1" >/dev/null 2>&1 && return 0; sleep 0.05; done; return 1; }
shows() { screen | grep -qF -- "$1"; }

mkdir -p "$root/scripts" "$root/build/demo" "$tmp/stubs" "$tmp/hd"
cp "$source_dir/scripts/demo" "$source_dir/scripts/panel" "$root/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$root/scripts/setup"
printf '#!/bin/sh\nexit 0\n' >"$tmp/stubs/cmake"
chmod +x "$root/scripts/setup" "$tmp/stubs/cmake"
ln -s "$bin" "$root/build/demo/bin"

# The clone of a panel that runs image 17, on a disk the demo panel has too.
"$panel" create "$tmp/p17" --demo --image 4613027C.17 >/dev/null && "$panel" boot "$tmp/p17" >/dev/null &&
  "$panel" attach "$tmp/p17" 'Hard Disk' "$tmp/hd" >/dev/null
printf '%s\n' 'click 1000' 'click 1' 'choose "\Hard Disk\clone17.vrp"' 'wait-text 1012 "Backup completed." 600' >"$tmp/clone.txt"
PANEL_UI=script:$tmp/clone.txt "$panel" run "$tmp/p17" '\MMCMemory\Vestrum\Vestrum.exe' >"$tmp/clone.out" 2>&1
check "the clone of the image-17 panel" "[ -f $tmp/hd/clone17.vrp ]" || cat "$tmp/clone.out"
"$panel" shutdown "$tmp/p17" >/dev/null
"$panel" create "$demo_panel" --demo >/dev/null && "$panel" attach "$demo_panel" 'Hard Disk' "$tmp/hd" >/dev/null

t new-session -d -s demo -x 80 -y 25 \
  "cd '$root' && PATH='$tmp/stubs':\$PATH scripts/demo; echo \"demo ended: \$?\"; sleep 600"
check "Vestrum on the demo's terminal" "wait_for 'shows \"Restore a saved system clone snapshot\"' 1200"
t send-keys -t demo Tab Enter
check "the file dialog" "wait_for 'shows \"Folder: \\\\\"'"
t send-keys -t demo -l '\Hard Disk\clone17.vrp'
t send-keys -t demo Enter
check "the clone question" "wait_for 'shows \"The selected VRP is a clone repository.\"' 1200"
t send-keys -t demo Enter
check "the disk question of the upgrade across image 17" "wait_for 'shows \"has been found and could be used\"' 1200"
# No is its default: Shift-Tab reaches Yes.
t send-keys -t demo BTab Enter
check "the image warning" "wait_for 'shows \"The restore will change the operating system image.\"' 1200"
t send-keys -t demo Enter
check "the image's reboot question, after the card's backup and the image" \
  "wait_for 'shows \"Do you want do reboot now?\"' 2400 && [ -f $tmp/hd/WinCeOsImage17Backup.vrp ] && [ -f $tmp/hd/Vestrum/Vestrum.exe ]"
t send-keys -t demo Enter

line="the restore goes on from the Vestrum on the external disk once the new image has booted"
command="panel run $demo_panel '\\Hard Disk\\Vestrum\\Vestrum.exe'"
check "after the reboot, panel run says that the restore waits for the disk's Vestrum, and how to start it" \
  "wait_for 'shows \"demo ended: \"' 2400 && shows \"panel run: Vestrum.exe: panel rebooted; \$line (\$command)\""
check "and so does the demo's follow" "shows \"panel screen: \$line (\$command)\""
check "the new image formatted the card: nothing there starts Vestrum" \
  "'$panel' image '$demo_panel' show | grep -q 'nk.nb0: 4613027C.17' && [ ! -e $demo_panel/fs/MMCMemory/Vestrum/Vestrum.exe ] && ! '$panel' ps '$demo_panel' | grep -q Vestrum"

# The follow alone, as later from another terminal: the restore still waits, and it says so.
"$root/scripts/panel" screen "$demo_panel" follow >"$tmp/follow.out" 2>&1
check "panel screen DIR follow says what the restore waits for" \
  "[ \$? = 0 ] && grep -qF \"panel screen: \$line (\$command)\" $tmp/follow.out" || cat "$tmp/follow.out"

# scripts/demo again starts the disk's Vestrum, which goes on with the restore.
t kill-session -t demo
t new-session -d -s demo -x 80 -y 25 \
  "cd '$root' && PATH='$tmp/stubs':\$PATH scripts/demo; echo \"demo ended: \$?\"; sleep 600"
check "scripts/demo runs the disk's Vestrum, which goes on" \
  "wait_for 'shows \"running the one on \\\\Hard Disk\"' 1200 && wait_for 'shows \"Vestrum needs to complete the restore.\"' 1200"
exit $fail
