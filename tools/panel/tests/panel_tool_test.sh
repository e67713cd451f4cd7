#!/usr/bin/env bash
# The panel tool from the outside: exit codes, one-line errors, nothing overwritten.
set -u
panel=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi; }

"$panel" create "$tmp/p" >"$tmp/out" 2>&1; rc=$?
check "create succeeds" "[ $rc = 0 ]"
check "create lays out the panel" "[ -f $tmp/p/panel.xml ] && [ -d $tmp/p/fs/MMCMemory ] && [ -d $tmp/p/rom ]"
check "factory registry kept in rom" "[ -n \"\$(ls $tmp/p/rom)\" ]"

"$panel" create "$tmp/p" >"$tmp/out" 2>&1; rc=$?
check "create refuses an existing panel" "[ $rc != 0 ] && [ \$(wc -l <$tmp/out) = 1 ]"

mkdir -p "$tmp/other" && echo mine >"$tmp/other/keep"
"$panel" create "$tmp/other" >"$tmp/out" 2>&1; rc=$?
check "create refuses a folder with files" "[ $rc != 0 ] && [ \"\$(cat $tmp/other/keep)\" = mine ] && [ ! -e $tmp/other/panel.xml ]"

"$panel" reg "$tmp/p" export 'HKEY_LOCAL_MACHINE\ORVA' >"$tmp/orva.reg" 2>&1; rc=$?
check "reg export of a key" "[ $rc = 0 ] && grep -q '^\"Version\"=\"4613027C.14\"' $tmp/orva.reg && grep -q '^Windows Registry Editor Version 5.00' $tmp/orva.reg"

printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Test\\Caf\xc3\xa9]\r\n"Name"="\xc3\xa9t\xc3\xa9"\r\n"Count"=dword:0000002a\r\n' >"$tmp/in.reg"
"$panel" reg "$tmp/p" import "$tmp/in.reg" >"$tmp/out" 2>&1; rc=$?
"$panel" reg "$tmp/p" export 'HKEY_LOCAL_MACHINE\Test' >"$tmp/test.reg" 2>&1
key=$(printf 'Caf\xc3\xa9]')
check "reg import then export" "[ $rc = 0 ] && grep -qF \"$key\" $tmp/test.reg && grep -q '\"Count\"=dword:0000002a' $tmp/test.reg"

# Short root names in any case; a key below a root comes without headers for the keys above it.
for key in 'HKLM\ORVA' 'hklm\ORVA' 'HKEY_LOCAL_MACHINE\ORVA'; do
  "$panel" reg "$tmp/p" export "$key" >"$tmp/out" 2>&1; rc=$?
  check "reg export $key" "[ $rc = 0 ] && cmp -s $tmp/out $tmp/orva.reg"
done
"$panel" reg "$tmp/p" export 'HKLM\SYSTEM\StorageManager\Profiles\MMC' >"$tmp/out" 2>&1; rc=$?
headers=$(grep '^\[' "$tmp/out")
check "a sub-key's export begins with its own header" \
  "[ $rc = 0 ] && [ \"\$headers\" = \"\$(printf '%s\n' '[HKEY_LOCAL_MACHINE\SYSTEM\StorageManager\Profiles\MMC]' '[HKEY_LOCAL_MACHINE\SYSTEM\StorageManager\Profiles\MMC\PartitionTable]')\" ]"
# An empty key is the whole registry, as no key is (tests compare whole panels this way).
"$panel" reg "$tmp/p" export >"$tmp/all.reg" 2>&1
"$panel" reg "$tmp/p" export '' >"$tmp/out" 2>&1; rc=$?
check "reg export '' is the whole registry" "[ $rc = 0 ] && [ \$(grep -c '^.HKEY_' $tmp/out) -gt 10 ] && cmp -s $tmp/out $tmp/all.reg"
for key in ORVA 'HKXX\ORVA'; do
  "$panel" reg "$tmp/p" export "$key" >"$tmp/out" 2>&1; rc=$?
  check "reg export $key: unknown root" "[ $rc != 0 ] && [ \$(wc -l <$tmp/out) = 1 ] && grep -q 'unknown root \"${key%%\\*}\"' $tmp/out"
done
printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Old]\r\n"v"="1"\r\n' >"$tmp/old.reg"
"$panel" reg "$tmp/p" import "$tmp/old.reg" >"$tmp/out" 2>&1; rc=$?
check "reg import of a REGEDIT4 file names the header it wants" \
  "[ $rc != 0 ] && [ \$(wc -l <$tmp/out) = 1 ] && grep -qF '\"Windows Registry Editor Version 5.00\"' $tmp/out && grep -qF 'not \"REGEDIT4\"' $tmp/out"

printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Broken]\r\n"Bad"=hex:zz\r\n' >"$tmp/bad.reg"
"$panel" reg "$tmp/p" import "$tmp/bad.reg" >"$tmp/out" 2>&1; rc=$?
"$panel" reg "$tmp/p" export 'HKEY_LOCAL_MACHINE\Broken' >"$tmp/broken.reg" 2>&1; rc2=$?
check "a damaged .reg file is refused and writes nothing" "[ $rc != 0 ] && [ \$(wc -l <$tmp/out) = 1 ] && [ $rc2 != 0 ]"

# What is no .reg file at all is refused, not reported as imported.
mkdir "$tmp/folder.reg" && : >"$tmp/empty.reg"
for f in folder.reg empty.reg; do
  "$panel" reg "$tmp/p" import "$tmp/$f" >"$tmp/out" 2>&1; rc=$?
  check "reg import refuses $f" "[ $rc != 0 ] && [ \$(wc -l <$tmp/out) = 1 ] && ! grep -q imported $tmp/out"
done

# A second panel that can run the manager: just Vestrum, its map entry and its helper autorun entry.
"$panel" create "$tmp/v" --vestrum >"$tmp/out" 2>&1; rc=$?
check "create --vestrum installs the manager only" "[ $rc = 0 ] && [ -f $tmp/v/fs/MMCMemory/Vestrum/Vestrum.exe ] && grep -q 'image=\"Vestrum.exe\"' $tmp/v/panel.xml && [ ! -e $tmp/v/fs/MMCMemory/Projects ]"
printf 'expect-enabled 1002 yes\nquit\n' >"$tmp/menu.script"
PANEL_UI=script:$tmp/menu.script "$panel" run "$tmp/v" '\MMCMemory\Vestrum\Vestrum.exe' >"$tmp/out" 2>&1; rc=$?
check "the manager runs on it" "[ $rc = 0 ]"
# A second Vestrum on the same panel ends at once; the runner says why.
printf 'wait 20\n' >"$tmp/wait.script"
PANEL_UI=script:$tmp/wait.script "$panel" run "$tmp/v" '\MMCMemory\Vestrum\Vestrum.exe' >/dev/null 2>&1 & first=$!
# Started once it logged its start, which comes after it took its single instance.
inits() { cat "$tmp"/v/fs/MMCMemory/Vestrum/vestrum_log*.txt 2>/dev/null | grep -c 'Init of Vestrum'; }
for _ in $(seq 400); do [ "$(inits)" = 2 ] && break; sleep 0.05; done
PANEL_UI=script:$tmp/menu.script "$panel" run "$tmp/v" '\MMCMemory\Vestrum\Vestrum.exe' >"$tmp/out" 2>&1; rc=$?
check "a second Vestrum: already running" \
  "[ $rc = 1 ] && grep -qx 'panel run: Vestrum.exe: Vestrum is already running on this panel (exit code 1)' $tmp/out"
"$panel" shutdown "$tmp/v" >/dev/null 2>&1; wait "$first"

mkdir -p "$tmp/p/fs/MMCMemory/Vestrum"
printf 'secret\n' | "$panel" usb-login "$tmp/p" set tech >"$tmp/out" 2>&1; rc=$?
logins=$tmp/p/fs/MMCMemory/Vestrum/UsbLogins.xml
check "usb-login keeps a salted hash, never the password" "[ $rc = 0 ] && grep -q 'Name=\"tech\" Algorithm=\"PBKDF2-HMAC-SHA256\"' $logins && ! grep -q secret $logins"
printf '' | "$panel" usb-login "$tmp/p" set other >"$tmp/out" 2>&1; rc=$?
check "usb-login refuses an empty password" "[ $rc != 0 ] && [ \$(wc -l <$tmp/out) = 1 ] && ! grep -q other $logins"
"$panel" usb-login "$tmp/p" set </dev/null >"$tmp/out" 2>&1; rc=$?
check "usb-login needs a user" "[ $rc != 0 ] && [ \$(wc -l <$tmp/out) = 1 ]"

"$panel" clock "$tmp/p" show >"$tmp/out" 2>&1; rc=$?
check "a panel runs on the real clock" "[ $rc = 0 ] && [ \"\$(cat $tmp/out)\" = real ]"
"$panel" clock "$tmp/p" advance 5 >"$tmp/out" 2>&1; rc=$?
check "the real clock is not advanced" "[ $rc != 0 ] && [ \$(wc -l <$tmp/out) = 1 ]"
"$panel" clock "$tmp/p" manual >/dev/null 2>&1 && "$panel" clock "$tmp/p" advance 300000 >/dev/null 2>&1
"$panel" clock "$tmp/p" advance 1500 >"$tmp/out" 2>&1; rc=$?
check "the manual clock moves only when advanced" "[ $rc = 0 ] && [ \"\$(cat $tmp/out)\" = 'manual 301500' ]"
"$panel" clock "$tmp/p" advance 1.5 >"$tmp/out" 2>&1; rc=$?
check "clock advance takes whole milliseconds" "[ $rc != 0 ] && [ \$(wc -l <$tmp/out) = 1 ]"
"$panel" clock "$tmp/p" real >/dev/null 2>&1
"$panel" clock "$tmp/p" show >"$tmp/out" 2>&1
check "back on the real clock" "[ \"\$(cat $tmp/out)\" = real ]"

"$panel" screen "$tmp/p" >"$tmp/out" 2>&1; rc=$?
check "screen shows the cursor and no windows" "[ $rc = 0 ] && head -1 $tmp/out | grep -qx 'cursor shown (0)' && [ \$(wc -l <$tmp/out) = 2 ]"

# Whatever the umask, the panel is its user's alone: the root panel create makes, and every file and
# folder the emulator makes in it (a booted demo panel with its helper, logins, registry store, NAND
# images, EEPROM, eMMC counter and run/ records), gives nothing to the group or to others.
for mask in 000 022; do
  m=$tmp/modes$mask
  (
    umask $mask
    "$panel" create "$m" --demo >/dev/null 2>&1 &&
      "$panel" boot "$m" >/dev/null 2>&1 &&
      printf 'secret\n' | "$panel" usb-login "$m" set tech >/dev/null 2>&1 &&
      "$panel" emmc "$m" add 5 >/dev/null 2>&1 &&
      "$panel" reg "$m" import "$tmp/in.reg" >/dev/null 2>&1
    rc=$?
    for i in $(seq 100); do [ -e "$m/fs/MMCMemory/Vestrum/helper_log0.txt" ] && break; sleep 0.1; done
    "$panel" shutdown "$m" >/dev/null 2>&1
    exit $rc
  ); rc=$?
  open=$(find "$m" ! -type l -perm /077 | head -5)
  check "umask $mask: a booted demo panel keeps every file and folder to its user" \
    "[ $rc = 0 ] && [ -f $m/fs/MMCMemory/Vestrum/UsbLogins.xml ] && [ -f $m/fs/MMCMemory/Vestrum/helper_log0.txt ] && [ -z \"$open\" ] && [ \$(stat -c %a $m) = 700 ]"
  [ -z "$open" ] || echo "open to others: $open"
done

# A demo panel's manager is installed as a real installation is: the stub applet beside it (the
# helper's autorun for an image below 13 copies it), and the update prepared for it carries a table
# that knows the images the README's upgrade crosses.
lib=$(cd "$(dirname "$panel")/../lib" && pwd)
check "the demo manager has the stub applet beside it" \
  "cmp -s $tmp/modes022/fs/MMCMemory/Vestrum/Dummy.cpl $lib/libDummy.so"
table=$tmp/modes022/fs/Temp/VestrumUpdate/OSImageCompatibility.xml
check "the demo update's image table knows image 17" \
  "grep -q '<Version Number=\"17\">' $table && grep -q 'MinVersion=\"14\" MaxVersion=\"17\"' $table"

"$panel" frobnicate "$tmp/p" >"$tmp/out" 2>&1; rc=$?
check "unknown command" "[ $rc != 0 ] && [ \$(wc -l <$tmp/out) = 1 ]"

exit $fail
