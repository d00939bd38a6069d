#!/usr/bin/env bash
# Starts the real program under a virtual X server and checks that its window
# appears with the caption "Tessaline", a 536 x 445 client area, centred.
set -u
exe=$1
for tool in Xvfb xwininfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch XDG_CONFIG_HOME=$scratch/config XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM

"$(dirname "$0")/../support/with_xvfb.sh" bash -c '
  "$0" & pid=$!
  info=
  # The window has its name before it is mapped at its size and place.
  for _ in $(seq 100); do
    info=$(xwininfo -name Tessaline 2>/dev/null) &&
      echo "$info" | grep -q IsViewable && break
    info=
    kill -0 $pid 2>/dev/null || break
    sleep 0.2
  done
  kill $pid 2>/dev/null; wait $pid 2>/dev/null
  [ -n "$info" ] || { echo "no window named Tessaline was shown"; exit 1; }
  echo "$info"
  get() { echo "$info" | sed -n "s/^ *$1: *//p"; }
  w=$(get Width); h=$(get Height)
  x=$(get "Absolute upper-left X"); y=$(get "Absolute upper-left Y")
  [ "$w" = 536 ] && [ "$h" = 445 ] || { echo "client area ${w}x${h}, want 536x445"; exit 1; }
  # Centred on the 1024 x 768 screen (a pixel of rounding either way).
  dx=$(( x - (1024 - 536) / 2 )); dy=$(( y - (768 - 445) / 2 ))
  [ ${dx#-} -le 1 ] && [ ${dy#-} -le 1 ] || { echo "window at $x,$y is not centred"; exit 1; }
  echo "window ok"
' "$exe"
