#!/bin/bash
# Measures the current kez32 side by side with a build of an older commit and
# prints each figure with the ratio new/old:
#   - CPU time and system calls of d and rn by exact name (and d by a wildcard
#     mask, x of one folder) on an archive of many entries;
#   - peak memory of a -r and u over many small files;
#   - packing time of 10 MB of random bytes (and of 10 MB of word text) at -m3
#     with small, middle and the default dictionary sizes;
#   - whether both builds wrote the same archive bytes in every run.
# The older commit is built in a git worktree of its own in a temporary folder,
# removed again at the end. Timings are the median of RUNS runs, old and new
# interleaved. System calls are counted with strace when it is installed.
# Usage: bench/against.sh [COMMIT] [ENTRIES] [KEZ32]
#   COMMIT   the older commit (default a407862)
#   ENTRIES  entries of the many-entry archive and files of a/u (default 100000)
#   KEZ32    the current program (default build/release/kez32 of the project)
# Environment: RUNS (default 5), PACK_MB (default 10).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:-a407862}
entries=${2:-100000}
new=${3:-$here/build/release/kez32}
runs=${RUNS:-5}
pack_mb=${PACK_MB:-10}
[ -x "$new" ] || { echo "no kez32 at $new" >&2; exit 1; }
new=$(cd "$(dirname "$new")" && pwd)/$(basename "$new")
work=$(mktemp -d)
cleanup() {
  git -C "$here" worktree remove --force "$work/src" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "building $commit ..."
git -C "$here" worktree add -q --detach "$work/src" "$commit"
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEZ_TESTS=OFF >/dev/null
cmake --build "$work/build" --target kez32 >/dev/null
old=$work/build/kez32

same=0
differ=0
# Compares two archives written by the two builds.
check_same() {  # label, old archive, new archive
  if cmp -s "$2" "$3"; then same=$((same + 1)); else differ=$((differ + 1)); echo "  ARCHIVES DIFFER: $1"; fi
}

# Runs a command in a folder, prints "cpu-seconds peak-KB" (user + system).
measure() {  # folder, command...
  local dir=$1
  shift
  (cd "$dir" && /usr/bin/time -f "%U %S %M" -o "$work/time" "$@" >/dev/null 2>&1) || true
  awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$work/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ratio_row() {  # label, old figure, new figure, unit
  awk -v l="$1" -v o="$2" -v n="$3" -v u="$4" \
    'BEGIN { r = "-"; if (o > 0) r = sprintf("%.3f", n / o); printf "  %-50s %12s %12s %-7s %7s\n", l, o, n, u, r }'
}

header() { printf "\n%s\n  %-50s %12s %12s %-7s %7s\n" "$1" "" old new unit "new/old"; }

# arc.kez of the folder as base.kez holds it, or none when there is no base.kez.
restore_archive() {
  rm -f "$1/arc.kez"
  if [ -f "$work/base.kez" ]; then cp "$work/base.kez" "$1/arc.kez"; fi
}

# Repeats a kez32 command for both builds, interleaved, and prints the median
# CPU seconds of each. Before each run the archive arc.kez of the folder is
# restored from $work/base.kez; after the last run of each build it is kept
# as arc.kez.old / arc.kez.new and the two are compared.
timed_pair() {  # label, folder, args...
  local label=$1 dir=$2
  shift 2
  : > "$work/t.old"
  : > "$work/t.new"
  for _ in $(seq "$runs"); do
    for side in old new; do
      local kez=$old
      [ $side = new ] && kez=$new
      restore_archive "$dir"
      measure "$dir" "$kez" "$@" | awk '{ print $1 }' >> "$work/t.$side"
      [ -f "$dir/arc.kez" ] && mv "$dir/arc.kez" "$dir/arc.kez.$side"
    done
  done
  ratio_row "$label" "$(median < "$work/t.old")" "$(median < "$work/t.new")" "cpu-s"
  check_same "$label" "$dir/arc.kez.old" "$dir/arc.kez.new"
}

# Counts system calls of one run of each build: reads, seeks, stats (of any
# kind; those of /etc/localtime apart) and the total, per entry.
# The archive is restored as in timed_pair; CLEAN (a path) is removed before
# each run.
syscall_pair() {  # label, per (divisor), folder, clean, args...
  local label=$1 per=$2 dir=$3 clean=$4
  shift 4
  command -v strace >/dev/null || { echo "  (no strace: system calls not counted)"; return; }
  for side in old new; do
    local kez=$old
    [ $side = new ] && kez=$new
    restore_archive "$dir"
    [ -n "$clean" ] && rm -rf "$clean"
    (cd "$dir" && strace -f -qq -o "$work/trace.$side" "$kez" "$@" >/dev/null 2>&1) || true
  done
  for what in read lseek stat localtime total; do
    local o n
    o=$(count_calls "$work/trace.old" $what)
    n=$(count_calls "$work/trace.new" $what)
    ratio_row "$label: $what per entry" "$(awk -v c="$o" -v p="$per" 'BEGIN { printf "%.2f", c / p }')" \
      "$(awk -v c="$n" -v p="$per" 'BEGIN { printf "%.2f", c / p }')" "calls"
  done
}

count_calls() {  # trace file, kind
  case $2 in
    read) grep -cE '^[0-9]+ +(read|pread64)\(' "$1" || true ;;
    lseek) grep -cE '^[0-9]+ +lseek\(' "$1" || true ;;
    stat) grep -cE '^[0-9]+ +(stat|lstat|fstat|newfstatat|statx)\(' "$1" || true ;;
    localtime) grep -cE '^[0-9]+ +(stat|lstat|newfstatat|statx)\(.*localtime' "$1" || true ;;
    total) grep -cE '^[0-9]+ +[a-z_0-9]+\(' "$1" || true ;;
  esac
}

# The many-entry tree: folders dNNN of 1000 files fNNNNNN.txt, each a few dozen
# bytes, all with one fixed time so that both builds store the same headers.
echo "making $entries files ..."
mkdir -p "$work/tree"
python3 - "$work/tree" "$entries" <<'EOF'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, "d%03d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(d, exist_ok=True)
    p = os.path.join(d, "f%06d.txt" % i)
    with open(p, "w") as f:
        f.write("line of file %d\n" % i * (1 + i % 5))
    os.utime(p, (1700000000, 1700000000))
for i in range((n + 999) // 1000):
    os.utime(os.path.join(root, "d%03d" % i), (1700000000, 1700000000))
EOF

# Runs an update command of both builds over the tree, each build on its own
# archive TO (first copied from FROM when that is given); prints peak memory
# and CPU time and compares the two archives.
update_pair() {  # label, command, from, to
  local label=$1 command=$2 from=$3 to=$4
  for side in old new; do
    local kez=$old
    [ $side = new ] && kez=$new
    if [ -n "$from" ]; then cp "$work/$from.$side.kez" "$work/$to.$side.kez"; fi
    measure "$work/tree" "$kez" "$command" -idq -r "$work/$to.$side.kez" '*' > "$work/figures.$side"
  done
  local oc ok nc nk
  read -r oc ok < "$work/figures.old"
  read -r nc nk < "$work/figures.new"
  ratio_row "$label: peak memory" "$ok" "$nk" "KB"
  ratio_row "$label: cpu" "$oc" "$nc" "cpu-s"
  check_same "$label" "$work/$to.old.kez" "$work/$to.new.kez"
}

header "a -r and u over $entries files"
update_pair "a -r" a "" many
# u: every tenth file newer, so that u replaces a tenth of the entries.
python3 - "$work/tree" "$entries" <<'EOF'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(0, n, 10):
    os.utime(os.path.join(root, "d%03d" % (i // 1000), "f%06d.txt" % i), (1800000000, 1800000000))
EOF
update_pair "u -r" u many upd
# The selection runs start from one archive, the one the old build wrote.
cp "$work/many.old.kez" "$work/base.kez"
rm -f "$work"/many.*.kez "$work"/upd.*.kez

last=$((entries - 1))
pick=$(printf 'd%03d/f%06d.txt' $((last / 2000)) $((last / 2)))
folder=$(printf 'd%03d' $((last / 2000)))
in_folder=$(find "$work/tree/$folder" -type f | wc -l)
mkdir -p "$work/sel"
header "selection on $entries entries (exact name $pick)"
timed_pair "d by exact name" "$work/sel" d -idq arc.kez "$pick"
timed_pair "rn by exact name" "$work/sel" rn -idq arc.kez "$pick" "$folder/renamed.txt"
timed_pair "d by wildcard mask" "$work/sel" d -idq arc.kez "$folder/f*1.txt"
timed_pair "l" "$work/sel" l arc.kez
syscall_pair "d exact" "$entries" "$work/sel" "" d -idq arc.kez "$pick"
syscall_pair "rn exact" "$entries" "$work/sel" "" rn -idq arc.kez "$pick" "$folder/renamed.txt"
syscall_pair "d wildcard" "$entries" "$work/sel" "" d -idq arc.kez "$folder/f*1.txt"
header "x of one folder ($in_folder files)"
syscall_pair "x from $entries entries, per extracted file" "$in_folder" "$work/sel" "$work/sel/$folder" \
  x -idq -y arc.kez "$folder/*"
# The same folder alone in an archive: what each extracted file costs itself.
rm -f "$work/base.kez"
(cd "$work/tree" && "$old" a -idq -r "$work/base.kez" "$folder" >/dev/null)
syscall_pair "x of the folder alone, per file" "$in_folder" "$work/sel" "$work/sel/$folder" x -idq -y arc.kez
rm -rf "$work/tree" "$work/sel" "$work/base.kez"

echo
echo "making ${pack_mb} MB of random bytes and of word text ..."
mkdir -p "$work/pack"
python3 - "$work/pack" "$pack_mb" <<'EOF'
import os, random, sys
root, mb = sys.argv[1], int(sys.argv[2])
r = random.Random(28)
with open(os.path.join(root, "random.bin"), "wb") as f:
    f.write(r.getrandbits(8 * (mb << 20)).to_bytes(mb << 20, "little"))
words = ["".join(r.choice("etaoinshrdlucmfwyp") for _ in range(r.randint(1, 9))) for _ in range(4000)]
out, size = [], 0
while size < mb << 20:
    w = r.choice(words) + (" " if r.random() < 0.9 else ".\n")
    out.append(w)
    size += len(w)
with open(os.path.join(root, "text.txt"), "w") as f:
    f.write("".join(out)[: mb << 20])
for n in ("random.bin", "text.txt"):
    os.utime(os.path.join(root, n), (1700000000, 1700000000))
EOF
header "packing ${pack_mb} MB at -m3"
for input in random.bin text.txt; do
  for md in 64 128 1024 4096; do
    rm -f "$work/base.kez"
    timed_pair "$input -md$md" "$work/pack" a -idq -m3 -md$md arc.kez "$input"
  done
done

printf "\narchives: %d pairs byte-identical, %d differ\n" "$same" "$differ"
[ "$differ" = 0 ]
