#!/usr/bin/env bash
# Times Varqo against the tools users would pick instead, on random inputs
# of 1, 4 and 16 MiB and a sparse Intel HEX file spread over 16 MiB.
# Every round runs each command of a job once, in turn, each round from the
# next command on (see timer.cpp).
#
#   bench/run.sh            # ROUNDS=7 SIZES="1 4 16" by default
#
# Prints Markdown tables: Varqo beside its floor (the time to read the input
# and write the same bytes the same way, onto an existing output and onto a
# fresh one); medians in ms against the peers, the ratio Varqo / peer, and
# Varqo's peak resident memory; then the growth from 1 to 16 MiB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-7}
sizes=${SIZES:-"1 4 16"}

cmake -S "$root" -B "$root/build" >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target varqo varqo_bench_timer varqo_bench_floor >/dev/null
# VARQO=path times another build of the program (an earlier one, for a
# before-and-after table); the jobs of options it lacks then fail.
varqo=${VARQO:-$root/build/varqo}
timer=$root/build/varqo_bench_timer
floor_tool=$root/build/varqo_bench_floor
for tool in objcopy srec_cat xxd od cmp split; do
  command -v "$tool" >/dev/null || { echo "missing $tool (Debian: binutils srecord xxd coreutils diffutils)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/varqo-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

for s in $sizes; do
  head -c $((s * 1048576)) /dev/urandom > r$s.bin
  "$varqo" r$s.bin r$s.hex >/dev/null
  "$varqo" r$s.bin r$s.s19 >/dev/null
  "$varqo" r$s.bin r$s.dmp >/dev/null
  for f in uf2 dfu mif coe mem; do "$varqo" --quiet r$s.bin r$s.$f; done
  # As users' tools write them: objcopy from an ELF with an entry point
  # (HEX with a 05 record and CR LF, S3 with S7), srec_cat from the binary
  # (HEX with LF, S3 with an S0 header and an S5/S6 count); the two halves of
  # the binary as the lanes of a 16-bit bus.
  objcopy -I binary -O elf32-little --change-addresses 0x08000000 --set-start 0x080001c1 r$s.bin r$s.elf
  objcopy -O ihex r$s.elf oc$s.hex
  objcopy -O srec r$s.elf oc$s.s19
  rm r$s.elf
  srec_cat r$s.bin -binary -offset 0x08000000 -o sc$s.hex -intel
  srec_cat r$s.bin -binary -offset 0x08000000 -o sc$s.s19 -motorola
  half=$((s * 1048576 / 2))
  head -c $half r$s.bin > h0_$s.bin
  tail -c $half r$s.bin > h1_$s.bin
  # Copies that differ in 100000 scattered bytes and in one, made by patching.
  awk -v n=$((s * 1048576)) 'BEGIN { srand(1); for (i = 0; i < 100000; i++) printf "%X %X\n", int(rand() * n), int(rand() * 256) }' > diff.txt
  cp r$s.bin d$s.bin
  "$varqo" -pdiff.txt d$s.bin >/dev/null || true
  printf '%X 5A\n' $((s * 1048576 / 2)) > one.txt
  cp r$s.bin e$s.bin
  "$varqo" -pone.txt e$s.bin >/dev/null
done
# Sparse: 64 blocks of 4 KiB, one every 256 KiB, over 16 MiB.
head -c 4096 /dev/urandom > block.raw
: > sparse.hex
for i in $(seq 0 63); do
  objcopy -I binary -O ihex --change-addresses $((i * 0x40000)) block.raw b.hex
  grep -v '^:00000001FF' b.hex >> sparse.hex
done
echo ':00000001FF' >> sparse.hex

declare -A first_ms
rows=()
floor_rows=()
# job SIZE NAME INPUT OUTPUT VARQO-COMMAND [PEER-NAME PEER-COMMAND]...
# Times Varqo onto an existing OUTPUT and onto a fresh one, beside its floor
# (read INPUT, write as many bytes as Varqo wrote, the same way), and the
# peers onto an existing output. OUTPUT "parts:BASE:SIZE" is explode's.
job() {
  local s=$1 name=$2 input=$3 output=$4 mine=$5
  shift 5
  local names=() peers=()
  while [ $# -gt 0 ]; do names+=("$1"); peers+=("$2"); shift 2; done
  local floor bytes fresh_mine fresh_floor
  # INPUT may be two files joined by ':', both read by the floor.
  if [[ $output == parts:* ]]; then
    local base=${output#parts:}
    local part=${base#*:}
    base=${base%%:*}
    bytes=$(stat -c %s "$input")
    floor="$floor_tool $input $bytes f_$base $part"
    fresh_mine="fresh=${base}_* $mine"
    fresh_floor="fresh=f_${base}_* $floor"
    rm -f ${base}_*.bin f_${base}_*.bin
  else
    bash -c "$mine" >/dev/null 2>&1 || true
    bytes=$(stat -c %s "$output")
    floor="$floor_tool $input $bytes f.$output"
    fresh_mine="fresh=$output $mine"
    fresh_floor="fresh=f.$output $floor"
  fi
  mapfile -t out < <("$timer" "$rounds" "$mine" "$floor" "$fresh_mine" "$fresh_floor" "${peers[@]}")
  local v_ms=${out[0]% *} v_kib=${out[0]#* } f_ms=${out[1]% *} vf_ms=${out[2]% *} ff_ms=${out[3]% *}
  [ "$s" = 1 ] && first_ms[$name]=$v_ms
  floor_rows+=("$(awk -v n="$name" -v s="$s" -v v="$v_ms" -v f="$f_ms" -v vf="$vf_ms" -v ff="$ff_ms" \
    'BEGIN { if (s ~ /^[0-9]+$/) s = s " MiB"; printf "| %s | %s | %.1f | %.1f | %.2f | %.1f | %.1f | %.2f |", n, s, v, f, v / f, vf, ff, vf / ff }')")
  for i in "${!names[@]}"; do
    local p_ms=${out[$((i + 4))]% *}
    rows+=("$(awk -v n="$name" -v s="$s" -v v="$v_ms" -v vf="$vf_ms" -v p="${names[$i]}" -v pm="$p_ms" -v k="$v_kib" \
      'BEGIN { if (s ~ /^[0-9]+$/) s = s " MiB"; printf "| %s | %s | %.1f | %.1f | %s | %.1f | %.3f | %.3f | %.1f |", n, s, v, vf, p, pm, v / pm, vf / pm, k / 1024 }')")
  done
  if [ "$s" = 16 ] && [ -n "${first_ms[$name]:-}" ]; then
    growth+=("$(awk -v n="$name" -v a="${first_ms[$name]}" -v b="$v_ms" 'BEGIN { printf "| %s | %.1f | %.1f | %.1f |", n, a, b, b / a }')")
  fi
}
growth=()
small_rows=()
version_row=""

for s in $sizes; do
  r=r$s
  job $s "bin→hex" $r.bin o.hex "$varqo $r.bin o.hex" objcopy "objcopy -I binary -O ihex $r.bin p.hex" srec_cat "srec_cat $r.bin -binary -o p.hex -intel"
  job $s "hex→bin" $r.hex o.bin "$varqo $r.hex o.bin" objcopy "objcopy -I ihex -O binary $r.hex p.bin" srec_cat "srec_cat $r.hex -intel -o p.bin -binary"
  job $s "bin→s19" $r.bin o.s19 "$varqo $r.bin o.s19" objcopy "objcopy -I binary -O srec $r.bin p.s19" srec_cat "srec_cat $r.bin -binary -o p.s19 -motorola"
  job $s "s19→bin" $r.s19 o.bin "$varqo $r.s19 o.bin" objcopy "objcopy -I srec -O binary $r.s19 p.bin" srec_cat "srec_cat $r.s19 -motorola -o p.bin -binary"
  job $s "hex→hex -r" $r.hex o.hex "$varqo -r8000000 $r.hex o.hex" objcopy "objcopy -I ihex -O ihex --change-addresses 0x8000000 $r.hex p.hex" \
    srec_cat "srec_cat $r.hex -intel -offset 0x8000000 -o p.hex -intel"
  job $s "bin→dmp" $r.bin o.dmp "$varqo $r.bin o.dmp" "xxd -p" "xxd -p $r.bin > p.dmp"
  job $s "dmp→bin" $r.dmp o.bin "$varqo $r.dmp o.bin" "xxd -r -p" "xxd -r -p $r.dmp p.bin"
  job $s "bin→ttf" $r.bin o.ttf "$varqo $r.bin o.ttf" "od -tu1" "od -An -tu1 $r.bin > p.txt"
  job $s "bin→csv" $r.bin o.csv "$varqo $r.bin o.csv" "od -tu1" "od -An -tu1 $r.bin > p.txt"
  job $s "bin→asm" $r.bin o.asm "$varqo $r.bin o.asm" "od -tx1" "od -An -tx1 $r.bin > p.txt"
  job $s "bin→cpp" $r.bin o.cpp "$varqo $r.bin o.cpp" "xxd -i" "xxd -i $r.bin > p.c"
  # A comparison reads both files: its floor does too.
  job $s "compare 1 difference" $r.bin:e$s.bin o.txt "$varqo -d $r.bin e$s.bin > o.txt" "cmp -l" "cmp -l $r.bin e$s.bin > p.txt"
  job $s "compare 100000 differences" $r.bin:d$s.bin o.txt "$varqo -d $r.bin d$s.bin > o.txt" "cmp -l" "cmp -l $r.bin d$s.bin > p.txt"
  job $s "compare --report=ranges 100000 differences" $r.bin:d$s.bin o.txt "$varqo -d --report=ranges $r.bin d$s.bin > o.txt" \
    srec_cmp "srec_cmp $r.bin -binary d$s.bin -binary -v > p.txt"
  job $s "compare --report=json 100000 differences" $r.bin:d$s.bin o.txt "$varqo -d --report=json $r.bin d$s.bin > o.txt"
  job $s "compare --report=dump 100000 differences" $r.bin:d$s.bin o.txt "$varqo -d --report=dump $r.bin d$s.bin > o.txt"
  job $s "hex→bin --map=svg" $r.hex o.bin "$varqo --map=o.svg $r.hex o.bin" "varqo without" "$varqo $r.hex p.bin"
  job $s "--info hex" $r.hex o.txt "$varqo --info $r.hex > o.txt" "varqo hex→bin" "$varqo $r.hex p.bin"
  job $s "--info=json s19" $r.s19 o.txt "$varqo --info=json $r.s19 > o.txt" "varqo s19→bin" "$varqo $r.s19 p.bin"
  for tool in oc sc; do
    if [ $tool = oc ]; then name="objcopy's"; else name="srec_cat's"; fi
    job $s "$name hex→bin" $tool$s.hex o.bin "$varqo -oA $tool$s.hex o.bin" objcopy "objcopy -I ihex -O binary $tool$s.hex p.bin" \
      srec_cat "srec_cat $tool$s.hex -intel -offset -0x08000000 -o p.bin -binary"
    job $s "$name s19→bin" $tool$s.s19 o.bin "$varqo -oA $tool$s.s19 o.bin" objcopy "objcopy -I srec -O binary $tool$s.s19 p.bin" \
      srec_cat "srec_cat $tool$s.s19 -motorola -offset -0x08000000 -o p.bin -binary"
  done
  job $s "objcopy's hex→hex" oc$s.hex o.hex "$varqo --sparse --entry oc$s.hex o.hex" objcopy "objcopy -I ihex -O ihex oc$s.hex p.hex" \
    srec_cat "srec_cat oc$s.hex -intel -o p.hex -intel"
  job $s "--split=2,0" $r.bin o.bin "$varqo --split=2,0 $r.bin o.bin" objcopy "objcopy -I binary -O binary --interleave=2 --byte=0 $r.bin p.bin" \
    srec_cat "srec_cat $r.bin -binary -split 2 0 -o p.bin -binary"
  job $s "--split=4,1,2" $r.bin o.bin "$varqo --split=4,1,2 $r.bin o.bin" \
    objcopy "objcopy -I binary -O binary --interleave=8 --interleave-width=2 --byte=2 $r.bin p.bin"
  job $s "--join=2" h0_$s.bin:h1_$s.bin o.bin "$varqo --join=2 h0_$s.bin --merge=h1_$s.bin o.bin" \
    srec_cat "srec_cat h0_$s.bin -binary -unsplit 2 0 h1_$s.bin -binary -unsplit 2 1 -o p.bin -binary"
  job $s "--swap=4" $r.bin o.bin "$varqo --swap=4 $r.bin o.bin" objcopy "objcopy -I binary -O binary --reverse-bytes=4 $r.bin p.bin" \
    srec_cat "srec_cat $r.bin -binary -byte-swap 4 -o p.bin -binary"
  job $s "bin→hex --word=2 (words counted)" $r.bin o.hex "$varqo --word=2 --hex-count=words --endian=little --record-size=32 $r.bin o.hex" srec_cat "srec_cat $r.bin -binary -o p.hex -Intel_HeX_16"
  job $s "bin→uf2" $r.bin o.uf2 "$varqo $r.bin o.uf2"
  job $s "uf2→bin" $r.uf2 o.bin "$varqo $r.uf2 o.bin"
  job $s "bin→dfu" $r.bin o.dfu "$varqo $r.bin o.dfu"
  job $s "dfu→bin" $r.dfu o.bin "$varqo $r.dfu o.bin"
  job $s "bin→mif" $r.bin o.mif "$varqo $r.bin o.mif" srec_cat "srec_cat $r.bin -binary -o p.mif -mif"
  job $s "mif→bin" $r.mif o.bin "$varqo $r.mif o.bin"
  job $s "bin→coe" $r.bin o.coe "$varqo $r.bin o.coe"
  job $s "coe→bin" $r.coe o.bin "$varqo $r.coe o.bin"
  job $s "bin→mem" $r.bin o.mem "$varqo $r.bin o.mem" srec_cat "srec_cat $r.bin -binary -o p.mem -Lattice_Memory_Initialization_Format 8"
  job $s "mem→bin" $r.mem o.bin "$varqo $r.mem o.bin"
  job $s "explode 64 KiB" $r.bin parts:$r:65536 "$varqo -e65536 $r.bin" "split -b" "split -b 65536 $r.bin p_"
  job $s "explode 64 KiB, fresh parts" $r.bin parts:n$r:65536 "fresh=n${r}_* $varqo -e65536 $r.bin n$r" "split -b" "fresh=q_* split -b 65536 $r.bin q_"
done
job 16 "sparse hex→bin" sparse.hex o.bin "$varqo sparse.hex o.bin" objcopy "objcopy -I ihex -O binary sparse.hex p.bin" \
  srec_cat "srec_cat sparse.hex -intel -o p.bin -binary"

if [ "${EXTRA:-1}" = 1 ]; then
  # Merge: a Nordic bootloader (32 KiB HEX at 0), SoftDevice (150 KiB HEX) and
  # application (1 MiB HEX), each with a UICR record, to one sparse HEX file.
  nordic() {  # NAME ADDRESS BYTES
    head -c "$3" /dev/urandom > n.raw
    "$varqo" --quiet --sparse -r"$2" n.raw n.hex >/dev/null
    printf '\000\000\007\000' > u.raw
    "$varqo" --quiet --sparse -r10001014 u.raw uicr.hex >/dev/null
    "$varqo" --quiet --sparse n.hex --merge=uicr.hex "$1"
  }
  nordic boot.hex 0 11264
  nordic sd.hex 1000 55296
  nordic app.hex 27000 378880
  hexmerge=$(command -v hexmerge.py || ls /usr/share/python3-intelhex/hexmerge.py 2>/dev/null || true)
  merge_peers=(srec_cat "srec_cat sd.hex -intel app.hex -intel boot.hex -intel -o p.hex -intel")
  [ -n "$hexmerge" ] && merge_peers+=(hexmerge.py "/usr/bin/python3 $hexmerge -o p.hex --overlap=ignore sd.hex app.hex boot.hex")
  job 1 "merge 3 Nordic HEX files" app.hex o.hex "$varqo --quiet --sparse sd.hex --merge=app.hex --merge=boot.hex o.hex" \
    "${merge_peers[@]}"

  # Checksums of the largest input placed at its end, beside the same
  # conversion without.
  c=${sizes##* }
  end=$(printf '%X' $((c * 1048576)))
  last=$(printf '%X' $((c * 1048576 - 1)))
  job $c "bin→bin" r$c.bin o.bin "$varqo r$c.bin o.bin" cp "cp r$c.bin p.bin"
  job $c "bin→bin crc-32 at the end" r$c.bin o.bin "$varqo --checksum=crc-32,0-$last,$end r$c.bin o.bin" \
    "varqo without" "$varqo r$c.bin p.bin" srec_cat "srec_cat r$c.bin -binary -crc32-l-e 0x$end -o p.bin -binary"
  job $c "bin→bin stm32 at the end" r$c.bin o.bin "$varqo --checksum=stm32,0-$last,$end r$c.bin o.bin" \
    "varqo without" "$varqo r$c.bin p.bin"
  # The CRC in the image's last word, as STM32 projects place it: a write
  # into the mapped input.
  word=$(printf '%X' $((c * 1048576 - 4)))
  below=$(printf '%X' $((c * 1048576 - 5)))
  job $c "bin→bin crc-32 in the last word" r$c.bin o.bin "$varqo --checksum=crc-32,0-$below,$word r$c.bin o.bin" \
    "varqo without" "$varqo r$c.bin p.bin" srec_cat "srec_cat r$c.bin -binary -crop 0 0x$word -crc32-l-e 0x$word -o p.bin -binary"
  job $c "bin→bin stm32 in the last word" r$c.bin o.bin "$varqo --checksum=stm32,0-$below,$word r$c.bin o.bin" \
    "varqo without" "$varqo r$c.bin p.bin"
  job $c "bin→bin sha-256 at the end" r$c.bin o.bin "$varqo --checksum=sha-256,0-$last,$end,be r$c.bin o.bin" \
    "varqo without" "$varqo r$c.bin p.bin" sha256sum "sha256sum r$c.bin > p.txt"

  # The bootloader's steps on the largest input: a value put into the data
  # (its bytes over the mapped input, not a copy of it), runs aligned to
  # 4 KiB, beside the same conversion without them.
  mid=$(printf '%X' $((c * 1048576 / 2)))
  mid4=$(printf '%X' $((c * 1048576 / 2 + 4)))
  job $c "bin→hex --put in the data" r$c.bin o.hex "$varqo --overlap=last --put=$mid,u32le:0x12345678 r$c.bin o.hex" \
    "varqo without" "$varqo r$c.bin p.hex" \
    srec_cat "srec_cat r$c.bin -binary -exclude 0x$mid 0x$mid4 -generate 0x$mid 0x$mid4 -constant-l-e 0x12345678 4 -o p.hex -intel"
  tail -c +4 r$c.bin > u$c.bin
  "$varqo" --quiet --sparse -r8000001 u$c.bin u$c.hex
  job $c "hex→hex --align=1000" u$c.hex o.hex "$varqo --sparse -fFF --align=1000 u$c.hex o.hex" \
    "varqo without" "$varqo --sparse u$c.hex p.hex" \
    srec_cat "srec_cat u$c.hex -intel -fill 0xFF -within u$c.hex -intel -range-padding 0x1000 -o p.hex -intel"

  # Real firmware files of public projects (as their tools wrote them:
  # start records, S0 headers, counts), when the shared folder is there;
  # none of them is large, so these mostly time the start of each program.
  real=${REALWORLD:-$root/../shared/realworld}
  [ -d "$real" ] || real=$root/../../shared/realworld
  if [ -d "$real" ]; then
    for f in nrf/ncp.hex nrf/s140_nrf52_7.3.0_softdevice.hex arduino/wifiHD.hex \
      openblt/ARMCM33_STM32H5_Nucleo_H563ZI_GCC__openblt_stm32h563.srec; do
      [ -f "$real/$f" ] || continue
      cp "$real/$f" real.${f##*.}
      if [ "${f##*.}" = hex ]; then bfd=ihex; sc=intel; else bfd=srec; sc=motorola; fi
      job "$(( $(stat -c %s "$real/$f") / 1024 )) KiB" "${f##*/} →hex" real.${f##*.} o.hex "$varqo --quiet --sparse real.${f##*.} o.hex" \
        objcopy "objcopy -I $bfd -O ihex real.${f##*.} p.hex" srec_cat "srec_cat real.${f##*.} -$sc -o p.hex -intel"
    done
  fi

  # Sparse spans: 1 MiB of flash at 0x08000000 and a block far above it.
  for far in 1FFF7800 FFFFFF00; do
    head -c 1048576 /dev/urandom > f.raw
    head -c 256 /dev/urandom > b.raw
    "$varqo" --quiet --sparse -r8000000 f.raw f.hex >/dev/null
    "$varqo" --quiet --sparse -r$far b.raw b.hex >/dev/null
    "$varqo" --quiet --sparse f.hex --merge=b.hex span$far.hex
    job 1 "sparse span to $far hex→hex" span$far.hex o.hex "$varqo --quiet --sparse span$far.hex o.hex" \
      srec_cat "srec_cat span$far.hex -intel -o p.hex -intel"
    job 1 "sparse span to $far hex→s19" span$far.hex o.s19 "$varqo --quiet --sparse span$far.hex o.s19" \
      srec_cat "srec_cat span$far.hex -intel -o p.s19 -motorola"
  done

  # A million one-byte segments, one every other address (a file of many
  # scattered records): the steps and range rules over them stay linear.
  awk 'BEGIN { for (i = 0; i < 1000000; i++) { a = 2 * i; b = i % 256
      s = 6 + int(a / 16777216) % 256 + int(a / 65536) % 256 + int(a / 256) % 256 + a % 256 + b
      printf "S306%08X%02X%02X\n", a, b, 255 - s % 256 }
    print "S70500000000FA" }' > many.s19
  job 1 "1M one-byte segments s19→hex --sparse" many.s19 o.hex "$varqo --quiet --sparse many.s19 o.hex" \
    srec_cat "srec_cat many.s19 -motorola -o p.hex -intel"
  job 1 "1M one-byte segments --swap=2" many.s19 o.hex "$varqo --quiet --sparse --swap=2 many.s19 o.hex" \
    srec_cat "srec_cat many.s19 -motorola -byte-swap 2 -o p.hex -intel"
  # (srec_cat's -fill takes minutes over these segments: no peer here.)
  job 1 "1M one-byte segments --fill-range" many.s19 o.hex \
    "$varqo --quiet --sparse -fFF --fill-range=0-1FFFFF many.s19 o.hex"

  # The small files of every build: HEX at 0x08000000 to binary, and back.
  small_rows=()
  for k in 4 64 256 1024; do
    head -c $((k * 1024)) /dev/urandom > s$k.bin
    "$varqo" --quiet -r8000000 s$k.bin s$k.hex
    mapfile -t out < <("$timer" "$rounds" "$varqo --quiet -fFF -oA s$k.hex o.bin" \
      "objcopy -I ihex -O binary --gap-fill 0xff s$k.hex p.bin" "$varqo --quiet -r8000000 s$k.bin o.hex" \
      "objcopy -I binary -O ihex --change-addresses 0x8000000 s$k.bin p.hex")
    small_rows+=("$(awk -v k="$k" -v a="${out[0]% *}" -v b="${out[1]% *}" -v c="${out[2]% *}" -v d="${out[3]% *}" \
      'BEGIN { printf "| %s KiB | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |", k, a, b, a / b, c, d, c / d }')")
  done
  mapfile -t out < <("$timer" $((rounds * 5)) "$varqo --version" "true")
  version_row="$(awk -v a="${out[0]% *}" -v b="${out[1]% *}" 'BEGIN { printf "| varqo --version | %.2f | /bin/true | %.2f | %.2f |", a, b, a / b }')"
fi

# Images of 256 MiB: time and memory grow with the data, linearly.
big=${BIG:-256}
big_rows=()
if [ "$big" != 0 ]; then
  head -c $((big * 1048576)) /dev/urandom > rb.bin
  "$varqo" --quiet rb.bin rb.hex
  cp rb.bin eb.bin
  printf '%X 5A\n' $((big * 1048576 / 2)) > one.txt
  "$varqo" -pone.txt eb.bin >/dev/null
  saved_rounds=$rounds
  rounds=${BIG_ROUNDS:-3}
  job $big "bin→hex" rb.bin o.hex "$varqo rb.bin o.hex" objcopy "objcopy -I binary -O ihex rb.bin p.hex"
  job $big "hex→bin" rb.hex o.bin "$varqo rb.hex o.bin" objcopy "objcopy -I ihex -O binary rb.hex p.bin"
  job $big "bin→s19" rb.bin o.s19 "$varqo rb.bin o.s19" objcopy "objcopy -I binary -O srec rb.bin p.s19"
  job $big "compare 1 difference" rb.bin:eb.bin o.txt "$varqo -d rb.bin eb.bin > o.txt" "cmp -l" "cmp -l rb.bin eb.bin > p.txt"
  job $big "explode 1 MiB" rb.bin parts:rb:1048576 "$varqo -e1048576 rb.bin" "split -b" "split -b 1048576 rb.bin p_"
  rounds=$saved_rounds
  for cmd in "$varqo rb.bin o.hex" "$varqo rb.hex o.bin" "$varqo rb.bin o.s19" "$varqo -d rb.bin eb.bin" \
    "$varqo -e1048576 rb.bin"; do
    big_rows+=("| ${cmd#"$varqo "} | $(( $("$timer" --anonymous "$cmd") / 1024 )) |")
  done
  rm -f rb.* eb.bin rb_*.bin f_rb_*.bin
fi

echo "Medians of $rounds interleaved rounds on $(nproc) cores, $(date -u +%Y-%m-%d)."
echo
echo "Varqo beside its floor (read the input, write the same bytes the same way), onto an existing and a fresh output:"
echo
echo "| job | size | Varqo ms | floor ms | ratio | Varqo fresh ms | floor fresh ms | ratio fresh |"
echo "|---|---|---|---|---|---|---|---|"
printf '%s\n' "${floor_rows[@]}"
echo
echo "| job | size | Varqo ms | Varqo fresh ms | peer | peer ms | ratio | ratio fresh | Varqo peak MiB |"
echo "|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
if [ ${#small_rows[@]} -gt 0 ]; then
  echo
  echo "Small files, HEX at 0x08000000 to binary (-fFF -oA) and binary to HEX, against objcopy:"
  echo
  echo "| size | to bin ms | objcopy ms | ratio | to hex ms | objcopy ms | ratio |"
  echo "|---|---|---|---|---|---|---|"
  printf '%s\n' "${small_rows[@]}"
  echo
  echo "| command | ms | against | ms | ratio |"
  echo "|---|---|---|---|---|"
  echo "$version_row"
fi
if [ ${#big_rows[@]} -gt 0 ]; then
  echo
  echo "Peak anonymous memory (the program's own, apart from mapped input) of the $big MiB jobs:"
  echo
  echo "| command | MiB |"
  echo "|---|---|"
  printf '%s\n' "${big_rows[@]}"
fi
if [ ${#growth[@]} -gt 0 ]; then
  echo
  echo "| job | 1 MiB ms | 16 MiB ms | 16 MiB / 1 MiB |"
  echo "|---|---|---|---|"
  printf '%s\n' "${growth[@]}"
fi
