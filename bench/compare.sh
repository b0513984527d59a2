#!/bin/bash
# Compares kez32 -m1 .. -m5 with gzip, bzip2, xz and zstd on the benchmark
# corpus: compressed size as a share of the input, wall time and peak memory
# for packing, per kind of data. The other tools pack a tar of each folder,
# kez32 packs the folder itself (solid, recursive) and tests what it wrote.
# Usage: bench/compare.sh [KEZ32] [CORPUS]
#   KEZ32  the program (default: build/kez32 beside this script's folder)
#   CORPUS the corpus folder (default /tmp/kez-bench-corpus, built when missing
#          with /work/shared/bench/make-corpus.sh)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
kez=${1:-$here/build/kez32}
corpus=${2:-/tmp/kez-bench-corpus}
[ -x "$kez" ] || { echo "no kez32 at $kez" >&2; exit 1; }
kez=$(cd "$(dirname "$kez")" && pwd)/$(basename "$kez")
if [ ! -d "$corpus" ]; then bash /work/shared/bench/make-corpus.sh "$corpus" >/dev/null; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command, prints "seconds peak-KB" of it.
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || { echo "FAIL"; return; }
  cat "$work/time"
}

printf "%-6s %-8s %12s %8s %8s %9s\n" kind tool bytes ratio seconds peak-MB
for dir in "$corpus"/*/; do
  kind=$(basename "$dir")
  tar -C "$dir" -cf "$work/$kind.tar" .
  raw=$(stat -c %s "$work/$kind.tar")
  report() {  # tool, output file, "seconds peakKB"
    local size; size=$(stat -c %s "$2" 2>/dev/null || echo 0)
    set -- "$1" "$size" $3
    if [ "$3" = FAIL ]; then printf "%-6s %-8s %12s\n" "$kind" "$1" FAILED; return; fi
    awk -v k="$kind" -v t="$1" -v s="$2" -v r="$raw" -v e="$3" -v m="$4" \
      'BEGIN { printf "%-6s %-8s %12d %7.2f%% %8.2f %9.1f\n", k, t, s, 100 * s / r, e, m / 1024 }'
  }
  for tool in "gzip -9" "bzip2 -9" "xz -6" "zstd -19"; do
    name=${tool%% *}
    r=$(measure sh -c "$tool -c '$work/$kind.tar' > '$work/out.$name'")
    report "$name" "$work/out.$name" "$r"
  done
  for m in 1 2 3 4 5; do
    rm -f "$work/out.kez"
    r=$(cd "$dir" && measure "$kez" a -idq -idp -r -s -m$m -ep1 "$work/out.kez" .)
    report "kez-m$m" "$work/out.kez" "$r"
    "$kez" t -idq "$work/out.kez" >/dev/null 2>&1 || echo "$kind kez-m$m: test of the archive FAILED"
  done
  rm -f "$work/$kind.tar" "$work"/out.*
done
