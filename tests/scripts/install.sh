#!/usr/bin/env bash
# `cmake --install` puts the node, each of its commands and a manual page
# for every one of them under the prefix; every program installed answers
# --help, and every page formats.
set -euo pipefail
build=$1
src=${2:-$(dirname "$0")/../..}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
programs=(uunode)
for tool in "$src"/tools/*.cpp; do programs+=("$(basename "$tool" .cpp)"); done
for program in "${programs[@]}"; do
  if [[ ! -x $prefix/bin/$program ]]; then
    echo "install: bin/$program missing"
    status=1
    continue
  fi
  help=$("$prefix/bin/$program" --help)
  if [[ $help != "usage: $program "* ]]; then
    echo "install: $program --help shows no usage"
    status=1
  fi
  page=$prefix/share/man/man1/$program.1
  if [[ ! -f $page ]]; then
    echo "install: share/man/man1/$program.1 missing"
    status=1
  elif command -v man >/dev/null && [[ $(man -l "$page" 2>/dev/null) != *NAME* ]]; then
    echo "install: $program.1 does not format"
    status=1
  fi
done
exit $status
