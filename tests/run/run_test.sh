#!/usr/bin/env bash
# scripts/run as a newcomer meets it on a machine without a display: twice on one emulated PC of
# the test's own, ended once with SIGINT (Ctrl-C) and once with SIGTERM. Each run must come up
# (its agent answers over HTTP and HTTPS, a picture of its X server's screen is saved), and once
# it is ended nothing it started may be left running. The built suite must stay as built.
# Usage: run_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir="$1"
tree="$2"
suite="$tree/suite"

work="$(mktemp -d "${TMPDIR:-/tmp}/velmora-run-test.XXXXXX")"
root="$work/root"
mkdir -p "$work/home"
run_pid=""
started_pids=()  # what a run said it started, ended by the test when the run left it

fail() {
  echo "FAIL: $*"
  if [ -f "$work/out.txt" ]; then
    echo "--- scripts/run printed:"
    cat "$work/out.txt"
  fi
  if [ -f "$root/run/output.log" ]; then
    echo "--- the programs printed (last lines):"
    tail -n 40 "$root/run/output.log"
  fi
  local log
  for log in "$root"/drive_c/users/*/AppData/Roaming/Velmora/log/*.log; do
    [ -f "$log" ] || continue
    echo "--- $log (last lines):"
    tail -n 15 "$log"
  done
  exit 1
}

# The processes that run from the test's emulated PC.
pc_pids() {
  local proc exe
  for proc in /proc/[0-9]*; do
    exe="$(readlink "$proc/exe" 2>/dev/null)" || continue
    case "$exe" in "$root"/*) echo "${proc#/proc/}" ;; esac
  done
}

cleanup() {
  if [ -n "$run_pid" ] && ! gone "$run_pid"; then
    kill -TERM "$run_pid"
    wait_for 60 gone "$run_pid"
  fi
  local pid
  for pid in $(pc_pids) "${started_pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# What the built suite holds, so that any file written, changed or removed there shows.
suite_state() {
  find "$suite" -printf '%P %y %s %T@ %m\n' | sort
}
suite_state >"$work/suite-before.txt"

# Waits for a condition, for at most the seconds given; false when it never held.
wait_for() {
  local until=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$until" ] || return 1
    sleep 0.1
  done
}
# Ended: no such process, or one that has ended and waits to be reaped.
gone() {
  kill -0 "$1" 2>/dev/null || return 0
  [ "$(sed -n 's/^[0-9]* (.*) \([A-Z]\).*/\1/p' "/proc/$1/stat" 2>/dev/null)" = Z ]
}
up_or_ended() { grep -q "^The suite is up" "$work/out.txt" || gone "$run_pid"; }

# One run: starts scripts/run, checks it came up, ends it with `signal`.
one_run() {
  local signal="$1" started
  started="$(date +%s)"
  # A test may be started with SIGINT ignored (a background job of a shell); Ctrl-C is not.
  env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY -u XDG_DATA_HOME --default-signal=INT,TERM \
    HOME="$work/home" VELMORA_MACHINE_ROOT="$root" VELMORA_RUN_NO_BUILD=1 \
    VELMORA_RUN_TREE="$tree" bash "$source_dir/scripts/run" >"$work/out.txt" 2>&1 </dev/null &
  run_pid=$!
  # Installing and starting the whole suite; a sanitized tree on a loaded machine is slow.
  wait_for 600 up_or_ended || fail "scripts/run did not say the suite is up"
  gone "$run_pid" && fail "scripts/run ended before the suite was up"

  local http ssl ca shot
  http="$(sed -n 's/^The agent: .* port \([0-9]*\) (HTTP).*/\1/p' "$work/out.txt")"
  ssl="$(sed -n 's/^The agent: .* and \([0-9]*\) (HTTPS).*/\1/p' "$work/out.txt")"
  [ -n "$http" ] && [ -n "$ssl" ] || fail "no agent ports printed"
  curl -s -m 30 -X POST "http://127.0.0.1:$http/quenlida" \
    -d '{"method":"SOF_GetVersion","param":{}}' | grep -q '"Status" : 1' ||
    fail "the agent does not answer on HTTP port $http"
  # The HTTPS answer is trusted through the root that this installation made for itself.
  ca="$root/drive_c/Program Files (x86)/Velmora/ssl/sslcerts/rootcert.pem"
  curl -s -m 30 --cacert "$ca" -X POST "https://127.0.0.1:$ssl/quenlida" \
    -d '{"method":"SOF_Pkcs7String","param":{"data":"hello"}}' | grep -q '"Status" : 1' ||
    fail "the agent does not sign over HTTPS port $ssl"

  shot="$(sed -n 's/^The screen of .* is in \(.*\)$/\1/p' "$work/out.txt")"
  [ -n "$shot" ] || fail "no screenshot path printed"
  [ "$(head -c 8 "$shot" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "$shot is not a PNG"
  [ "$(stat -c %Y "$shot")" -ge "$started" ] || fail "$shot is not of this run"

  # Every program it names, its X server included, and whatever else runs from the PC.
  local pids=() pid name
  while read -r pid name; do pids+=("$pid"); done < <(
    sed -n '/^Running on the emulated PC/,/^The suite:/p' "$work/out.txt" | grep -E '^  [0-9]+ ')
  for name in Tarnwick.exe TarnwickProtect.exe Velmora.exe VelmoraService.exe Xvfb; do
    grep -qE "^  [0-9]+ $name" "$work/out.txt" || fail "$name is not running"
  done
  pids+=($(pc_pids))
  started_pids=("${pids[@]}")

  kill "-$signal" "$run_pid"
  wait_for 120 gone "$run_pid" || fail "scripts/run did not end within 120 s of SIG$signal"
  wait "$run_pid"
  local status=$?
  [ "$status" -ne 0 ] || fail "scripts/run ended with 0 on SIG$signal"
  run_pid=""
  for pid in "${pids[@]}"; do
    gone "$pid" || fail "process $pid ($(readlink "/proc/$pid/exe")) still runs after SIG$signal"
  done
  [ -z "$(pc_pids)" ] || fail "processes of the emulated PC still run: $(pc_pids)"
  started_pids=()
  echo "run ended by SIG$signal: up, answered, pictured, all stopped"
}

one_run INT
# The second run installs over the first on the same PC.
one_run TERM

suite_state >"$work/suite-after.txt"
diff "$work/suite-before.txt" "$work/suite-after.txt" >"$work/suite-diff.txt" ||
  fail "the built suite changed: $(head -n 20 "$work/suite-diff.txt")"
echo "PASS"
