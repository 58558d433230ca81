#!/usr/bin/env bash
# The real kestrano-client on a private X server with a temporary home directory, started as a user
# starts it by hand (no start link) and with a broken link: its log file, its one failure window,
# and exit code 0 once the window is closed the way a window manager closes it for the user.
# Usage: program_test.sh <kestrano-client> <kestrano_x11_window>   (run under with-display)
set -uo pipefail
client=$1 x11=$2
title="ZVK Kestrano 26.1.0"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
fail() {
  echo "FAIL: $*" >&2
  [[ -f "$log" ]] && cat "$log" >&2
  [[ -s "$home/stderr" ]] && { echo "--- its standard error:" >&2; cat "$home/stderr" >&2; }
  exit 1
}
log="$home/.local/share/com.zvk-software.kestrano/logs/kestrano-client.log"

run_once() {  # <expected count of lines in the log afterwards> [link]
  HOME="$home" XDG_DATA_HOME= "$client" "$@" >"$home/stdout" 2>"$home/stderr" &
  pid=$!
  # Built with the sanitizers and started on a loaded machine, the program may need minutes.
  "$x11" wait "$title" 240 || { kill "$pid"; fail "no window titled '$title'"; }
  sleep 1  # a second window, if any, would show up by now
  count=$("$x11" count "$title")
  [[ "$count" == 1 ]] || { kill "$pid"; fail "$count windows"; }
  "$x11" close "$title" || { kill "$pid"; fail "could not close the window"; }
  for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then kill "$pid"; fail "still running after its window was closed"; fi
  wait "$pid"
  code=$?
  [[ "$code" == 0 ]] || fail "exit code $code; stderr: $(cat "$home/stderr")"
  # The exit code does not tell a memory error at the end: the main thread's exit may end the
  # process while a worker thread still prints the report of the sanitizers or of glibc.
  if grep -Eq "$memory_error" "$home/stderr"; then
    fail "a memory error at the end: $(grep -Em1 "$memory_error" "$home/stderr")"
  fi
}
memory_error='ERROR: AddressSanitizer|runtime error:|munmap_chunk\(\)|free\(\): |double free or corruption'

expect_line() {  # <extended regular expression of a whole line>
  grep -Eq "^$1\$" "$log" || fail "no line matching: $1"
}
stamp='\[[0-9]{4}-[0-9]{2}-[0-9]{2}\]\[[0-9]{2}:[0-9]{2}:[0-9]{2}\]'

run_once
[[ -f "$log" ]] || fail "no log file at $log"
expect_line "${stamp}\[kestrano_lib\]\[INFO\] Started $(readlink -f "$client")"
expect_line "${stamp}\[kestrano_lib\]\[INFO\] v26\.1\.0 \(commit [0-9a-f]{7}\) built on [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} \+0000 for .+"
expect_line "${stamp}\[kestrano_lib\]\[ERROR\] No initial start link was passed"
expect_line "${stamp}\[kestrano_lib\]\[INFO\] Exit"
grep -q "\[DEBUG\]" "$log" && fail "debug lines in the log"
grep -q "No initial start link was passed" "$home/stdout" || fail "standard output lacks the log lines"

# The session client ends as the program ends, on whichever worker thread resumes it: a few more
# starts, so that an error at the end that shows on some runs only is seen.
for _ in 1 2 3 4; do run_once; done

# A second start continues the file; a broken link is logged masked.
lines_before=$(wc -l <"$log")
run_once 'zvk-kestrano://elsewhere.example/?session=012345678&otp=secret-otp'
[[ $(wc -l <"$log") -gt $lines_before ]] || fail "the log file was not continued"
masked='zvk-kestrano://elsewhere\.example/\?session=012345678&otp=\*\*\*'
expect_line "${stamp}\[kestrano_lib\]\[INFO\] Was started with URI ${masked}"
expect_line "${stamp}\[kestrano_lib\]\[ERROR\] Could not parse ${masked}: Will not connect to URL ${masked} because the domain is not in the allowed list"
grep -q "secret-otp" "$log" && fail "the one-time password reached the log"
echo "ok"
