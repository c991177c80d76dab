#!/usr/bin/env bash
# `cmake --install` puts the node under the prefix's bin/ and its commands in
# libexec/uunode/ (never in bin/, where another UUCP's programs of the same
# names live), with a manual page for every one; every command answers
# --help when run as `uunode COMMAND`, and every page formats.
set -euo pipefail
build=$1
src=${2:-$(dirname "$0")/../..}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
say() {
  echo "install: $*"
  status=1
}
[[ -x $prefix/bin/uunode ]] || say "bin/uunode missing"
[[ $("$prefix/bin/uunode" --help) == "usage: uunode "* ]] || say "uunode --help shows no usage"
[[ $(ls "$prefix/bin") == uunode ]] || say "bin/ holds more than uunode: $(ls "$prefix/bin" | tr '\n' ' ')"
pages=(uunode.1.gz)
for tool in "$src"/tools/*.cpp; do
  program=$(basename "$tool" .cpp)
  pages+=("uunode-$program.1.gz")
  if [[ ! -x $prefix/libexec/uunode/$program ]]; then
    say "libexec/uunode/$program missing"
    continue
  fi
  help=$("$prefix/bin/uunode" "$program" --help)
  [[ $help == "usage: $program "* ]] || say "uunode $program --help shows no usage"
done
for page in "${pages[@]}"; do
  path=$prefix/share/man/man1/$page
  if [[ ! -f $path ]]; then
    say "share/man/man1/$page missing"
  elif command -v man >/dev/null && [[ $(man -l "$path" 2>/dev/null) != *NAME* ]]; then
    say "$page does not format"
  fi
done
# A word that names no command is still a usage error of the node.
set +e
"$prefix/bin/uunode" nosuchcommand >/dev/null 2>&1
[[ $? == 64 ]] || say "uunode nosuchcommand is not a usage error"
exit $status
