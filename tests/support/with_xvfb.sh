#!/usr/bin/env bash
# Runs a command under a private virtual X server: with_xvfb.sh COMMAND...
# Xvfb picks a free display itself and names it only once it accepts
# connections (-displayfd). xvfb-run -a guesses a free display from lock files
# and was seen to hand out one that refused the program when tests ran side
# by side.
set -u
xvfb_dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
  3>"$xvfb_dir/display" 2>"$xvfb_dir/log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$xvfb_dir"' EXIT
for _ in $(seq 100); do
  [ -s "$xvfb_dir/display" ] && break
  kill -0 $xvfb 2>/dev/null || break
  sleep 0.1
done
display=$(tr -dc 0-9 <"$xvfb_dir/display")
if [ -z "$display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$xvfb_dir/log" >&2
  exit 1
fi
DISPLAY=:$display "$@"
