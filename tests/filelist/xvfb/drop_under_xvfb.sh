#!/usr/bin/env bash
# Drops files and a folder onto the real window's list under a virtual X
# server, through the XDND protocol as a file manager does, and checks that
# the list takes them and refuses plain text. With a third argument, saves a
# screenshot of the filled list there.
set -u
exe=$1 dropper=$2 shot=${3:-}
for tool in Xvfb xwininfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch XDG_CONFIG_HOME=$scratch/config XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$scratch/tree/Holiday/Day 2"
chmod 700 "$XDG_RUNTIME_DIR"
touch "$scratch/tree/a.bmp" "$scratch/tree/b.jpg" "$scratch/tree/Holiday/h1.bmp" \
      "$scratch/tree/Holiday/notes.txt" "$scratch/tree/Holiday/~skip.bmp" \
      "$scratch/tree/Holiday/Day 2/h2.bmp"
unset QT_QPA_PLATFORM
export exe dropper shot scratch

"$(dirname "$0")/../../support/with_xvfb.sh" bash -c '
  "$exe" & pid=$!
  info=
  # Wait until the window is mapped and has stopped moving (it is centred
  # after it first appears), so the drop point really lies in the list.
  last=
  for _ in $(seq 100); do
    info=$(xwininfo -name Tessaline 2>/dev/null | grep -v "Window id") || info=
    if [ -n "$info" ] && echo "$info" | grep -q IsViewable && [ "$info" = "$last" ]; then
      break
    fi
    last=$info
    sleep 0.2
  done
  [ -n "$info" ] || { echo "no window named Tessaline appeared"; kill $pid; exit 1; }
  sleep 0.3
  info=$(xwininfo -name Tessaline)
  win=$(echo "$info" | sed -n "s/.*Window id: \(0x[0-9a-f]*\).*/\1/p")
  x=$(echo "$info" | sed -n "s/^ *Absolute upper-left X: *//p")
  y=$(echo "$info" | sed -n "s/^ *Absolute upper-left Y: *//p")
  # A point inside the list (it starts 8 pixels in and is 520 x 169).
  px=$((x + 200)) py=$((y + 80))
  status=0
  # The files go first: right after a refused drag, a loaded machine can
  # still be settling that drag in the window.
  t=$scratch/tree
  "$dropper" "$win" $px $py text/uri-list "file://$t/b.jpg" "file://$t/Holiday" "file://$t/a.bmp"
  rc=$?; [ $rc = 0 ] || { echo "files and folder: want dropped (0), got $rc"; status=1; }
  "$dropper" "$win" $px $py text/plain "just some text"
  rc=$?; [ $rc = 1 ] || { echo "plain text: want refused (1), got $rc"; status=1; }
  if [ -n "$shot" ] && command -v import >/dev/null; then
    sleep 0.5
    import -window root -crop 540x200+$x+$y "$shot" && echo "screenshot: $shot"
  fi
  kill $pid 2>/dev/null; wait $pid 2>/dev/null
  [ $status = 0 ] && echo "drop ok"
  exit $status
'
