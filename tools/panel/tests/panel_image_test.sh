#!/usr/bin/env bash
# The OS image of a panel from the outside: the image `panel create` writes and reports, image files
# made for a folder, a damaged image that keeps the panel from booting, and a registry rebuilt at
# boot that reports the image in the NAND; no staging file beside the images.
set -u
panel=$1
tmp=$(mktemp -d)
trap '"$panel" shutdown "$tmp/p" >/dev/null 2>&1; rm -rf "$tmp"' EXIT
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi; }

"$panel" create "$tmp/p" --image 4613027C.16:5 >"$tmp/out" 2>&1; rc=$?
check "create with an image" "[ $rc = 0 ]"
"$panel" image "$tmp/p" show >"$tmp/show" 2>&1
check "show names both images" "grep -qx 'eboot.nb0: 4613027C.16 build 5, 262144 bytes' $tmp/show && grep -qx 'nk.nb0: 4613027C.16 build 5, 33554432 bytes' $tmp/show"
"$panel" reg "$tmp/p" export 'HKEY_LOCAL_MACHINE\ORVA' >"$tmp/orva.reg" 2>&1
check "the factory registry names the image" "grep -q '^\"Version\"=\"4613027C.16\"' $tmp/orva.reg && grep -q '^\"build\"=dword:00000005' $tmp/orva.reg"

for bad in 4613027C 4613027C.x 4613027C.16:b '.16' 4613027C.16:5:1; do
  "$panel" create "$tmp/bad" --image "$bad" >"$tmp/out" 2>&1; rc=$?
  check "create refuses --image $bad" "[ $rc != 0 ] && [ \$(wc -l <$tmp/out) = 1 ] && [ ! -e $tmp/bad ]"
done

"$panel" image "$tmp/p" make '\MMCMemory\img17' 4613027C.17:2 >"$tmp/out" 2>&1; rc=$?
check "make writes eboot.nb0 and nk.nb0" "[ $rc = 0 ] && [ \$(stat -c %s $tmp/p/fs/MMCMemory/img17/eboot.nb0) = 262144 ] && [ \$(stat -c %s $tmp/p/fs/MMCMemory/img17/nk.nb0) = 33554432 ]"
"$panel" image "$tmp/p" make '\NANDFlash\bin\img13' 4613027C.13 --nkbin >"$tmp/out" 2>&1; rc=$?
check "make writes nk.bin alone, also on the locked flash" "[ $rc = 0 ] && [ -f $tmp/p/fs/NANDFlash/bin/img13/nk.bin ] && [ ! -e $tmp/p/fs/NANDFlash/bin/img13/nk.nb0 ]"
"$panel" image "$tmp/p" make '\Hard Disk\img' 4613027C.13 >"$tmp/out" 2>&1; rc=$?
check "make refuses a volume that is not there" "[ $rc != 0 ] && [ \$(wc -l <$tmp/out) = 1 ]"

"$panel" boot "$tmp/p" >"$tmp/out" 2>&1; rc=$?
check "a whole image boots" "[ $rc = 0 ]"

cp "$tmp/p/dev/nk.nb0" "$tmp/nk.good"
head -c 1000000 "$tmp/nk.good" >"$tmp/p/dev/nk.nb0"
"$panel" boot "$tmp/p" >"$tmp/out" 2>&1; rc=$?
check "a truncated kernel: boot fails with one line" "[ $rc != 0 ] && [ \$(wc -l <$tmp/out) = 1 ] && grep -q 'kernel image in the NAND is damaged (truncated: 1000000 of 33554432 bytes)' $tmp/out"
"$panel" ps "$tmp/p" >"$tmp/ps" 2>&1
check "and starts nothing" "! grep -qi 'exe' $tmp/ps && grep -q 'boot failed' $tmp/p/run/boot.log"
"$panel" image "$tmp/p" show >"$tmp/show" 2>&1
check "show tells the damage" "grep -qx 'nk.nb0: damaged (truncated: 1000000 of 33554432 bytes)' $tmp/show"

cp "$tmp/nk.good" "$tmp/p/dev/nk.nb0"
# Four bytes inside the body, each one higher.
dd if="$tmp/nk.good" bs=1 skip=5000000 count=4 2>/dev/null | LC_ALL=C tr '\000-\377' '\001-\377\000' |
  dd of="$tmp/p/dev/nk.nb0" bs=1 seek=5000000 conv=notrunc 2>/dev/null
"$panel" boot "$tmp/p" >"$tmp/out" 2>&1; rc=$?
check "a kernel body that fails its checksum" "[ $rc != 0 ] && grep -q 'damaged: its body does not match its checksum' $tmp/out"

cp "$tmp/nk.good" "$tmp/p/dev/nk.nb0"
cp "$tmp/p/dev/eboot.nb0" "$tmp/eboot.good"
printf 'X' | dd of="$tmp/p/dev/eboot.nb0" bs=1 seek=20 conv=notrunc 2>/dev/null
"$panel" boot "$tmp/p" >"$tmp/out" 2>&1; rc=$?
check "a boot loader with a bad header" "[ $rc != 0 ] && grep -q 'boot-loader image in the NAND is damaged (bad header)' $tmp/out"
cp "$tmp/p/fs/MMCMemory/img17/nk.nb0" "$tmp/p/dev/eboot.nb0"
"$panel" boot "$tmp/p" >"$tmp/out" 2>&1; rc=$?
check "a kernel where the boot loader belongs" "[ $rc != 0 ] && grep -q 'bad header: a kernel image where a boot-loader image belongs' $tmp/out"

# Another image in the NAND: the registry keeps what it recorded until it is rebuilt from rom/.
cp "$tmp/p/fs/MMCMemory/img17/eboot.nb0" "$tmp/p/dev/eboot.nb0"
cp "$tmp/p/fs/MMCMemory/img17/nk.nb0" "$tmp/p/dev/nk.nb0"
"$panel" boot "$tmp/p" >"$tmp/out" 2>&1; rc=$?
"$panel" reg "$tmp/p" export 'HKEY_LOCAL_MACHINE\ORVA' >"$tmp/orva.reg" 2>&1
check "a kept registry keeps its record" "[ $rc = 0 ] && grep -q '^\"Version\"=\"4613027C.16\"' $tmp/orva.reg"
rm -rf "$tmp/p/fs/RegPart/Windows"
"$panel" boot "$tmp/p" >"$tmp/out" 2>&1; rc=$?
"$panel" reg "$tmp/p" export 'HKEY_LOCAL_MACHINE\ORVA' >"$tmp/orva.reg" 2>&1
check "a rebuilt registry reports the image in the NAND" "[ $rc = 0 ] && grep -q '^\"Version\"=\"4613027C.17\"' $tmp/orva.reg && grep -q '^\"build\"=dword:00000002' $tmp/orva.reg"

# A staging file of an older emulation goes at boot.
printf 'stale' >"$tmp/p/dev/nk.nb0.writing.1.0"
"$panel" boot "$tmp/p" >"$tmp/out" 2>&1; rc=$?
check "no staging file left in dev/" "[ $rc = 0 ] && ! ls $tmp/p/dev | grep -q writing"

exit $fail
