#!/usr/bin/env bash
# The real program under a virtual X server: however a box is closed (a key
# sent to its window as automation tools send it, a key typed through the
# server, a click on its button), the next box still appears and stays until
# it is answered. Run without a window manager and, when one is installed,
# with one.
# Usage: boxes_under_xvfb.sh TESSALINE XDND_DROP
set -u
exe=$1 dropper=$2
for tool in Xvfb xauth xdpyinfo xwininfo xprop xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unset QT_QPA_PLATFORM

# A small bitmap, and a file that only claims to be one.
printf 'BM' >"$scratch/bad.bmp"
head -c 200 /dev/zero >>"$scratch/bad.bmp"
{
  printf 'BM\x3a\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00'
  printf '\x01\x00\x00\x00\x01\x00\x00\x00\x01\x00\x18\x00\x00\x00\x00\x00'
  printf '\x04\x00\x00\x00\x13\x0b\x00\x00\x13\x0b\x00\x00\x00\x00\x00\x00'
  printf '\x00\x00\x00\x00\x00\x00\xff\x00'
} >"$scratch/good.bmp"

# One case in a server of its own: a key held down by one case must not
# reach the next.
run_case() {
  local kind=$1 how=$2 wm=$3
  local home="$scratch/$kind-$how-$wm"
  mkdir -p "$home/config" "$home/runtime" "$home/out"
  chmod 700 "$home/runtime"
  printf '[Tessaline]\nOption1=True\nOption2=False\nText1=%s\n' "$home/out" \
    >"$home/config/Quorvane.conf"
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/runtime \
    KIND=$kind HOW=$how WM=$wm EXE=$exe DROPPER=$dropper DATA=$scratch \
    "$here/../support/with_xvfb.sh" bash -c '
    set -u
    # The program s own messages (and the window manager s) are kept to show
    # with a failure.
    : >"$HOME/program.log"
    fail() {
      echo "$1"; sed "s/^/  program: /" "$HOME/program.log"
      [ -f "$HOME/openbox.log" ] && sed "s/^/  openbox: /" "$HOME/openbox.log"
      exit 1
    }
    if [ "$WM" = wm ]; then
      openbox >"$HOME/openbox.log" 2>&1 & wm_pid=$!
      trap "kill $wm_pid 2>/dev/null" EXIT
      # A window mapped before the manager has taken the screen stays
      # unmanaged; it names its check window on the root once it has.
      taken=
      for _ in $(seq 600); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" &&
          { taken=1; break; }
        kill -0 $wm_pid 2>/dev/null || fail "openbox exited"
        sleep 0.05
      done
      [ -n "$taken" ] || fail "openbox did not take the screen"
    fi
    "$EXE" >/dev/null 2>"$HOME/program.log" & pid=$!
    trap "kill $pid ${wm_pid:-} 2>/dev/null" EXIT
    # A minute at most: a sanitizer build on a loaded machine starts slowly.
    main=
    for _ in $(seq 600); do
      main=$(xwininfo -name Tessaline 2>/dev/null |
             sed -n "s/.*Window id: \(0x[0-9a-f]*\).*/\1/p")
      [ -n "$main" ] && xwininfo -id "$main" | grep -q IsViewable && break
      main=
      sleep 0.1
    done
    [ -n "$main" ] || fail "no window"
    geometry() {  # x y w h of a window, from its own corner
      xwininfo -id "$1" | awk "/Absolute upper-left X/{x=\$NF}
        /Absolute upper-left Y/{y=\$NF} /Width/{w=\$NF} /Height/{h=\$NF}
        END{print x, y, w, h}"
    }
    # Positions are taken from the window where it is at the moment of each
    # click or drop: a window manager may still move it after it is shown.
    click() { xdotool mousemove --window "$main" "$1" "$2" click 1; }
    # The boxes are the program s viewable windows other than the main one.
    box() {
      xwininfo -root -tree | grep "(\"tessaline\" \"Tessaline\")" |
        awk "{print \$1}" | while read -r id; do
          [ "$id" = "$main" ] && continue
          xwininfo -id "$id" 2>/dev/null | grep -q IsViewable && echo "$id"
        done | head -1
    }
    wait_box() {
      for _ in $(seq 300); do
        b=$(box); [ -n "$b" ] && { echo "$b"; return 0; }; sleep 0.1
      done
      return 1
    }
    wait_gone() {
      for _ in $(seq 100); do
        xwininfo -id "$1" 2>/dev/null | grep -q IsViewable || return 0
        sleep 0.1
      done
      return 1
    }
    # xdnd_drop ends once the program says the drop is finished, and the
    # program has then added the dropped files to its list.
    drop() {
      local mx my
      read -r mx my _ _ < <(geometry "$main")
      "$DROPPER" "$main" $((mx + 200)) $((my + 80)) text/uri-list "$@" \
        >/dev/null 2>&1 || fail "the drop onto the list did not finish (xdnd_drop exit $?)"
    }

    case "$KIND" in
      question) click 399 230 ;;                       # Load Sample/Example Files
      report) drop "file://$DATA/bad.bmp" "file://$DATA/good.bmp"
              click 268 389 ;;                         # Start Converting
      final) drop "file://$DATA/good.bmp"; click 268 389 ;;
    esac
    first=$(wait_box) || fail "the first box did not appear"
    read -r _ _ bw bh < <(geometry "$first")
    case "$HOW" in
      sent) xdotool key --window "$first" Escape 2>/dev/null ;;
      typed) xdotool windowfocus --sync "$first" 2>/dev/null
             xdotool windowactivate --sync "$first" 2>/dev/null
             xdotool key Escape ;;
      clicked) xdotool mousemove --window "$first" $((bw - 38)) $((bh - 20)) click 1 ;;
    esac
    # A box stops being modal before it is unmapped, so the window takes the
    # next click at once.
    wait_gone "$first" || fail "the first box stayed"
    # The next box: the run s closing message (after the report it comes by
    # itself; otherwise a press of Start Converting brings it).
    [ "$KIND" = report ] || click 268 389
    next=$(wait_box) || fail "the next box did not appear"
    sleep 1.5
    xwininfo -id "$next" 2>/dev/null | grep -q IsViewable ||
      fail "the next box closed by itself"
    exit 0
  '
}

wms=(none)
command -v openbox >/dev/null && wms+=(wm)
status=0
for wm in "${wms[@]}"; do
  for kind in question report final; do
    for how in sent typed clicked; do
      if out=$(run_case "$kind" "$how" "$wm" 2>&1); then
        echo "ok: $kind box closed by a $how key/click, $wm window manager"
      else
        echo "FAILED: $kind box closed by $how, $wm window manager: $out"
        status=1
      fi
    done
  done
done
exit $status
