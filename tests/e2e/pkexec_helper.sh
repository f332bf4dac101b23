#!/usr/bin/env bash
# Watching with the programs named as an ordinary user, end to end through the real pkexec and
# polkitd: watch-probe --programs runs as nobody, its program source starts the privileged helper
# through pkexec, a test-only polkit rule grants nobody that one program, and a change made by a
# known process is reported with its pid and name. Afterwards the helper runs as nobody with
# CAP_DAC_READ_SEARCH alone, and it ends with the probe.
# A system bus and polkitd are started here where the machine has none; the rule, the daemons and
# the files they left are removed again. Needs root (CI runs as root); exit 77 (skipped) otherwise.
# Usage: pkexec_helper.sh WATCH_PROBE HELPER
set -euo pipefail
probe=$(realpath "$1")
helper=$(realpath "$2")
src=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=lib.sh
. "$src/tests/e2e/lib.sh"

[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root to start polkitd and add a polkit rule"; exit 77; }
require_tools pkexec dbus-daemon setpriv pgrep
[ -x /usr/lib/polkit-1/polkitd ] || { echo "skipped: /usr/lib/polkit-1/polkitd is not installed"; exit 77; }
[ -u "$(command -v pkexec)" ] || { echo "skipped: pkexec is not set-user-ID root"; exit 77; }

tmp=$(mktemp -d /tmp/quiverel-pkexec.XXXXXX)
chmod 755 "$tmp"
pids=()
probe_pid=
cleanup() {
  [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null || true
  stop_pids
  stop_polkit
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  local log
  for log in "$tmp"/*.log "$tmp"/probe.out; do
    [ -s "$log" ] && { echo "--- ${log##*/}"; tail -n 30 "$log"; } >&2
  done
  exit 1
}

# The rule grants nobody pkexec of this helper only, without a password.
start_polkit "$tmp" "/etc/polkit-1/rules.d/00-quiverel-e2e-${tmp##*.}.rules" nobody "$helper"

watched="$tmp/watched"
mkdir "$watched"
chmod 755 "$watched"
# pkexec refuses a SHELL that /etc/shells does not list (nobody's): the environment is a plain one.
setpriv --reuid=nobody --regid=nogroup --clear-groups env -i PATH=/usr/bin:/bin LANG=C.UTF-8 \
  "$probe" --programs "$watched" >"$tmp/probe.out" 2>"$tmp/probe.log" &
probe_pid=$!
wait_for 'grep -qx ready "$tmp/probe.log"' 30 || fail "the probe did not get ready"
grep -q programsunnamed "$tmp/probe.out" && fail "the programs are not named: $(cat "$tmp/probe.out")"
helper_pid=$(pgrep -P "$probe_pid" -x quiverel-fanoti || true)
[ -n "$helper_pid" ] || fail "no helper runs beside the probe"

# A change by a process whose pid is known, alive until its line is seen.
start_writer "$tmp" "$watched"
expected=$(printf 'added\t%s/made-by-dd\t\t%s dd' "$watched" "$writer")
wait_for 'grep -qxF "$expected" "$tmp/probe.out"' 20 ||
  fail "no line \"$expected\" in $(cat -A "$tmp/probe.out")"
stop_writer
echo "reported: $expected"

why=$(confined_helper "$helper_pid" nobody) || fail "$why"
echo "the helper runs as nobody with CAP_DAC_READ_SEARCH alone"

kill "$probe_pid"
wait "$probe_pid" || true
probe_pid=
# Gone, or a zombie of a parent that does not reap: either way no longer running.
wait_for '[ ! -e "/proc/$helper_pid" ] || grep -q "^State:[[:space:]]*Z" "/proc/$helper_pid/status"' 10 ||
  fail "the helper outlived the probe"
echo "the helper ended with the probe"
echo "PASS"
