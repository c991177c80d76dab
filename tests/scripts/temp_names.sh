#!/usr/bin/env bash
# No temporary file of the node has a fixed name, nor one made from a
# counter of its own: each is made by the temporary-name service
# (local/temp.h), new, under a name of its run's own. This fails on a
# literal that names a temporary ("uumail.tmp", "CALLSTAT.NEW") and on a
# path joined into TEMPDIR by hand ("%s\\%.8d.Tmp", settings.tempdir).
# transfer/own_names.cpp names earlier versions' temporaries, to remove
# what they left: it is the one place that may.
set -euo pipefail
src=${2:-$(dirname "$0")/../..}
status=0
folders=(platform local line proto transfer jobs connect session tools)
sources=()
for folder in "${folders[@]}"; do
  while IFS= read -r file; do sources+=("$file"); done < <(find "$src/$folder" -name '*.cpp' -o -name '*.h' | sort)
done
report() {
  echo "temp_names: $1"
  status=1
}
for file in "${sources[@]}"; do
  rel=${file#"$src"/}
  # Code lines only: comments say what a name was.
  code=$(grep -n -v '^[[:space:]]*//' "$file" || true)
  if [[ $rel != transfer/own_names.cpp ]]; then
    while IFS= read -r line; do
      [[ -n $line ]] && report "$rel:${line%%:*}: a fixed temporary name: ${line#*:}"
    done < <(grep -iE '"[^"]*\.(tmp|new|bak|\$\$\$)"' <<<"$code" || true)
  fi
  while IFS= read -r line; do
    [[ -n $line ]] && report "$rel:${line%%:*}: a name joined into TEMPDIR by hand: ${line#*:}"
  done < <(grep -E '"%s\\\\[^"]*".*settings\.tempdir' <<<"$code" || true)
done
[ $status -eq 0 ] && echo "temp_names: ${#sources[@]} files, every temporary made by local/temp.h"
exit $status
