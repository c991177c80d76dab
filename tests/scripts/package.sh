#!/usr/bin/env bash
# The Debian package: cpack builds it from this build, dpkg installs it into
# an empty root, it shares no file with Taylor UUCP's package, its systemd
# units pass systemd-analyze verify (where there is one), and the installed
# node places a call run as the call service's unit file says, with a file
# queued through `uunode uucp`.
#   package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
listener=""
cleanup() {
  [ -n "$listener" ] && kill "$listener" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
[ -n "${PACKAGE_KEEP:-}" ] && trap - EXIT
fail() {
  echo "package: $*"
  exit 1
}

(cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/pkg/uunode_*.deb)

# --- installed into an empty root --------------------------------------------
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
for f in usr/bin/uunode usr/libexec/uunode/uucp usr/libexec/uunode/uuq usr/share/man/man1/uunode-uucp.1 \
  usr/lib/systemd/system/uunode-call.service usr/lib/systemd/system/uunode-answer.socket; do
  [ -e "$root/$f" ] || fail "/$f not installed"
done

# --- beside Taylor UUCP: no file of the package is also Taylor's ----------------
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')
for name in $(echo "$files" | xargs -n1 basename); do
  case "$name" in uucp | uux | uustat | uuname | uupick | uuto | cu | uuchk | uulog)
    echo "$files" | grep -q "^/usr/bin/$name$" && fail "/usr/bin/$name would stand in front of Taylor's" ;;
  esac
done
if dpkg -s uucp >/dev/null 2>&1; then
  shared=$(comm -12 <(echo "$files" | sort) <(dpkg -L uucp | sort))
  [ -z "$shared" ] || fail "files shared with Taylor's package: $shared"
fi

# --- the units ---------------------------------------------------------------
units=$root/usr/lib/systemd/system
if command -v systemd-analyze >/dev/null; then
  out=$(systemd-analyze verify --man=no --recursive-errors=no --root="$root" "$units"/uunode-* 2>&1) || { echo "$out"; fail "systemd-analyze verify"; }
fi
unit_value() { sed -n "s/^$2=//p" "$units/$1"; }
[ "$(unit_value uunode-call.service RestartForceExitStatus)" = 2 ] || fail "the call service retries other than on a failed call"

# --- a call, placed by the installed program as the service runs it ----------
drive=$work/drive hub=$work/hub
mkdir -p "$drive/usr/lib/uucp" "$drive/usr/spool/uucp" "$hub/usr/lib/uucp"
echo "hub Any COM1 DIR 9600 g \"\" \"\" ogin:--ogin: Upcnode ssword: secret" >"$drive/usr/lib/uucp/systems"
echo "pcnode Any COM1 DIR 9600 g" >"$hub/usr/lib/uucp/systems"
env -i PATH="$PATH" PC_DRIVE_ROOT="$hub" NAME=bob NODENAME=hub LOGINNAME=Upcnode LOGINPASS=secret \
  COM1=listen:127.0.0.1:0 PC_LISTEN_FILE="$work/port" PC_CLOCK=fast:20 "$build/uunode" -r0 >"$work/hub.log" 2>&1 &
listener=$!
for _ in $(seq 500); do [ -s "$work/port" ] && break; sleep 0.02; done
[ -s "$work/port" ] || fail "the neighbour does not listen"

# The settings file as systemd reads it (NAME=value, no export), and the
# unit's own Environment= lines; its drive is the test's instead of
# /var/lib/uunode.
cat >"$work/uunode.env" <<ENV
NAME=alice
NODENAME=pcnode
COM1=tcp:127.0.0.1:$(cat "$work/port")
ENV
settings=()
while IFS= read -r line; do
  case "$line" in "" | "#"*) continue ;; esac
  settings+=("$line")
done < <(unit_value uunode-call.service Environment; cat "$work/uunode.env")
settings+=("PC_DRIVE_ROOT=$drive" "PC_CLOCK=fast:20")
installed() { env -i PATH="$PATH" "${settings[@]}" "$@"; }

mkdir -p "$drive/home"
printf 'from the installed node\n' >"$drive/home/note.txt"
(cd "$drive/home" && installed "$root/usr/bin/uunode" uucp note.txt 'hub!~/note.txt') >"$work/uucp.log" 2>&1 ||
  { cat "$work/uucp.log"; fail "uunode uucp did not queue the file"; }
queue=$(installed "$root/usr/bin/uunode" uuq 2>&1) || true
echo "$queue" | grep -q "hub:" || { cat "$work/uucp.log"; echo "$queue"; fail "uunode uuq shows no job for hub"; }
read -r -a exec_start <<<"$(unit_value uunode-call.service ExecStart)"
[ "${exec_start[0]}" = /usr/bin/uunode ] || fail "ExecStart runs ${exec_start[0]}"
exec_start[0]=$root/usr/bin/uunode
status=0
timeout 60 env -i PATH="$PATH" "${settings[@]}" "${exec_start[@]}" >"$work/call.log" 2>&1 || status=$?
wait "$listener" || true
listener=""
[ "$status" = 0 ] || { cat "$work/call.log" "$work/hub.log"; fail "the call ended with status $status"; }
received=$(find "$hub/usr/spool/uupublic" -type f -name 'note*' | head -1)
[ -n "$received" ] && cmp -s "$received" "$drive/home/note.txt" || { cat "$work/call.log"; fail "the file did not arrive"; }
echo "package: $(basename "$deb") installed in an empty root; the call delivered the file"
