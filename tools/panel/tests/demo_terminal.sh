# What the terminal tests of scripts/demo share (sourced, with panel, source_dir and socket set):
# a copy of the repository's front end (scripts/demo, scripts/panel) whose build folder holds this
# build's programs, with scripts/setup and cmake standing in for a build that is done; a tmux server
# of the test's own; the checks; the clone of a panel that runs another OS image, on a disk the demo
# panel has too. A test adds the other panels it makes to other_panels for the clean-up.
command -v tmux >/dev/null 2>&1 || { echo "tmux is not installed"; exit 77; }
export LC_ALL=C.UTF-8 ASAN_OPTIONS=detect_leaks=0
bin=$(cd "$(dirname "$panel")" && pwd)
tmp=$(mktemp -d)
root=$tmp/root
demo_panel=$root/build/demo-panel
other_panels=()
t() { tmux -L "$socket" "$@"; }
cleanup() {
  t kill-server >/dev/null 2>&1
  for p in "$demo_panel" "${other_panels[@]}"; do [ -f "$p/panel.xml" ] && "$panel" shutdown "$p" >/dev/null 2>&1; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail=0
pane=demo
capture_options=()
screen() { t capture-pane -p "${capture_options[@]}" -t "$pane"; }
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; screen 2>/dev/null; fail=1; fi; }
wait_for() { for _ in $(seq "${2:-600}"); do eval "$1" >/dev/null 2>&1 && return 0; sleep 0.05; done; return 1; }
shows() { screen | grep -qF -- "$1"; }

mkdir -p "$root/scripts" "$root/build/demo" "$tmp/stubs" "$tmp/hd"
cp "$source_dir/scripts/demo" "$source_dir/scripts/panel" "$root/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$root/scripts/setup"
printf '#!/bin/sh\nexit 0\n' >"$tmp/stubs/cmake"
chmod +x "$root/scripts/setup" "$tmp/stubs/cmake"
ln -s "$bin" "$root/build/demo/bin"

# clone IMAGE NAME: a clone of a booted demo panel that runs IMAGE, as "\Hard Disk\NAME" on $tmp/hd.
clone() {
  local p=$tmp/clone-of-$1
  other_panels+=("$p")
  "$panel" create "$p" --demo --image "$1" >/dev/null && "$panel" boot "$p" >/dev/null &&
    "$panel" attach "$p" 'Hard Disk' "$tmp/hd" >/dev/null
  printf '%s\n' 'click 1000' 'click 1' "choose \"\\Hard Disk\\$2\"" 'wait-text 1012 "Backup completed." 600' \
    >"$tmp/clone.txt"
  PANEL_UI=script:$tmp/clone.txt "$panel" run "$p" '\MMCMemory\Vestrum\Vestrum.exe' >"$tmp/clone.out" 2>&1
  check "the clone of the panel that runs $1" "[ -f '$tmp/hd/$2' ]" || cat "$tmp/clone.out"
  "$panel" shutdown "$p" >/dev/null
}

# scripts/demo in the copy, on the demo's terminal (80 x 25), which stays after it ended.
start_demo() {
  t new-session -d -s demo -x 80 -y 25 \
    "cd '$root' && PATH='$tmp/stubs':\$PATH scripts/demo; echo \"demo ended: \$?\"; sleep 600"
}

# The demo panel, with the disk of the clone, restoring "\Hard Disk\NAME" by keys in scripts/demo up
# to Yes to the clone question.
restore_clone_by_keys() {
  "$panel" create "$demo_panel" --demo >/dev/null && "$panel" attach "$demo_panel" 'Hard Disk' "$tmp/hd" >/dev/null
  start_demo
  check "Vestrum on the demo's terminal" "wait_for 'shows \"Restore a saved system clone snapshot\"' 1200"
  t send-keys -t demo Tab Enter
  check "the file dialog" "wait_for 'shows \"Folder: \\\\\"'"
  t send-keys -t demo -l "\\Hard Disk\\$1"
  t send-keys -t demo Enter
  check "the clone question" "wait_for 'shows \"The selected VRP is a clone repository.\"' 1200"
  t send-keys -t demo Enter
}
