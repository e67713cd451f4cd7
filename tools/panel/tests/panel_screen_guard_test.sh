#!/usr/bin/env bash
# The panel's screen is given out only by a live keeper (tmux, 80 x 25):
# - a shutdown leaves nothing in run/display that names a terminal or a socket;
# - a keeper killed outright leaves its socket's name, but a program with no terminal of its own
#   started then draws nowhere: not on the terminal whose path a keeper of an earlier build left in
#   run/display (the host gives a freed terminal number to the next terminal it opens), and it says
#   so; a watch says that there is no screen;
# - the next shutdown removes those names, and the next boot gives the screen out again.
set -u
export LC_ALL=C.UTF-8 ASAN_OPTIONS=detect_leaks=0
panel=$1
command -v tmux >/dev/null 2>&1 || { echo "tmux is not installed"; exit 77; }
tmp=$(mktemp -d)
p=$tmp/p
socket=guardtest$$
t() { tmux -L "$socket" "$@"; }
cleanup() {
  t kill-server >/dev/null 2>&1
  [ -f "$p/panel.xml" ] && "$panel" shutdown "$p" >/dev/null 2>&1
  rm -rf "$tmp"
}
trap cleanup EXIT
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi; }
wait_for() { for _ in $(seq "${2:-600}"); do eval "$1" >/dev/null 2>&1 && return 0; sleep 0.05; done; return 1; }
pane_shows() { t capture-pane -p -t "$1" | grep -qF -- "$2"; }
vestrum='\MMCMemory\Vestrum\Vestrum.exe'
vestrum_runs() { "$panel" ps "$p" | grep -qF "$vestrum"; }
boot_done() { grep -q 'boot done' "$p/run/boot.log" 2>/dev/null; }

"$panel" create "$p" --demo >/dev/null || { echo "FAILED: create"; exit 1; }
"$panel" boot "$p" >/dev/null
check "the boot's keeper publishes its socket and itself, and no terminal's path" \
  "[ -S $p/run/display/sock ] && [ -s $p/run/display/pid ] && [ \"\$(ls $p/run/display)\" = \"\$(printf 'pid\nsock')\" ]"
"$panel" shutdown "$p" >/dev/null
check "a shutdown leaves nothing in run/display" "[ -z \"\$(ls -A $p/run/display 2>/dev/null)\" ]"

# An unrelated terminal: a shell of someone else's on this host.
t new-session -d -s other -x 80 -y 25 "sleep 600"
other_tty=$(t display -p -t other '#{pane_tty}')
"$panel" boot "$p" >/dev/null
check "booted again" "wait_for boot_done"
keeper=$(cut -d' ' -f1 "$p/run/display/pid")
kill -KILL "$keeper"
check "a keeper killed outright leaves its socket's name" "wait_for '! kill -0 $keeper' && [ -S $p/run/display/sock ]"
# What a keeper that named its terminal by path left behind, now naming the other terminal.
echo "$other_tty" >"$p/run/display/tty"
setsid "$panel" run "$p" "$vestrum" </dev/null >"$tmp/run.out" 2>&1 &
runner=$!
check "Vestrum started with no terminal says that the panel has no screen" \
  "wait_for 'grep -q \"the panel has no screen now (its keeper is gone)\" $tmp/run.out' 1200 && vestrum_runs"
sleep 1
check "and draws nothing on the terminal whose path was left there" \
  "! pane_shows other 'Backup Restore' && ! pane_shows other 'clone snapshot'"
t new-session -d -s watch -x 80 -y 25 "'$panel' screen '$p' watch; echo \"watch ended: \$?\"; sleep 600"
check "a watch says that there is no screen" \
  "wait_for 'pane_shows watch \"has no screen now\"' && wait_for 'pane_shows watch \"watch ended: 1\"'"
"$panel" shutdown "$p" >/dev/null
wait "$runner"
check "the shutdown ends Vestrum and removes what the killed keeper left" \
  "grep -q 'panel run: Vestrum.exe: ended by shutdown' $tmp/run.out && [ -z \"\$(ls -A $p/run/display 2>/dev/null)\" ]"

# The next boot's keeper gives the screen out again.
"$panel" boot "$p" >/dev/null
check "booted once more" "wait_for boot_done"
setsid "$panel" run "$p" "$vestrum" </dev/null >"$tmp/run2.out" 2>&1 &
runner=$!
t kill-session -t watch
t new-session -d -s watch -x 80 -y 25 "'$panel' screen '$p' watch; echo \"watch ended: \$?\"; sleep 600"
check "a live keeper hands its screen to Vestrum, which a watch shows" \
  "wait_for 'pane_shows watch \"Create a new system clone snapshot\"' 1200 && ! pane_shows other 'Backup Restore'"
"$panel" shutdown "$p" >/dev/null
wait "$runner"
exit $fail
