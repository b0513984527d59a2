#!/usr/bin/env bash
# Builds kez32 and runs every test: a release build with warnings as errors,
# the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, and
# each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 4)
fuzz_seconds=${KEZ_FUZZ_SECONDS:-30}

echo "== release build (-Wall -Wextra -Werror)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEZ_WERROR=ON -DKEZ_REQUIRE_TESTS=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

echo "== debug build with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEZ_WERROR=ON -DKEZ_SANITIZE=ON -DKEZ_REQUIRE_TESTS=ON
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

if ls tests/fuzz/*.cpp >/dev/null 2>&1; then
  echo "== fuzz targets, ${fuzz_seconds}s each"
  CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEZ_WERROR=ON \
    -DKEZ_FUZZ=ON -DKEZ_TESTS=OFF
  cmake --build build/fuzz -j "$jobs"
  for target in build/fuzz/tests/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus=$PWD/build/fuzz/corpus/$name
    mkdir -p "$corpus"
    seeds=tests/fuzz/seeds/${name#fuzz_}
    [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
    seconds=$fuzz_seconds
    # The archive reader and the extractor take the most hostile input: a minute each.
    case $name in fuzz_archive_reader|fuzz_extract_archive) seconds=$((fuzz_seconds * 2)) ;; esac
    echo "-- $name (${seconds}s)"
    "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 "$corpus" 2>&1 | tail -n 3
  done
fi
echo "== all checks passed"
