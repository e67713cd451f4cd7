#!/usr/bin/env bash
# A panel belongs to its host user: with a second local user made for the test (root only; skipped
# otherwise),
# - `panel create` refuses a folder that user owns, a folder others may write in, a folder inside
#   one that user owns, and a folder that user's group may write in, and creates nothing there;
# - a socket that user serves in the panel's screen folder (as if they had swapped run/) gets not a
#   byte from `panel screen DIR watch` (tmux, 80 x 25) nor from a program that looks for the screen:
#   both say that the screen is kept by another user;
# - the panel's own keeper answers no client of that user.
set -u
export LC_ALL=C.UTF-8 ASAN_OPTIONS=detect_leaks=0
panel=$1
[ "$(id -u)" = 0 ] || { echo "a second local user needs root to make: skipped"; exit 77; }
command -v useradd >/dev/null 2>&1 && command -v setpriv >/dev/null 2>&1 || { echo "no useradd or setpriv"; exit 77; }
command -v tmux >/dev/null 2>&1 || { echo "tmux is not installed"; exit 77; }
python=/usr/bin/python3
[ -x "$python" ] || { echo "no $python"; exit 77; }
user=pnlown$$
useradd --no-create-home --user-group --shell /usr/sbin/nologin "$user" || { echo "FAILED: useradd"; exit 1; }
tmp=$(mktemp -d)
chmod 755 "$tmp"
p=$tmp/p
socket=ownertest$$
t() { tmux -L "$socket" "$@"; }
as_user() { setpriv --reuid="$user" --regid="$user" --clear-groups "$@"; }
cleanup() {
  t kill-server >/dev/null 2>&1
  [ -n "${fake:-}" ] && kill "$fake" 2>/dev/null && wait "$fake" 2>/dev/null
  [ -f "$p/panel.xml" ] && "$panel" shutdown "$p" >/dev/null 2>&1
  rm -rf "$tmp"
  # No process of the user is left: userdel refuses a user that still runs one.
  userdel "$user" >/dev/null 2>&1 || userdel -f "$user" >/dev/null 2>&1
}
trap cleanup EXIT
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi; }
wait_for() { for _ in $(seq "${2:-600}"); do eval "$1" >/dev/null 2>&1 && return 0; sleep 0.05; done; return 1; }
pane_shows() { t capture-pane -p -t "$1" | grep -qF -- "$2"; }

# ---- panel create: folders another user could swap or write in --------------------------------
mkdir "$tmp/owned" "$tmp/open" "$tmp/above" "$tmp/group" "$tmp/mine"
chown "$user" "$tmp/owned"
chmod 777 "$tmp/open"
chown "$user" "$tmp/above"
chgrp "$user" "$tmp/group" && chmod 770 "$tmp/group"
chmod 700 "$tmp/mine"
refused() {
  local dir=$1 why=$2
  "$panel" create "$dir" >"$tmp/create.out" 2>&1
  local rc=$?
  [ $rc != 0 ] && grep -qF "a panel is not made in $dir: $why" "$tmp/create.out" && [ ! -e "$dir/panel.xml" ] &&
    { [ ! -e "$dir" ] || [ -z "$(ls -A "$dir")" ]; }
}
check "a folder another user owns is refused" "refused $tmp/owned '$tmp/owned belongs to $user'"
check "a folder others may write in is refused" "refused $tmp/open 'other users may write in $tmp/open'"
check "a folder inside one another user owns is refused" \
  "refused $tmp/above/p '$tmp/above belongs to $user, who could replace what lies in it'"
check "a folder another user's group may write in is refused" "refused $tmp/group 'other users may write in $tmp/group'"
check "a folder of this user's own takes the panel" "'$panel' create $tmp/mine/p >/dev/null && [ -f $tmp/mine/p/panel.xml ]"

# ---- Nobody talks to a keeper of another user --------------------------------------------------
"$panel" create "$p" --demo >/dev/null || { echo "FAILED: create"; exit 1; }
"$panel" boot "$p" >/dev/null
for _ in $(seq 600); do grep -q 'boot done' "$p/run/boot.log" 2>/dev/null && break; sleep 0.05; done

# The panel's own keeper: a client of the other user gets no answer and no terminal (the socket
# opened to all, as a careless host might leave it).
chmod o+x "$p" "$p/run" "$p/run/display"
chmod 666 "$p/run/display/sock"
as_user "$python" - "$p/run/display/sock" >"$tmp/client.out" 2>&1 <<'EOF'
import array, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.connect(sys.argv[1])
s.settimeout(10)
try:
    s.send(b"take")
    data, fds, flags, _ = socket.recv_fds(s, 64, 4)
except OSError:  # the keeper may close before the request is even sent
    data, fds = b"", []
print("answer=%r fds=%d" % (data, len(fds)))
EOF
check "the panel's keeper answers no client of another user" "grep -qx \"answer=b'' fds=0\" $tmp/client.out"
grep -q fds= "$tmp/client.out" || cat "$tmp/client.out"
"$panel" shutdown "$p" >/dev/null

# The other user's socket where the keeper's would be, recording every byte it receives.
mkdir -p "$p/run/display" "$tmp/u"
chown "$user" "$p/run/display" "$tmp/u"
# Run directly (not through a function, which would run in a subshell of its own), so that $! is
# the socket's process, and apart from the test's output, which it must not hold open.
setpriv --reuid="$user" --regid="$user" --clear-groups "$python" - "$p/run/display/sock" "$tmp/u/received" \
  >"$tmp/fake.out" 2>&1 <<'EOF' &
import socket, sys
path, log = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.bind(path)
s.listen(8)
open(log, "ab").close()
while True:
    c, _ = s.accept()
    c.settimeout(20)
    try:
        c.send(b"o\x1b[2J(the other user's screen)\r\n")
        while True:
            data = c.recv(65536)
            if not data:
                break
            with open(log, "ab") as f:
                f.write(data + b"\n")
    except OSError:
        pass
    c.close()
EOF
fake=$!
check "the other user's socket listens" "wait_for '[ -S $p/run/display/sock ]'"

t new-session -d -s watch -x 80 -y 25 "'$panel' screen '$p' watch; echo \"watch ended: \$?\"; sleep 600"
check "the watch refuses a screen kept by another user" \
  "wait_for 'pane_shows watch \"kept by another user than the panel\"' && wait_for 'pane_shows watch \"watch ended: 1\"' && ! pane_shows watch \"the other user's screen\""

setsid "$panel" run "$p" '\MMCMemory\Vestrum\Vestrum.exe' </dev/null >"$tmp/run.out" 2>&1 &
runner=$!
check "Vestrum with no terminal does not take a screen another user keeps" \
  "wait_for 'grep -q \"kept by another user than the panel\" $tmp/run.out' 1200"
kill -TERM "$runner" 2>/dev/null
wait "$runner" 2>/dev/null
check "the other user's socket received not a byte" "[ -f $tmp/u/received ] && [ ! -s $tmp/u/received ]" ||
  od -c "$tmp/u/received" | head
exit $fail
