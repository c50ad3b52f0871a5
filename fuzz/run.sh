#!/usr/bin/env bash
# Runs every fuzz target (or those named) for SECONDS each, all at once, on
# the seed corpus in fuzz/corpus/TARGET; new inputs go to a scratch corpus.
# The regression inputs in fuzz/regressions/TARGET are replayed first.
# A crash, leak, hang or sanitizer report fails the run; its input is kept
# in fuzz/artifacts/.
#   fuzz/run.sh SECONDS [TARGET...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:?seconds}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(raw hex srec dmp ttf e2p elf vmem titxt uf2 dfu mif coe mem patch options output chain)
"$here/build.sh"
mkdir -p "$here/artifacts"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/varqo-corpus-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
pids=()
for t in "${targets[@]}"; do
  bin="$here/build/fuzz_$t"
  if [ -d "$here/regressions/$t" ] && ls "$here/regressions/$t"/* >/dev/null 2>&1; then
    "$bin" -close_fd_mask=3 "$here/regressions/$t"/* >"$scratch/$t.replay.log" 2>&1 ||
      { echo "fuzz_$t: a regression input fails"; tail -n 40 "$scratch/$t.replay.log"; exit 1; }
  fi
  mkdir -p "$scratch/$t"
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
    -artifact_prefix="$here/artifacts/$t-" "$scratch/$t" "$here/corpus/$t" >"$scratch/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz_$t: $(grep -E '^#[0-9]+.*DONE' "$scratch/$t.log" | tail -n 1 || true)"
  else
    status=1
    echo "fuzz_$t: FAILED"
    grep -E 'ERROR|SUMMARY|Test unit written' "$scratch/$t.log" | head -n 10
  fi
done
exit $status
