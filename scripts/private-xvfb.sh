# Sourced by the scripts that need a private X server (tests/shell/with-display, scripts/wine-run):
#   start_private_xvfb WIDTHxHEIGHTxDEPTH LOG
# starts Xvfb as a child of the calling shell on a display number that no other X server on this
# machine holds, whatever its network namespace, and waits until it accepts clients. On success it
# sets xvfb_pid and xvfb_display (the number, without the colon) and returns 0, and the server
# writes its output to LOG; otherwise it returns 1 with the last server's output in LOG.
#
# Why not Xvfb -displayfd: it tests each number through the server's abstract socket, and abstract
# sockets belong to a network namespace, so servers in two namespaces (two test runs in their own
# scripts/netns-run) take the same number; the later one then replaces the earlier one's socket
# file in /tmp/.X11-unix, through which clients of yet another namespace (WebKit's sandboxed web
# process has one of its own) reach their server. A server given its number takes the lock file
# /tmp/.X<n>-lock first, atomically and for the whole machine, and ends with "Server is already
# active" when another live server holds it; -displayfd takes no lock. So each number is tried in
# turn: a number whose lock or socket file exists is skipped (a server of another kind may hold it
# without a lock), and a server that ends before it is ready has lost that number to another.
#
# Readiness: a server that finds SIGUSR1 ignored when it starts sends SIGUSR1 to its parent once it
# accepts connections; the parent is the calling shell, which traps it.

start_private_xvfb() {
  local screen=$1 log=$2
  local span=30000 base=100 start tried n waited
  xvfb_pid="" xvfb_display=""
  echo "private-xvfb: every display number tried was taken" >"$log"
  # A random first number keeps concurrent runs from trying the same numbers one after another.
  start=$(((RANDOM * 32768 + RANDOM) % span))
  _private_xvfb_ready=0
  trap '_private_xvfb_ready=1' USR1
  for ((tried = 0; tried < 200; tried++)); do
    n=$((base + (start + tried) % span))
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    _private_xvfb_ready=0
    # -noreset: by default the X server resets itself whenever its last client disconnects, and a
    # connection that arrives while it resets may be accepted and never answered, or fail: the
    # client's XOpenDisplay hangs or fails ("cannot open the display"). The tests start and end
    # programs one after another on this server, so a new client often comes just as the last one
    # leaves; a desktop's X server does not reset between programs either.
    (
      trap '' USR1
      exec Xvfb ":$n" -screen 0 "$screen" -nolisten tcp -noreset
    ) 2>"$log" &
    xvfb_pid=$!
    # Up to a minute: a server starts slowly on a loaded machine.
    for ((waited = 0; waited < 1200; waited++)); do
      ((_private_xvfb_ready)) && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.05
    done
    if ((_private_xvfb_ready)); then
      # A server that never resets signals once; a stray signal later must not end the shell.
      trap : USR1
      xvfb_display=$n
      return 0
    fi
    if kill -0 "$xvfb_pid" 2>/dev/null; then
      # Alive but not ready within the minute: not a lost race, so trying more numbers would
      # only wait longer.
      kill "$xvfb_pid" 2>/dev/null
      wait "$xvfb_pid" 2>/dev/null
      xvfb_pid=""
      break
    fi
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
    # Only a number taken meanwhile by another server is worth another try.
    grep -qE 'already active|Cannot establish any listening sockets' "$log" || break
  done
  trap - USR1
  return 1
}
