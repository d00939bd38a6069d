#!/usr/bin/env bash
# The win64 zip as a user meets it: unzipped into a fresh Wine prefix (a
# Windows with nothing installed), both programs start from that folder
# alone. tessaline-convert.exe converts the shipped samples; Tessaline.exe
# finds its skin, pointer, icon and samples and shows its window.
# Usage: win_zip_test.sh ZIP
set -u
zip=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
for tool in unzip wine x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing"; exit 1; }
done
scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null; rm -rf "$scratch"' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...: one line per check
  if "${@:2}"; then echo "ok: $1"; else echo "FAIL: $1"; failures=$((failures + 1)); fi
}

"$here/../../scripts/wine-run" "$WINEPREFIX" --init
name=$(basename "$zip" .zip)
unzip -q "$zip" -d "$WINEPREFIX/drive_c/Tools" || { echo "FAIL: unzip"; exit 1; }
dir=$WINEPREFIX/drive_c/Tools/$name
check "the zip holds one folder named $name" test -f "$dir/Tessaline.exe"

# Nothing but Windows' own DLLs: the folder is all a user copies.
system32=$WINEPREFIX/drive_c/windows/system32
for exe in Tessaline.exe tessaline-convert.exe; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$dir/$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')
  missing=
  for dll in $dlls; do
    # api-ms-win-* names are contracts Windows itself resolves (API sets).
    case "$dll" in api-ms-win-*|API-MS-WIN-*) continue ;; esac
    [ -n "$(find "$system32" -maxdepth 1 -iname "$dll" -print -quit)" ] || missing="$missing $dll"
  done
  check "$exe imports only system DLLs${missing:+ (not:$missing)}" test -z "$missing"
done

# The programs run from their folder, as double-clicked, with the work
# folder elsewhere.
mkdir -p "$WINEPREFIX/drive_c/work" "$WINEPREFIX/drive_c/out"
cp "$dir"/Samples/*.bmp "$WINEPREFIX/drive_c/work/"
# Output into files: Wine's own service processes keep a pipe open long after.
(cd "$WINEPREFIX/drive_c/work" && wine "C:\\Tools\\$name\\tessaline-convert.exe" --version >"$scratch/version.txt" 2>&1)
version=$(tr -d '\r' <"$scratch/version.txt" | head -n 1)
check "tessaline-convert.exe --version says '$version'" \
  test "$version" = "tessaline-convert (Tessaline) $(basename "${name#tessaline-}" -win64)"
(cd "$WINEPREFIX/drive_c/work" && wine "C:\\Tools\\$name\\tessaline-convert.exe" -o 'C:\out' 'C:\work' >"$scratch/convert.log" 2>&1)
rc=$?
check "tessaline-convert.exe converts the samples (exit $rc)" test "$rc" = 0
bmps=$(ls "$WINEPREFIX/drive_c/work"/*.bmp | wc -l)
pngs=0
for png in "$WINEPREFIX/drive_c/out"/*.png; do
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] && pngs=$((pngs + 1))
done
check "one PNG for each of the $bmps samples ($pngs)" test "$pngs" = "$bmps"

(cd "$WINEPREFIX/drive_c/work" && QT_QPA_PLATFORM=offscreen TESSALINE_SELF_CHECK=1 \
   "$here/../support/with_xvfb.sh" wine "C:\\Tools\\$name\\Tessaline.exe" >"$scratch/self-check.txt" 2>&1)
out=$(tr -d '\r' <"$scratch/self-check.txt")
printf '%s\n' "$out" | sed 's/^/  /'
check "Tessaline.exe's self-check passes from the unzipped folder" \
  grep -qx 'self-check: passed' <<<"$out"
check "Tessaline.exe's program folder is the unzipped one" \
  grep -qix "program folder: C:\\\\Tools\\\\$name" <<<"$out"

[ "$failures" = 0 ] || { sed 's/^/  convert: /' "$scratch/convert.log"; exit 1; }
echo "all passed"
