#!/bin/bash
# Compares kez32 with gzip, bzip2, xz and zstd on the benchmark corpus, side
# by side in one run: packed size as a share of the input, packing and
# unpacking speed, and peak memory, per kind of data. The other tools pack
# a tar of each folder; kez32 packs the folder itself (solid, recursive),
# then tests (t) and extracts (x) what it wrote. Extra kez32 rows show what
# the filters and the PPM model are worth on the data that needs them.
# Usage: bench/compare.sh [KEZ32] [CORPUS]
#   KEZ32  the program (default: build/kez32 beside this script's folder)
#   CORPUS the corpus folder (default /tmp/kez-bench-corpus, built when missing
#          with ../shared/bench/make-corpus.sh of the project root)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
kez=${1:-$here/build/kez32}
corpus=${2:-/tmp/kez-bench-corpus}
[ -x "$kez" ] || { echo "no kez32 at $kez" >&2; exit 1; }
kez=$(cd "$(dirname "$kez")" && pwd)/$(basename "$kez")
if [ ! -d "$corpus" ]; then bash "$here/../shared/bench/make-corpus.sh" "$corpus" >/dev/null; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command, prints "seconds peak-KB" of it.
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || { echo "FAIL FAIL"; return; }
  cat "$work/time"
}

printf "%-6s %-22s %11s %7s %6s %8s %7s %8s %7s %7s %7s\n" \
  kind tool bytes ratio vsgz9 pack-s MB/s unpack-s MB/s pack-MB unp-MB
for dir in "$corpus"/*/; do
  kind=$(basename "$dir")
  tar -C "$dir" -cf "$work/$kind.tar" .
  raw=$(stat -c %s "$work/$kind.tar")
  gz9=0
  # tool, packed bytes, "pack-s peakKB", "unpack-s peakKB"
  row() {
    local tool=$1 size=$2
    set -- $3 $4
    if [ "$1" = FAIL ] || [ "$3" = FAIL ]; then printf "%-6s %-22s %11s\n" "$kind" "$tool" FAILED; return; fi
    awk -v k="$kind" -v t="$tool" -v s="$size" -v r="$raw" -v g="$gz9" -v pe="$1" -v pm="$2" -v ue="$3" -v um="$4" \
      'BEGIN {
         vs = "-"
         if (g > 0) vs = sprintf("%.3f", s / g)
         prate = 0; if (pe > 0) prate = r / 1048576 / pe
         urate = 0; if (ue > 0) urate = r / 1048576 / ue
         printf "%-6s %-22s %11d %6.2f%% %6s %8.2f %7.1f %8.2f %7.1f %7.1f %7.1f\n", k, t, s, 100 * s / r, vs, pe, prate, ue, urate, pm / 1024, um / 1024
       }'
  }
  for tool in "gzip -6" "gzip -9" "bzip2 -9" "xz -6" "zstd -19"; do
    name=${tool%% *}
    p=$(measure sh -c "$tool -c '$work/$kind.tar' > '$work/out'")
    size=$(stat -c %s "$work/out")
    [ "$tool" = "gzip -9" ] && gz9=$size
    u=$(measure sh -c "$name -dc '$work/out' > /dev/null")
    row "$tool" "$size" "$p" "$u"
  done
  kezrow() {  # label, switches...
    local label=$1
    shift
    rm -rf "$work/out.kez" "$work/x"
    mkdir -p "$work/x"
    p=$(cd "$dir" && measure "$kez" a -idq -idp -r -s -ep1 "$@" "$work/out.kez" .)
    size=$(stat -c %s "$work/out.kez" 2>/dev/null || echo 0)
    u=$(measure "$kez" t -idq "$work/out.kez")
    row "kez32 $label t" "$size" "$p" "$u"
    x=$(cd "$work/x" && measure "$kez" x -idq -y "$work/out.kez")
    row "kez32 $label x" "$size" "$p" "$x"
    # Regular files only: links in the corpus are not archived.
    (cd "$dir" && find . -type f -exec md5sum {} + | sort -k2) > "$work/sums.in"
    (cd "$work/x" && find . -type f -exec md5sum {} + | sort -k2) > "$work/sums.out"
    cmp -s "$work/sums.in" "$work/sums.out" || echo "$kind kez32 $label: extracted files differ"
  }
  kezrow -m1 -m1
  kezrow -m3 -m3
  kezrow -m5 -m5
  case $kind in
    exe) kezrow "-m3 -mcE- -mcI-" -m3 -mcE- -mcI- ;;
    wav) kezrow "-m3 -mcA-" -m3 -mcA- ;;
    bmp) kezrow "-m3 -mcC-" -m3 -mcC- ;;
    text) kezrow "-m5 -mcT+" -m5 -mcT+ ;;
  esac
  rm -f "$work/$kind.tar" "$work/out" "$work/out.kez"
done
