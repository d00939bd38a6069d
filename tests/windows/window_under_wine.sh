#!/usr/bin/env bash
# Tessaline.exe under Wine on a virtual X server, driven as a user would: a
# fresh Wine prefix (a Windows nobody used), clicks on the window's buttons,
# keys for its boxes.
#  - The window opens with the caption "Tessaline" and its 536 x 445 client
#    area, as the Windows window manager of Wine reports it.
#  - The samples convert to the same PNGs, byte for byte, as the Linux build's
#    tessaline-convert writes.
#  - The settings land in the registry (read with `wine reg query`) and a
#    restarted program finds them.
#  - A folder chosen in the shell's folder picker, and a file and a folder
#    dropped from a file manager (an XDND drag, which Wine hands to the
#    program as a Windows drop), convert to the Linux build's PNGs too.
#  - Closing the window in the middle of a long write ends the program and
#    leaves no temporary or partial file.
# A screenshot of the screen is kept in SHOTS with each failure.
# Usage: window_under_wine.sh TESSALINE_EXE LINUX_CONVERT SHOTS
set -u
exe=$(realpath "$1") linux_convert=$(realpath "$2")
mkdir -p "$3"
shots=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb xwininfo xdotool import wine cc; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing"; exit 1; }
done
rm -f "$shots"/failure-*.png
scratch=$(mktemp -d)
trap 'WINEPREFIX=$scratch/prefix wineserver -k 2>/dev/null; rm -rf "$scratch"' EXIT
export TESSALINE_EXE=$exe LINUX_CONVERT=$linux_convert SHOTS=$shots SCRATCH=$scratch
# The drag source of the Linux drop test, for this display's X server.
cc -O1 -o "$scratch/xdnd_drop" "$here/../filelist/xvfb/xdnd_drop.c" -lX11 ||
  { echo "FAIL: could not build the drag source"; exit 1; }
export DROPPER=$scratch/xdnd_drop
export WAIT_FOR_FILE=$here/wait_for_new_file.py
# Wine links the prefix's Desktop and Documents to the home folder: a home of
# the test's own keeps every folder the program may be shown (its default
# output folder, the picker's shortcuts) inside the scratch folder.
mkdir -p "$scratch/home"
export HOME=$scratch/home
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$here/../../scripts/wine-run" "$WINEPREFIX" --init || { echo "FAIL: no Wine prefix"; exit 1; }

"$here/../support/with_xvfb.sh" bash -c '
set -u
shot_number=0
fail() {
  shot_number=$((shot_number + 1))
  import -display "$DISPLAY" -window root "$SHOTS/failure-$shot_number.png" 2>/dev/null
  echo "FAIL: $1 (screenshot: $SHOTS/failure-$shot_number.png)"
  [ -f "$SCRATCH/program.log" ] && sed "s/^/  program: /" "$SCRATCH/program.log"
  echo "  windows on the screen:"
  xwininfo -root -tree | grep -o "^ *0x[0-9a-f]* \"[^\"]*\"" | sed "s/^ */    /"
  wineserver -k 2>/dev/null
  exit 1
}
# The Windows path of a folder of this machine: Wine shows / as drive Z:.
winpath() { printf "Z:%s" "$1" | tr / "\\\\"; }
# A copy of the program with its data, as the zip would unpack it; `extra`
# bitmaps go with the samples.
install_copy() {
  local dir=$1; shift
  mkdir -p "$dir"
  cp -r "$(dirname "$TESSALINE_EXE")"/{Tessaline.exe,HAND-M.CUR,drag.ico,x,icons,Samples} "$dir/"
  [ $# -eq 0 ] || cp "$@" "$dir/Samples/"
}
# Settings as a user of an earlier run left them: save to `folder`.
settings() {
  wine reg delete "HKCU\\Software\\Quorvane" /f >/dev/null 2>&1
  wine reg add "HKCU\\Software\\Quorvane\\Tessaline" /v Option1 /d True /f >/dev/null &&
    wine reg add "HKCU\\Software\\Quorvane\\Tessaline" /v Option2 /d False /f >/dev/null &&
    wine reg add "HKCU\\Software\\Quorvane\\Tessaline" /v Text1 /d "$(winpath "$1")" /f >/dev/null ||
    fail "wine reg add"
}
# Windows with CAPTION (by default Tessaline) that are on the screen, one id
# per line.
shown() {
  for id in $(xwininfo -root -tree | sed -n "s/^ *\(0x[0-9a-f]*\) \"${1:-Tessaline}\".*/\1/p"); do
    xwininfo -id "$id" 2>/dev/null | grep -q IsViewable && echo "$id"
  done
}
# Waits (at most a minute) until `shown` lists COUNT windows; sets $ids.
wait_for_windows() {
  for _ in $(seq 600); do
    ids=$(shown)
    [ "$(printf "%s" "$ids" | grep -c .)" -ge "$1" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended (waiting for $2)"
    sleep 0.1
  done
  fail "no $2 after a minute"
}
start() {
  (cd "$1" && exec wine Tessaline.exe) >"$SCRATCH/program.log" 2>&1 &
  pid=$!
  wait_for_windows 1 "window"
  main=$ids
  # Wine draws the frame itself: the client area starts below the caption.
  read -r ww wh < <(xwininfo -id "$main" | awk "/Width:/{w=\$2} /Height:/{h=\$2} END{print w, h}")
  border=$(( (ww - 536) / 2 )); top=$(( wh - 445 - border ))
}
click() {  # a point of the client area
  xdotool mousemove --window "$main" $((border + $1)) $((top + $2)) click 1
}
# Where window ID is on the screen: "X Y" of its upper-left corner.
origin() {
  xwininfo -id "$1" | awk "/Absolute upper-left X:/{x=\$4} /Absolute upper-left Y:/{y=\$4} END{print x, y}"
}
# Whether the screen shows more than COLOURS colours in the rectangle W x H
# at X, Y of window ID: a blank area has one to three (the edge of a frame),
# a line of text many more.
drawn() {
  local x y
  read -r x y < <(origin "$1")
  [ "$(import -display "$DISPLAY" -window root -crop "$4x$5+$((x + $2))+$((y + $3))" +repage \
        -format %k info: 2>/dev/null)" -gt "$6" ]
}
# Waits (at most a minute) until the list shows text in its row ROW.
wait_for_row() {
  for _ in $(seq 300); do
    drawn "$main" $((border + 4)) $((top + 46 + 30 * ($1 - 1))) 400 16 8 && return 0
    sleep 0.2
  done
  fail "the list shows no row $1 after a minute ($2)"
}
# Answers the box that opens on top of the main window with KEY.
answer_box() {
  wait_for_windows 2 "box ($2)"
  local box
  box=$(printf "%s\n" "$ids" | grep -vx "$main" | head -n 1)
  xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus --sync "$box"
  xdotool key --window "$box" "$1"
  for _ in $(seq 300); do
    xwininfo -id "$box" 2>/dev/null | grep -q IsViewable || return 0
    sleep 0.1
  done
  fail "the box ($2) stayed open after $1"
}
stop() {
  xdotool key --window "$main" alt+F4
  for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "the program did not end when its window was closed"
  wait "$pid"
}

# One server for all the wine commands below, ended with the test (its
# output is not ours: it outlives the commands).
wineserver -p </dev/null >/dev/null 2>&1
trap "wineserver -k 2>/dev/null" EXIT

# 1. The window as Windows reports it (its own self-check on this display).
app=$SCRATCH/app
install_copy "$app"
# Into a file: the service processes of Wine keep a pipe open long after.
(cd "$app" && TESSALINE_SELF_CHECK=1 wine Tessaline.exe >"$SCRATCH/report.txt" 2>&1)
report=$(tr -d "\r" <"$SCRATCH/report.txt")
printf "%s\n" "$report" | sed "s/^/  /"
grep -qx "caption: Tessaline" <<<"$report" || fail "the caption is not Tessaline"
grep -qx "client area: 536x445" <<<"$report" || fail "the client area is not 536x445"
grep -qx "self-check: passed" <<<"$report" || fail "the self-check did not pass"
echo "ok: caption Tessaline, client area 536x445"

# 2. The samples, converted with the buttons.
out=$SCRATCH/out
mkdir -p "$out"
settings "$out"
start "$app"
click 399 230                   # Load Sample/Example Files
answer_box Escape "open the samples folder?"
# The window with its list, as a user sees it (kept in SHOTS): what Wine
# draws reaches the server a moment after the paint.
for _ in $(seq 50); do
  import -display "$DISPLAY" -window root "$SHOTS/window.png" 2>/dev/null &&
    [ "$(convert "$SHOTS/window.png" -format %k info:)" -gt 16 ] && break
  sleep 0.2
done
click 268 389                   # Start Converting
answer_box Return "the closing message"
mkdir -p "$SCRATCH/linux"
"$LINUX_CONVERT" -q -o "$SCRATCH/linux" "$app"/Samples/*.bmp || fail "the Linux converter failed"
n=0
for png in "$SCRATCH"/linux/*.png; do
  cmp -s "$png" "$out/$(basename "$png")" || fail "$(basename "$png") differs from the Linux build'"'"'s"
  n=$((n + 1))
done
[ "$n" -gt 0 ] || fail "no PNGs to compare"
echo "ok: $n samples converted, byte-identical to the Linux build'"'"'s"

# 3. The settings are in the registry, and a restart finds them.
stop
wine reg query "HKCU\\Software\\Quorvane\\Tessaline" >"$SCRATCH/query.txt" 2>&1
query=$(tr -d "\r" <"$SCRATCH/query.txt")
printf "%s\n" "$query" | sed "s/^/  /"
for key in Option1 Option2 Text1; do
  grep -Eq "^ +$key +REG_SZ" <<<"$query" || fail "$key is not a string in the registry"
done
grep -Eq "^ +Text1 +REG_SZ +$(winpath "$out" | sed "s/[\\\\]/\\\\\\\\/g")\\\\?$" <<<"$query" ||
  fail "Text1 does not name the output folder"
rm -f "$out"/*.png
start "$app"
click 399 230
answer_box Escape "open the samples folder? (restarted)"
click 268 389
answer_box Return "the closing message (restarted)"
[ "$(ls "$out"/*.png | wc -l)" = "$n" ] || fail "the restarted program did not save to the folder it was given"
stop
echo "ok: settings in the registry, found again after a restart"

# 4. A folder through the folder picker, then a drop of a file and a folder.
# Four files in all, so that the list shows each in a row of its own: the
# test sees each add finish before it goes on (a click that arrives while the
# program still adds would find another list).
picked="$SCRATCH/My Pictures"
dropped=$SCRATCH/dropped
mkdir -p "$picked/inner" "$dropped/folder"
samples=("$app"/Samples/*.bmp)
cp "${samples[0]}" "$picked/"
cp "${samples[1]}" "$picked/inner/"
cp "${samples[2]}" "$dropped/"
cp "${samples[3]}" "$dropped/folder/"
out3=$SCRATCH/out3
mkdir -p "$out3"
settings "$out3"
start "$app"
click 400 197                   # Add All BMP File(s) In Folder
for _ in $(seq 600); do
  picker=$(shown "Select Folder" | head -n 1)
  [ -n "$picker" ] && break
  sleep 0.1
done
[ -n "$picker" ] || fail "the folder picker did not open"
# The picker shows itself first and fills its folder tree after; keys typed
# meanwhile may not reach its name box. The tree along the left side is
# drawn once it is ready.
for _ in $(seq 300); do
  drawn "$picker" 8 40 130 100 8 && break
  sleep 0.2
done
drawn "$picker" 8 40 130 100 8 || fail "the folder picker drew no folder tree"
# Its file name box runs along the bottom; a typed path and Enter choose
# the folder.
read -r pw ph < <(xwininfo -id "$picker" | awk "/Width:/{w=\$2} /Height:/{h=\$2} END{print w, h}")
xdotool mousemove --window "$picker" $((pw - 284)) $((ph - 41)) click 1
xdotool type --delay 20 "$(winpath "$picked")"
xdotool key Return
for _ in $(seq 300); do
  xwininfo -id "$picker" 2>/dev/null | grep -q IsViewable || break
  sleep 0.1
done
xwininfo -id "$picker" 2>/dev/null | grep -q IsViewable && fail "the folder picker stayed open"
# The program keeps the folder it was given before it looks inside.
wine reg query "HKCU\\Software\\Quorvane\\Tessaline" /v LastFolder >"$SCRATCH/query.txt" 2>&1
chosen=$(tr -d "\r" <"$SCRATCH/query.txt" | sed -n "s/^ *LastFolder *REG_SZ *//p")
[ "$chosen" = "$(winpath "$picked")" ] ||
  fail "the picker chose \"$chosen\", not \"$(winpath "$picked")\""
wait_for_row 2 "the picked folder"
# The drag source returns once the program says the drop is done.
read -r ax ay < <(origin "$main")
"$DROPPER" "$main" $((ax + border + 200)) $((ay + top + 80)) text/uri-list \
  "file://$dropped/$(basename "${samples[2]}")" "file://$dropped/folder" >"$SCRATCH/drop.log" 2>&1 ||
  fail "the drop did not finish (xdnd_drop exit $?)"
wait_for_row 4 "the drop"
click 268 389                   # Start Converting
answer_box Return "the closing message (folder and drop)"
stop
mkdir -p "$SCRATCH/linux3"
find "$picked" "$dropped" -name "*.bmp" -exec "$LINUX_CONVERT" -q -o "$SCRATCH/linux3" {} + ||
  fail "the Linux converter failed"
[ "$(ls "$SCRATCH/linux3")" = "$(ls "$out3")" ] ||
  fail "converted: $(ls "$out3" | tr "\n" " "); expected: $(ls "$SCRATCH/linux3" | tr "\n" " ")"
for png in "$SCRATCH"/linux3/*.png; do
  cmp -s "$png" "$out3/$(basename "$png")" || fail "$(basename "$png") differs from the Linux build'"'"'s"
done
echo "ok: a picked folder (with its subfolder) and a drop converted, byte-identical to the Linux build'"'"'s"

# 5. Closed during a long write: the program ends, nothing half-written stays.
big=$SCRATCH/big
mkdir -p "$big"
# Noise: too large to be coded ahead of its turn, so it is coded as it is
# written.
python3 -c "
import os, struct
w, h = 6000, 4000
row = w * 3
head = b\"BM\" + struct.pack(\"<IHHI\", 54 + row * h, 0, 0, 54) + struct.pack(\"<IiiHHIIiiII\", 40, w, h, 1, 24, 0, row * h, 2835, 2835, 0, 0)
with open(\"$big/aaa-noise.bmp\", \"wb\") as f:
    f.write(head)
    f.write(os.urandom(row * h))
"
slow=$SCRATCH/slow
# First in the list, so that the run begins with it.
install_copy "$slow" "$big/aaa-noise.bmp"
out2=$SCRATCH/out2
mkdir -p "$out2"
settings "$out2"
start "$slow"
click 399 230
answer_box Escape "open the samples folder? (long run)"
# The long write has begun once its temporary file is made. The write may
# take less time than one look at the folder, so the folder is watched from
# before the run starts.
"$WAIT_FOR_FILE" "$out2" .tessaline- >"$SCRATCH/made.txt" 2>&1 &
watch=$!
for _ in $(seq 600); do
  grep -q "^watching" "$SCRATCH/made.txt" && break
  kill -0 "$watch" 2>/dev/null || fail "the watch on the output folder failed: $(cat "$SCRATCH/made.txt")"
  sleep 0.1
done
click 268 389
for _ in $(seq 2400); do
  kill -0 "$watch" 2>/dev/null || break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before the long write"
  sleep 0.05
done
kill -0 "$watch" 2>/dev/null && { kill "$watch"; fail "the long write never began"; }
wait "$watch" || fail "the watch on the output folder failed: $(cat "$SCRATCH/made.txt")"
stop
left=$(ls -A "$out2" | grep "^\.tessaline-")
[ -z "$left" ] || fail "left behind after closing mid-run: $left"
# A PNG the close did not stop in time is whole: the one Linux writes.
if [ -e "$out2/aaa-noise.png" ]; then
  mkdir -p "$SCRATCH/linux2"
  "$LINUX_CONVERT" -q -o "$SCRATCH/linux2" "$big/aaa-noise.bmp" || fail "the Linux converter failed"
  cmp -s "$out2/aaa-noise.png" "$SCRATCH/linux2/aaa-noise.png" || fail "aaa-noise.png is not whole"
fi
echo "ok: closing mid-run ends the program and leaves no temporary file"
' || exit 1
echo "all passed"
