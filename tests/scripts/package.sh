#!/usr/bin/env bash
# The Debian package: cpack builds it from this build, dpkg installs it into
# an empty root, it shares no file with Taylor UUCP's package, its systemd
# units pass systemd-analyze verify (where there is one), and the installed
# node places a call run as the call service's unit file says, with a file
# queued through `uunode uucp`.
#   package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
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
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian finds errors"; }
fi

# --- installed into an empty root --------------------------------------------
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
for f in usr/bin/uunode usr/libexec/uunode/uucp usr/libexec/uunode/uuq usr/share/man/man1/uunode-uucp.1.gz \
  usr/lib/systemd/system/uunode-call.service usr/lib/systemd/system/uunode-answer.socket; do
  [ -e "$root/$f" ] || fail "/$f not installed"
done

# --- docs/install.md's first steps, as written, in that root ----------------------
# Each command of steps 1 to 3 (the lines after "sudo"), with the root's
# paths for the system's; the steps of systemctl and the editor need the
# running system.
steps=$work/steps
mkdir -p "$steps"
printf '%s\n' 'hub Any COM1 DIR 9600 g "" "" ogin:--ogin: Upcnode ssword: secret' >"$steps/systems"
mapfile -t install_steps < <(sed -n '/^## Setting it up/,/^4\. /s/^ \{7\}sudo \(.*\)$/\1/p' "$source/docs/install.md")
((${#install_steps[@]} >= 3)) || fail "docs/install.md's steps 1 to 3 have no commands"
for step in "${install_steps[@]}"; do
  step=${step//\/etc\/uunode/$root/etc/uunode}
  step=${step//\/var\/lib\/uunode/$root/var/lib/uunode}
  step=${step//\/usr\/share\/doc/$root/usr/share/doc}
  step=${step// uunode / $root/usr/bin/uunode }
  (cd "$steps" && env -i PATH="$PATH" bash -c "$step") >"$work/step.log" 2>&1 || { cat "$work/step.log"; fail "docs/install.md: $step"; }
done
grep -q "^No problem found.$" "$work/step.log" || { cat "$work/step.log"; fail "docs/install.md's check found a problem"; }
[ "$(stat -c %a "$root/etc/uunode/uunode.env")" = 600 ] || fail "docs/install.md leaves the settings file readable by others"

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
  # the answering unit runs coreutils' env, which every system has and the empty root lacks
  cp /usr/bin/env "$root/usr/bin/env"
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

# The settings as a unit gets them: its own Environment= lines, then the
# settings file's NAME=value lines (no export, no quoting), which override
# them, as systemd reads them; the drive is the test's instead of
# /var/lib/uunode.
unit_settings() { # UNIT SETTINGS_FILE DRIVE
  local line
  while IFS= read -r line; do
    case "$line" in "" | "#"*) continue ;; esac
    echo "$line"
  done < <(unit_value "$1" Environment; cat "$2")
  echo "PC_DRIVE_ROOT=$3"
  echo "PC_CLOCK=fast:20"
}
cat >"$work/uunode.env" <<ENV
NAME=alice
NODENAME=pcnode
COM1=tcp:127.0.0.1:$(cat "$work/port")
ENV
mapfile -t settings < <(unit_settings uunode-call.service "$work/uunode.env" "$drive")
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

# --- a caller answered by the answering unit, with the shipped example -------
# The socket unit hands each connection to the service as its standard input
# and output; here a small listener does the same for one connection.
answer_drive=$work/answer caller=$work/caller
mkdir -p "$answer_drive/usr/lib/uucp" "$caller/usr/lib/uucp" "$caller/home"
echo "hub Any COM1 DIR 9600 g" >"$answer_drive/usr/lib/uucp/systems"
echo "pcnode Any COM1 DIR 9600 g \"\" \"\" ogin:--ogin: Upcnode ssword: change-me" >"$caller/usr/lib/uucp/systems"
example=$root/usr/share/doc/uunode/examples/uunode.env
mapfile -t answer_settings < <(unit_settings uunode-answer@.service "$example" "$answer_drive")
read -r -a answer_start <<<"$(unit_value uunode-answer@.service ExecStart)"
for i in "${!answer_start[@]}"; do
  [ "${answer_start[$i]}" = /usr/bin/uunode ] && answer_start[$i]=$root/usr/bin/uunode
done
[ "$(unit_value uunode-answer@.service StandardInput)" = socket ] || fail "the answering unit does not take the connection as its line"
rm -f "$work/port"
timeout 60 env -i PATH="$PATH" "${answer_settings[@]}" python3 -c '
import os, socket, sys
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
with open(sys.argv[1] + ".part", "w") as port:
    port.write("%d\n" % listener.getsockname()[1])
os.rename(sys.argv[1] + ".part", sys.argv[1])
connection, _ = listener.accept()
os.dup2(connection.fileno(), 0)
os.dup2(connection.fileno(), 1)
os.execv(sys.argv[2], sys.argv[2:])
' "$work/port" "${answer_start[@]}" >"$work/answer.log" 2>&1 &
listener=$!
for _ in $(seq 500); do [ -s "$work/port" ] && break; sleep 0.02; done
[ -s "$work/port" ] || fail "the answering unit's listener does not listen"
printf 'to the answering node\n' >"$caller/home/hello.txt"
caller_env=(PC_DRIVE_ROOT="$caller" NAME=bob NODENAME=hub PC_CLOCK=fast:20 COM1=tcp:127.0.0.1:$(cat "$work/port"))
(cd "$caller/home" && env -i PATH="$PATH" "${caller_env[@]}" "$build/uucp" hello.txt 'pcnode!~/hello.txt') >"$work/caller.log" 2>&1 ||
  { cat "$work/caller.log"; fail "the caller's uucp did not queue the file"; }
status=0
timeout 60 env -i PATH="$PATH" "${caller_env[@]}" "$build/uunode" -s pcnode >>"$work/caller.log" 2>&1 || status=$?
answer_status=0
wait "$listener" || answer_status=$?
listener=""
[ "$status" = 0 ] && [ "$answer_status" = 0 ] ||
  { cat "$work/caller.log" "$work/answer.log"; fail "the answered call ended with status $status, the answer with $answer_status"; }
received=$(find "$answer_drive/usr/spool/uupublic" -type f -name 'hello*' | head -1)
[ -n "$received" ] && cmp -s "$received" "$caller/home/hello.txt" || { cat "$work/answer.log"; fail "the answered call did not deliver the file"; }
echo "package: $(basename "$deb") installed in an empty root; the call and the answered call delivered their files"
