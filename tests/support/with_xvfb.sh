#!/usr/bin/env bash
# Runs a command under a private virtual X server: with_xvfb.sh COMMAND...
# The command gets DISPLAY and XAUTHORITY for that server only, and the
# server's own log is printed when the command fails.
#
# Xvfb picks a free display itself and names it once it accepts connections
# (-displayfd); xvfb-run -a guesses one from lock files, which servers started
# with -displayfd do not write. By default a server resets when its last
# client leaves, and a reset closes every connection still being set up: a
# probe, or a test's polling xwininfo, leaving just as the program connects
# made the program fail with "could not connect to display". -noreset keeps
# one server generation for the whole run. The cookie (-auth) makes sure that
# a client is only ever let in by this server, not by a neighbour's.
set -u
for tool in Xvfb xauth xdpyinfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done
xvfb_dir=$(mktemp -d)
xvfb=
stop_server() {
  [ -n "$xvfb" ] || return 0
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  xvfb=
}
trap 'stop_server; rm -rf "$xvfb_dir"' EXIT
show_log() {  # the server's messages, and whether it is still there
  local state=running
  [ -n "$xvfb" ] && kill -0 "$xvfb" 2>/dev/null || state=gone
  echo "Xvfb ($state), its log:" >&2
  sed 's/^/  xvfb: /' "$1" >&2
}

cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The server takes every cookie in its file, whatever display it is filed under.
xauth -f "$xvfb_dir/server.auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie" \
  2>"$xvfb_dir/xauth.log" || { cat "$xvfb_dir/xauth.log" >&2; exit 1; }
export XAUTHORITY=$xvfb_dir/client.auth
mkfifo "$xvfb_dir/displayfd"

# A server that dies before it is usable is replaced by a fresh one.
display=
for attempt in 1 2 3; do
  log=$xvfb_dir/xvfb-$attempt.log
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
    -auth "$xvfb_dir/server.auth" 3>"$xvfb_dir/displayfd" 2>"$log" &
  xvfb=$!
  # Xvfb writes the number once it listens and closes the pipe; a server that
  # dies first closes it with nothing written.
  display=
  read -r -t 60 display <"$xvfb_dir/displayfd"
  display=$(echo "$display" | tr -dc 0-9)
  if [ -n "$display" ]; then
    xauth -f "$XAUTHORITY" add ":$display" MIT-MAGIC-COOKIE-1 "$cookie" \
      2>"$xvfb_dir/xauth.log" || { cat "$xvfb_dir/xauth.log" >&2; exit 1; }
    # A client that completes the handshake with our cookie has reached our
    # server, and it is ready for the command.
    if xdpyinfo -display ":$display" >/dev/null 2>"$xvfb_dir/probe.log"; then
      break
    fi
    echo "Xvfb on :$display did not let a client in:" >&2
    sed 's/^/  xdpyinfo: /' "$xvfb_dir/probe.log" >&2
  else
    echo "Xvfb did not name a display (attempt $attempt)." >&2
  fi
  show_log "$log"
  stop_server
  display=
done
if [ -z "$display" ]; then
  echo "Xvfb did not start." >&2
  exit 1
fi

DISPLAY=:$display "$@"
status=$?
if [ $status != 0 ] && [ $status != 77 ]; then
  echo "the command failed (exit $status) on display :$display." >&2
  show_log "$log"
fi
exit $status
