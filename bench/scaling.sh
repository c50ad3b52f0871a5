#!/usr/bin/env bash
# How hex→bin and bin→hex grow with the image (64 KiB to 256 MiB) and with
# the CPUs the process may use (1, 2, 4 and all, by taskset), beside their
# floors (bench/floor.cpp), onto an existing output; with the threads the
# program started (counted by strace, the main thread among them).
#
#   bench/scaling.sh        # ROUNDS=5 SIZES="64K 1M 4M 16M 64M 256M" by default
#
# The HEX inputs are objcopy's, from an ELF with an entry point (a 05
# record, CR LF), at 0x08000000; -oA puts the binary at 0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-5}
sizes=${SIZES:-"64K 1M 4M 16M 64M 256M"}
all=$(nproc)
cpus=${CPUS:-"1 2 4 $all"}

cmake -S "$root" -B "$root/build" >/dev/null
cmake --build "$root/build" -j"$all" --target varqo varqo_bench_timer varqo_bench_floor >/dev/null
varqo=${VARQO:-$root/build/varqo}
timer=$root/build/varqo_bench_timer
floor_tool=$root/build/varqo_bench_floor
for tool in objcopy taskset strace; do
  command -v "$tool" >/dev/null || { echo "missing $tool (Debian: binutils util-linux strace)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/varqo-scaling-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# The threads of one run on the first N CPUs.
threads() {
  local n=$1
  shift
  taskset -c 0-$((n - 1)) strace -f -qq -e trace=clone,clone3 -o trace.txt "$@" >/dev/null 2>&1 || true
  echo $(($(grep -c -E 'clone3?\(' trace.txt) + 1))
}

echo "Medians of $rounds interleaved rounds, onto an existing output, $(date -u +%Y-%m-%d), $all CPUs."
echo
echo "| size | CPUs | hex→bin threads | hex→bin ms | floor ms | ratio | bin→hex threads | bin→hex ms | floor ms | ratio |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for s in $sizes; do
  bytes=$(numfmt --from=iec "$s")
  head -c "$bytes" /dev/urandom > in.bin
  objcopy -I binary -O elf32-little --change-addresses 0x08000000 --set-start 0x080001c1 in.bin in.elf
  objcopy -O ihex in.elf in.hex
  rm in.elf
  "$varqo" --quiet -oA in.hex o.bin
  "$varqo" --quiet in.bin o.hex
  hex_bytes=$(stat -c %s o.hex)
  r=$rounds
  [ "$bytes" -ge $((64 << 20)) ] && r=${BIG_ROUNDS:-3}
  for n in $cpus; do
    mapfile -t out < <(taskset -c 0-$((n - 1)) "$timer" "$r" "$varqo --quiet -oA in.hex o.bin" \
      "$floor_tool in.hex $bytes f.bin" "$varqo --quiet in.bin o.hex" "$floor_tool in.bin $hex_bytes f.hex")
    t1=$(threads "$n" "$varqo" --quiet -oA in.hex o.bin)
    t2=$(threads "$n" "$varqo" --quiet in.bin o.hex)
    awk -v s="$s" -v n="$n" -v t1="$t1" -v t2="$t2" -v a="${out[0]% *}" -v b="${out[1]% *}" -v c="${out[2]% *}" \
      -v d="${out[3]% *}" 'BEGIN { printf "| %s | %s | %s | %.1f | %.1f | %.2f | %s | %.1f | %.1f | %.2f |\n",
        s, n, t1, a, b, a / b, t2, c, d, c / d }'
  done
  rm -f in.* o.* f.*
done
