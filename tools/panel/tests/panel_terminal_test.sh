#!/usr/bin/env bash
# Vestrum on a real terminal (tmux, 80 x 25) as a newcomer meets it through `panel run`: the whole
# window with the keys, a clear first focus, clicks that land on the row they are drawn on, Tab that
# scrolls a hidden box into view, Escape that asks, and a terminal that works again after a shutdown
# from another terminal ended the program.
set -u
export LC_ALL=C.UTF-8
panel=$1
command -v tmux >/dev/null 2>&1 || { echo "tmux is not installed"; exit 77; }
tmp=$(mktemp -d)
socket=paneltest$$
t() { tmux -L "$socket" "$@"; }
cleanup() { t kill-server >/dev/null 2>&1; "$panel" shutdown "$tmp/p" >/dev/null 2>&1; rm -rf "$tmp"; }
trap cleanup EXIT
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; screen; fail=1; fi; }
screen() { t capture-pane -p; }
styled() { t capture-pane -p -e; }
wait_for() { for _ in $(seq 400); do eval "$1" >/dev/null 2>&1 && return 0; sleep 0.05; done; return 1; }
shows() { screen | grep -qF -- "$1"; }
# A click (press and release, X10 mouse reports) on a cell, columns and rows counted from 0.
click() {
  local x y
  x=$(printf '\\x%x' $((33 + $1))) y=$(printf '\\x%x' $((33 + $2)))
  t send-keys -l "$(printf "\033[M %b%b" "$x" "$y")"
  t send-keys -l "$(printf "\033[M#%b%b" "$x" "$y")"
}
# Row and column of the first cell showing a text.
where() {
  local n=0 line
  while IFS= read -r line; do
    if [[ $line == *"$1"* ]]; then
      local before=${line%%"$1"*}
      echo "$n ${#before}"
      return 0
    fi
    n=$((n + 1))
  done < <(screen)
  return 1
}

"$panel" create "$tmp/p" --demo >/dev/null || { echo "FAILED: create"; exit 1; }
"$panel" boot "$tmp/p" >/dev/null
t new-session -d -x 80 -y 25 "ASAN_OPTIONS=detect_leaks=0 '$panel' run '$tmp/p' '\\MMCMemory\\Vestrum\\Vestrum.exe'; stty -a >'$tmp/stty'; sleep 600"
check "Vestrum shows on the terminal" "wait_for 'shows \"Backup Restore\"'"
check "the whole window fits 80 x 25, the keys on its bottom border" \
  "screen | sed -n 25p | grep -q '└─ Tab move  Space press  Enter OK  Esc cancel  or click ─┘'"
check "the first control has the focus" "wait_for 'styled | grep -qF \"$(printf '\033[7m')[      Create a new system clone snapshot\"'"

t send-keys Tab Tab Enter
check "the backup page" "wait_for 'shows \"Choose the components to backup:\"'"
read -r row col < <(where "Display (rotation") || row=-1
click "$((col + 2))" "$row"
check "a click on Display unticks Display only" \
  "wait_for 'shows \"[ ] Display (rotation\"' && shows '[x] Applications autorun settings' && shows '[-] Operating system configuration'"

# Tab to the box below the list's end: it comes into view, highlighted, and Space ticks it there.
for _ in $(seq 30); do
  styled | grep -qF "$(printf '\033[7m')[ ] Custom registry keys" && break
  t send-keys Tab
  sleep 0.1
done
check "Tab scrolls the hidden box into view and highlights it" \
  "styled | grep -qF \"$(printf '\033[7m')[ ] Custom registry keys\""
t send-keys Space
check "Space ticks the box in view" "wait_for 'shows \"[x] Custom registry keys\"'"

t send-keys Escape
check "Escape asks before it quits" "wait_for 'shows \"Quit Vestrum?\"'"
t send-keys Enter
check "No keeps Vestrum" "wait_for '! shows \"Quit Vestrum?\"' && shows 'Choose the components to backup:'"

# Ended from another terminal: the terminal works again and says why.
"$panel" shutdown "$tmp/p" >/dev/null
check "panel run says why its program ended" "wait_for 'shows \"panel run: Vestrum.exe: ended by shutdown\"'"
modes_back() { [ -s "$1" ] && grep -qw icanon "$1" && grep -qw echo "$1" && grep -qw icrnl "$1" && grep -qw onlcr "$1"; }
check "the terminal's modes are back" "wait_for 'modes_back $tmp/stty'"

# Killed outright, the program cannot put the terminal back: `panel run` does.
t kill-server
# A server of its own: the killed one may still be going away from its socket.
socket=${socket}b
t new-session -d -x 80 -y 25 "ASAN_OPTIONS=detect_leaks=0 '$panel' run '$tmp/p' '\\MMCMemory\\Vestrum\\Vestrum.exe'; stty -a >'$tmp/stty2'; sleep 600"
check "Vestrum shows again" "wait_for 'shows \"Backup Restore\"'"
pid=$("$panel" ps "$tmp/p" | awk '/Vestrum.exe/ {print $1}')
kill -KILL "$pid"
check "a killed program: panel run says so" "wait_for 'shows \"panel run: Vestrum.exe: killed by signal 9\"'"
check "and puts the terminal's modes back" "wait_for 'modes_back $tmp/stty2'"
exit $fail
