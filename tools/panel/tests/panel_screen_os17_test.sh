#!/usr/bin/env bash
# The end of the first phase of an upgrade across image 17 said on the demo's terminal (tmux, 80 x 25):
# a clone made on a panel that runs image 17 is restored by keys onto the demo panel (image 14)
# through scripts/demo; after the image's reboot the new image has formatted the card, so nothing
# starts Vestrum again: `panel run` and the demo's follow both say that the restore waits for the
# Vestrum on the external disk, and how to start it; scripts/demo run again starts it.
# The demo runs in a copy of the repository's front end (demo_terminal.sh).
set -u
panel=$1
source_dir=$2
socket=os17screen$$
source "$(dirname "$0")/demo_terminal.sh"
# Lines the terminal wrapped are joined: the paths in the end's line run past 80 columns.
capture_options=(-J)

clone 4613027C.17 clone17.vrp
restore_clone_by_keys clone17.vrp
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
start_demo
check "scripts/demo runs the disk's Vestrum, which goes on" \
  "wait_for 'shows \"running the one on \\\\Hard Disk\"' 1200 && wait_for 'shows \"Vestrum needs to complete the restore.\"' 1200"
exit $fail
