#!/usr/bin/env bash
# The folders form layers: a folder's sources include headers of their own
# folder and of the folders below it, never of one above. The order is the
# one the build links in (UUNODE_FOLDERS in CMakeLists.txt); tools/ sit on
# top of all of them.
set -euo pipefail
src=${2:-$(dirname "$0")/../..}
read -r -a order < <(sed -n 's/^set(UUNODE_FOLDERS \(.*\))$/\1/p' "$src/CMakeLists.txt")
order+=(tools)
status=0
for ((i = 0; i < ${#order[@]}; i++)); do
  folder=${order[$i]}
  allowed=" ${order[*]:0:$((i + 1))} "
  while IFS= read -r line; do
    file=${line%%:*}
    used=$(sed -n 's/.*#include "\([a-z]*\)\/.*/\1/p' <<<"$line")
    if [[ $allowed != *" $used "* ]]; then
      echo "layers: $file includes $used/, which is above $folder/"
      status=1
    fi
  done < <(grep -H '#include "[a-z]*/' "$src/$folder"/*.cpp "$src/$folder"/*.h 2>/dev/null || true)
done
[ $status -eq 0 ] && echo "layers: ${order[*]}"
exit $status
