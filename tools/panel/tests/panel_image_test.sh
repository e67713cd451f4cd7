#!/usr/bin/env bash
# The OS image of a panel from the outside: the image `panel create` writes and reports, image files
# made for a folder, a damaged image that keeps the panel from booting, a registry rebuilt at boot
# that reports the image in the NAND, the service write (its refusals, each file read once, a cut,
# a running panel); no staging file beside the images.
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

# The service write: "$panel" image DIR write HOSTFOLDER, on the panel as the last boot left it
# (image 17 build 2). What is refused leaves the NAND as it was.
nand() { md5sum "$tmp/p/dev/eboot.nb0" "$tmp/p/dev/nk.nb0"; }
# The image files are kept outside the panel: a boot of another image may format its card.
for image in 15 16; do
  "$panel" image "$tmp/p" make "\\MMCMemory\\img$image" 4613027C.$image:5 >/dev/null 2>&1
  cp -r "$tmp/p/fs/MMCMemory/img$image" "$tmp/img$image"
done
img15=$tmp/img15 img16=$tmp/img16
mkdir -p "$tmp/mixed" "$tmp/over" "$tmp/inner/nk.nb0" "$tmp/half" "$tmp/swapped"
cp "$img15/eboot.nb0" "$tmp/mixed/" && cp "$img16/nk.nb0" "$tmp/mixed/"
cp "$img15/eboot.nb0" "$tmp/over/" && truncate -s $((0x5E00000 + 1)) "$tmp/over/nk.nb0"
cp "$img15/eboot.nb0" "$tmp/inner/"
cp "$img15/nk.nb0" "$tmp/half/"
before=$(nand)
while IFS='|' read -r what folder expected; do
  "$panel" image "$tmp/p" write "$folder" >"$tmp/out" 2>&1; rc=$?
  check "service write refuses $what" "[ $rc != 0 ] && [ \$(wc -l <$tmp/out) = 1 ] && grep -q '$expected' $tmp/out && [ \"\$(nand)\" = \"\$before\" ]" ||
    cat "$tmp/out"
done <<CASES
a folder that is not there|$tmp/none|$tmp/none is not a folder
a file for the folder|$tmp/nk.good|is not a folder
an image file that is a folder|$tmp/inner|nk.nb0 cannot be written: it is a folder, not an image file
a boot loader and a kernel of two images|$tmp/mixed|eboot.nb0 holds 4613027C.15 build 5 and nk.nb0 4613027C.16 build 5: the NAND would hold two images
a kernel larger than its region|$tmp/over|nk.nb0 cannot be written: it is larger than its region of the NAND (98566144 bytes)
a kernel beside the boot loader of another image|$tmp/half|the NAND.s eboot.nb0 is 4613027C.17 build 2
CASES
flock "$tmp/p/dev/boot.lock" "$panel" image "$tmp/p" write "$img15" >"$tmp/out" 2>&1; rc=$?
check "service write refuses while a boot is under way" "[ $rc != 0 ] && grep -q 'a boot of the panel is under way' $tmp/out && [ \"\$(nand)\" = \"\$before\" ]"

# Each file is read once: the kernel swapped for a damaged one after its first read never reaches
# the NAND (a pipe gives the whole image at the first read, a damaged one at any later read).
cp "$img15/eboot.nb0" "$tmp/swapped/" && head -c 1000000 "$img15/nk.nb0" >"$tmp/nk.short" && mkfifo "$tmp/swapped/nk.nb0"
( cat "$img15/nk.nb0" >"$tmp/swapped/nk.nb0"; cat "$tmp/nk.short" >"$tmp/swapped/nk.nb0" ) &
feeder=$!
"$panel" image "$tmp/p" write "$tmp/swapped" >"$tmp/out" 2>&1; rc=$?
timeout 10 cat "$tmp/swapped/nk.nb0" >/dev/null; wait $feeder
"$panel" image "$tmp/p" show >"$tmp/show" 2>&1
check "service write reads each file once" "[ $rc = 0 ] && grep -qx 'nk.nb0 written into the NAND: 4613027C.15 build 5' $tmp/out && grep -q 'nk.nb0: 4613027C.15 build 5, 33554432 bytes' $tmp/show"

# A cut while the kernel is written (the tool stopped at its 103rd block, as a power cut would):
# a damaged kernel the boot refuses, nothing beside it in dev/, and the next write mends it.
sed -i 's|<Faults/>|<Faults><Fault target="DSK2:0x72044" error="3735936685" after="104" count="1"/></Faults>|' "$tmp/p/panel.xml"
"$panel" image "$tmp/p" write "$img16" >"$tmp/out" 2>&1; rc=$?
sed -i 's|<Faults>.*</Faults>|<Faults/>|' "$tmp/p/panel.xml"
"$panel" boot "$tmp/p" >"$tmp/boot" 2>&1; brc=$?
check "a cut service write leaves a damaged kernel and no other file" "[ $rc != 0 ] && ! grep -q written $tmp/out && [ $brc != 0 ] && grep -q 'kernel image in the NAND is damaged' $tmp/boot && [ \$(ls $tmp/p/dev | grep -c 'nb0.') = 0 ]"
"$panel" image "$tmp/p" write "$img16" >"$tmp/out" 2>&1; rc=$?
"$panel" boot "$tmp/p" >"$tmp/boot" 2>&1; brc=$?
check "written again, it boots" "[ $rc = 0 ] && grep -qx 'eboot.nb0 written into the NAND: 4613027C.16 build 5' $tmp/out && grep -qx 'nk.nb0 written into the NAND: 4613027C.16 build 5' $tmp/out && [ $brc = 0 ]"
"$panel" create "$tmp/running" --vestrum >/dev/null 2>&1 && "$panel" boot "$tmp/running" >/dev/null 2>&1
running=$(md5sum "$tmp/running/dev/nk.nb0")
"$panel" image "$tmp/running" write "$img16" >"$tmp/out" 2>&1; rc=$?
check "service write refuses a running panel" "[ $rc != 0 ] && grep -q 'the panel is running' $tmp/out && [ \"\$(md5sum $tmp/running/dev/nk.nb0)\" = \"\$running\" ]"
"$panel" shutdown "$tmp/running" >/dev/null 2>&1

# A staging file of an older emulation goes at boot.
printf 'stale' >"$tmp/p/dev/nk.nb0.writing.1.0"
printf 'stale' >"$tmp/p/dev/nk.nb0.tmp.4242"
"$panel" boot "$tmp/p" >"$tmp/out" 2>&1; rc=$?
check "no staging file left in dev/" "[ $rc = 0 ] && ! ls $tmp/p/dev | grep -q 'writing\|tmp'"

exit $fail
