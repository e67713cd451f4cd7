#!/usr/bin/env bash
# Vestrum on a real terminal (tmux, 80 x 25) as a newcomer meets it through `panel run`: the whole
# window with the keys, clicks that land on the row they are drawn on, Tab that scrolls a hidden box
# into view; the road by keys alone — every page opens with its focus shown and Enter presses its
# default, Escape on a page goes back and on the menu asks, the file dialog pages through a long
# folder and marks what it does not show, a status that follows what happens now — and a terminal
# that works again after a shutdown from another terminal ended the program.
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
# A folder longer than the file dialog's list, with a name longer than its row.
mkdir -p "$tmp/p/fs/MMCMemory/many"
for i in $(seq -w 1 40); do : >"$tmp/p/fs/MMCMemory/many/file$i.vrp"; done
: >"$tmp/p/fs/MMCMemory/many/a repository with a name far longer than one row of the file dialog.vrp"
rev=$(printf '\033[7m') bold_rev=$(printf '\033[1;7m')
t new-session -d -x 80 -y 25 "ASAN_OPTIONS=detect_leaks=0 '$panel' run '$tmp/p' '\\MMCMemory\\Vestrum\\Vestrum.exe'; stty -a >'$tmp/stty'; sleep 600"
check "Vestrum shows on the terminal" "wait_for 'shows \"Backup Restore\"'"
check "the whole window fits 80 x 25, the keys on its bottom border" \
  "screen | sed -n 25p | grep -q '└─ Tab move  Space press  Enter OK  Esc cancel  or click ─┘'"
check "the first control has the focus" "wait_for 'styled | grep -qF \"$(printf '\033[7m')[      Create a new system clone snapshot\"'"

t send-keys Tab Tab Enter
check "the backup page" "wait_for 'shows \"Choose the components to backup:\"'"
check "it opens with the focus on its default button" "wait_for 'styled | grep -qF \"${bold_rev}<     Run     >\"'"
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
check "Escape on a page goes back to the menu, its focus on the button that opened the page" \
  "wait_for 'styled | grep -qF \"${rev}[    Backup features into a .VRP repository\"'"
t send-keys Enter
check "the page opened again starts at the top of its list" \
  "wait_for 'shows \"[x] Operating system configuration\"' && ! shows 'Custom registry keys'"
check "and with the focus on Run" "wait_for 'styled | grep -qF \"${bold_rev}<     Run     >\"'"

# A small repository, without the OS image and the HMI runtime, ticked by keys alone.
tab_to() {
  for _ in $(seq 40); do
    styled | grep -qF "${rev}$1" && return 0
    t send-keys Tab
    sleep 0.1
  done
  return 1
}
check "Tab reaches the OS image box" "tab_to '[x] Operating system image'"
t send-keys Space
check "Space unticks it" "wait_for 'shows \"[ ] Operating system image\"'"
check "Tab reaches the HMI group" "tab_to '[x] Castrel HMI'"
t send-keys Space
check "Space unticks the group" "wait_for 'shows \"[ ] Castrel HMI\"'"

# Enter on a box presses the page's default button, Run: the Save As dialog.
t send-keys Enter
check "Enter presses the default button" "wait_for 'shows \"Save As\"'"
t send-keys -l '\MMCMemory\no folder of this name\nor one below it on this panel either\backup'
t send-keys Enter
check "a refusal with a long path is shown whole" \
  "wait_for 'shows \"either\\\" does not exist\"' && shows 'the folder \"\\MMCMemory\\no folder of this name'"
t send-keys -l 'MMCMemory'
t send-keys Enter
check "a folder's name typed in Save As opens the folder" "wait_for 'shows \"Folder: \\MMCMemory \"'"
t send-keys -l 'many'
t send-keys Enter
check "a folder longer than the list says what it shows and marks more below" \
  "wait_for 'shows \"Folder: \\MMCMemory\\many\"' && shows '1-14 of 42' && shows 'file12.vrp' && screen | grep -q '↓│'"
check "a name longer than its row is cut with a mark" "shows 'a repository with a name far longer than one row of the file dialog…'"
t send-keys NPage
check "Page Down pages through the list" "wait_for 'shows \"2-15 of 42\"' && shows 'file13.vrp' && screen | grep -q '↑│'"
t send-keys End
check "End shows its last entries" "wait_for 'shows \"29-42 of 42\"' && shows 'file40.vrp' && ! screen | grep -q '↓│'"
t send-keys PPage
check "Page Up pages back" "wait_for 'shows \"28-41 of 42\"'"
t send-keys Home
check "Home goes to its top" "wait_for 'shows \"1-14 of 42\"' && shows '..\\'"
t send-keys Tab
t send-keys -l 'road'
t send-keys Enter
check "the backup is written" "wait_for 'shows \"Backup completed.\"' && [ -f '$tmp/p/fs/MMCMemory/many/road.vrp' ]"
t send-keys Escape
check "its outcome does not follow the technician to the menu" \
  "wait_for 'shows \"Restore features from\"' && ! shows 'Backup completed.'"

# The restore page after a load, the details page and back, by keys (the menu's focus is on
# Backup features, which opened the page left).
t send-keys Tab Enter
check "the open dialog" "wait_for 'shows \" Open \"'"
t send-keys -l '\MMCMemory\many\road.vrp'
t send-keys Enter
check "the loaded restore page has the focus on Run" \
  "wait_for 'shows \"Load completed.\"' && wait_for 'styled | grep -qF \"${bold_rev}<     Run     >\"'"
t send-keys Tab Enter
check "the details page has the focus on its text, Back its default" \
  "wait_for 'shows \"CoDeSys ---\"' && shows '<    Back     >' && styled | grep -qF \"${rev}↑\""
t send-keys Enter
check "Enter goes back to the restore page, its focus on Run" \
  "wait_for 'styled | grep -qF \"${bold_rev}<     Run     >\"' && shows 'Choose the components to restore:'"
t send-keys Escape
check "Escape goes back to the menu" "wait_for 'shows \"Restore features from\"'"

t send-keys Escape
check "Escape on the menu asks before it quits" "wait_for 'shows \"Quit Vestrum?\"'"
t send-keys Enter
check "No keeps Vestrum" "wait_for '! shows \"Quit Vestrum?\"' && shows 'Create a new system clone snapshot'"
read -r row col < <(where "[x]┐") || row=-1
click "$((col + 1))" "$row"
check "the close box asks as Escape does" "wait_for 'shows \"Quit Vestrum?\"'"
t send-keys Enter
check "and No keeps Vestrum" "wait_for '! shows \"Quit Vestrum?\"' && shows 'Create a new system clone snapshot'"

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
