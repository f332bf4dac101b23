# Helpers shared by the end-to-end scripts; sourced, not run.

# Exits 77 (skipped) naming the first of the given programs that is not installed.
require_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: $tool is not installed (scripts/setup --test installs it)"
      exit 77
    fi
  done
}

# Polls a condition (a shell command) every 0.1 s for up to $2 seconds.
wait_for() {
  local what=$1 limit=${2:-20} i
  for ((i = 0; i < limit * 10; i++)); do
    if eval "$what" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}
