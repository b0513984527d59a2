#!/usr/bin/env bash
# Each subsystem folder uses only itself and the folders below it: every
# quoted include of a folder's sources (and of its tests) names such a
# folder, and every subsystem library links only lower libraries.
# Usage: check_layers.sh [PROJECT_ROOT]
set -u
cd "${1:-$(dirname "$0")/..}" || exit 2
order=(platform base crypto codec format recovery extract update app)

rank() {
  local i
  for i in "${!order[@]}"; do
    [ "${order[$i]}" = "$1" ] && { echo "$i"; return; }
  done
  echo -1
}

failed=0
for folder in "${order[@]}"; do
  own=$(rank "$folder")
  for file in "$folder"/*.cpp "$folder"/*.h tests/"$folder"/*.cpp tests/"$folder"/*.h; do
    [ -f "$file" ] || continue
    while IFS= read -r line; do
      used=$(sed -E 's/^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*"([a-z_]+)\/.*/\1/' <<<"$line")
      r=$(rank "$used")
      if [ "$r" -gt "$own" ]; then
        echo "$file:${line%%:*}: $folder includes $used/, which lies above it"
        failed=1
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' "$file")
  done
done

# target_link_libraries(kez_X ... kez_Y ...): every kez_Y lies below kez_X.
while IFS= read -r line; do
  target=$(sed -E 's/^[[:space:]]*target_link_libraries\([[:space:]]*([^[:space:])]+).*/\1/' <<<"$line")
  if [ "${target#\$}" != "$target" ]; then
    echo "CMakeLists.txt: cannot check a link line whose target is a variable: $line"
    failed=1
    continue
  fi
  own=$(rank "${target#kez_}")
  [ "${target#kez_}" != "$target" ] && [ "$own" -ge 0 ] || continue
  for lib in $(sed -E 's/^[^(]*\([[:space:]]*[^[:space:])]+//' <<<"$line" | grep -oE 'kez_[a-z_]+'); do
    r=$(rank "${lib#kez_}")
    if [ "$r" -lt 0 ] || [ "$r" -ge "$own" ]; then
      echo "CMakeLists.txt: $target links $lib, which does not lie below it"
      failed=1
    fi
  done
done < <(grep -E '^[[:space:]]*target_link_libraries\(' CMakeLists.txt)

if grep -q 'LINK_INTERFACE_MULTIPLICITY' CMakeLists.txt; then
  echo "CMakeLists.txt: LINK_INTERFACE_MULTIPLICITY papers over a link cycle"
  failed=1
fi

[ "$failed" -eq 0 ] && echo "every include and link points down"
exit "$failed"
