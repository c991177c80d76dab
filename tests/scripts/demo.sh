#!/usr/bin/env bash
# The main job as a test: the demo's two-node call with the programs of this
# build; its temporary directory is removed when it passed.
#   demo.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
out=$(UUNODE_BIN="$build" timeout 120 "$source/scripts/demo" 2>&1) || { echo "$out"; exit 1; }
echo "$out" | tail -3
dir=$(echo "$out" | sed -n 's|^   \(/tmp/uunode-demo-[A-Za-z0-9]*\)/.*LOGFILE.*|\1|p' | head -1)
[ -n "$dir" ] && rm -rf "$dir"
exit 0
