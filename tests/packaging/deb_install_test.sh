#!/usr/bin/env bash
# Installs the Debian package with apt-get, checks the installed programs,
# removes the package with --purge and checks that none of its files is left.
# Usage (as root): deb_install_test.sh tessaline_<version>_<arch>.deb
#
# The package is installed system-wide, so the test will not run where
# tessaline is installed already; whatever happens, it removes the package
# again before it ends. apt-get never downloads: every dependency has to be
# installed beforehand (Qt is, wherever the program was built).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
with_xvfb=$here/../support/with_xvfb.sh
package=tessaline

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: deb_install_test.sh PACKAGE.deb" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "deb_install_test: installs the package system-wide; run it as root" >&2
  exit 1
fi
# dpkg's state of the package: "not-installed" when it knows nothing of it.
package_state() {
  dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || echo not-installed
}
if [ "$(package_state)" != not-installed ]; then
  echo "deb_install_test: $package is installed already ($(dpkg-query -W -f='${Version}' "$package"));" >&2
  echo "  remove it first (apt-get remove --purge $package): the test removes what it installs" >&2
  exit 1
fi

passes=0
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() {
  echo "ok: $*"
  passes=$((passes + 1))
}

work=$(mktemp -d)
# apt is given no archive at all, so it cannot download anything: it sees
# the installed packages and the local one. (--no-download fails on a local
# package: "Pathname to install is not absolute".) A lock held by another
# apt or dpkg is waited for.
mkdir "$work/no-sources"
apt_options=(-y -q -o Dir::Etc::SourceList=/dev/null
  -o Dir::Etc::SourceParts="$work/no-sources" -o DPkg::Lock::Timeout=600)
export DEBIAN_FRONTEND=noninteractive
# Whatever stopped the test, a signal included, the package goes: anything
# dpkg knows of it now is what this test installed.
cleanup() {
  local status=$?
  if [ "$(package_state)" != not-installed ]; then
    echo "deb_install_test: removing $package, which this test installed" >&2
    apt-get remove --purge "${apt_options[@]}" "$package" >"$work/cleanup.log" 2>&1 ||
      { cat "$work/cleanup.log" >&2; status=1; }
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# apt hands local packages to its unprivileged download user; a folder that
# user can read spares the warning that it could not.
chmod 0755 "$work"
deb=$work/$(basename "$1")
cp "$1" "$deb"
chmod 0644 "$deb"

# --- install
if ! apt-get install "${apt_options[@]}" "$deb" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAIL: apt-get install $deb (are its dependencies installed?)" >&2
  exit 1
fi
deb_version=$(dpkg-deb -f "$deb" Version)
if [ "$(package_state) $(dpkg-query -W -f='${Version}' "$package")" != "installed $deb_version" ]; then
  echo "FAIL: dpkg does not list $package $deb_version as installed" >&2
  exit 1
fi
pass "apt-get installed $package $deb_version"
# The list of the package's paths, taken while it is installed.
dpkg-query -L "$package" >"$work/files.txt"

# --- the installed pieces, where a desktop and man look for them
for path in /usr/bin/tessaline /usr/bin/tessaline-convert \
    /usr/share/tessaline/x/o.cjs /usr/share/tessaline/HAND-M.CUR \
    /usr/share/tessaline/drag.ico \
    /usr/share/applications/example.tessaline.Tessaline.desktop \
    /usr/share/metainfo/example.tessaline.Tessaline.metainfo.xml \
    /usr/share/icons/hicolor/48x48/apps/tessaline.png \
    /usr/share/man/man1/tessaline-convert.1.gz /usr/share/man/man1/tessaline.1.gz \
    /usr/share/doc/tessaline/copyright /usr/share/doc/tessaline/changelog.Debian.gz; do
  grep -qxF "$path" "$work/files.txt" && [ -f "$path" ] || fail "not installed: $path"
done
[ "$(command -v tessaline-convert)" = /usr/bin/tessaline-convert ] ||
  fail "tessaline-convert on PATH is $(command -v tessaline-convert || echo nothing), not /usr/bin's"
if man_out=$(MANPAGER=cat MANWIDTH=80 man -l /usr/share/man/man1/tessaline-convert.1.gz 2>&1) &&
    grep -q 'tessaline-convert' <<<"$man_out"; then
  pass "the manual page reads"
else
  fail "man -l tessaline-convert.1.gz: $man_out"
fi

# --- tessaline-convert --version
upstream=${deb_version%-*}
if version_out=$(/usr/bin/tessaline-convert --version 2>&1) &&
    [ "$version_out" = "tessaline-convert (Tessaline) $upstream" ]; then
  pass "tessaline-convert --version: $version_out"
else
  fail "tessaline-convert --version said '$version_out', not version $upstream"
fi

# --- a sample converted by the installed converter, in a folder of our own
samples=(/usr/share/tessaline/Samples/*.bmp)
[ -f "${samples[0]}" ] || fail "no samples in /usr/share/tessaline/Samples"
mkdir "$work/convert"
sample=$work/convert/$(basename "${samples[0]}")
cp "${samples[0]}" "$sample"
png=${sample%.bmp}.png
# od FILE OFFSET SIZE TYPE ENDIAN: one number from a file's header.
field() { od -An -t"$4$3" -j "$2" -N"$3" --endian="$5" "$1" | tr -d ' '; }
u32be() { field "$1" "$2" 4 u big; }
bmp_size() {  # width x height; OS/2's 12-byte header has 16-bit fields
  if [ "$(field "$1" 14 4 u little)" = 12 ]; then
    echo "$(field "$1" 18 2 u little)x$(field "$1" 20 2 u little)"
  else
    echo "$(field "$1" 18 4 d little)x$(field "$1" 22 4 d little | tr -d -)"
  fi
}
if convert_out=$(/usr/bin/tessaline-convert "$sample" 2>&1) && [ -f "$png" ]; then
  # The PNG is sound and has the bitmap's size (a top-down bitmap's height is
  # negative in its header).
  if ! check_out=$(pngcheck -q "$png" 2>&1); then
    fail "pngcheck on the converted sample: $check_out"
  elif [ "$(u32be "$png" 16)x$(u32be "$png" 20)" != "$(bmp_size "$sample")" ]; then
    fail "$(basename "$png") is $(u32be "$png" 16)x$(u32be "$png" 20), the bitmap $(bmp_size "$sample")"
  else
    pass "tessaline-convert $(basename "$sample"): a sound $(u32be "$png" 16)x$(u32be "$png" 20) PNG"
  fi
else
  fail "tessaline-convert $(basename "$sample") wrote no PNG: $convert_out"
fi

# --- the installed window finds its data, on an X display as a desktop runs
# it (the platform plugin comes from the package's dependencies)
home=$work/home
mkdir -p "$home/config" "$home/runtime"
chmod 0700 "$home/runtime"
sample_count=${#samples[@]}
set +e
self_check=$(cd "$home" && env -u QT_QPA_PLATFORM HOME="$home" XDG_CONFIG_HOME="$home/config" \
  XDG_RUNTIME_DIR="$home/runtime" TESSALINE_SELF_CHECK=1 \
  timeout 300 "$with_xvfb" /usr/bin/tessaline 2>"$work/self-check.err")
status=$?
set -e
echo "$self_check" | sed 's/^/  tessaline: /'
if [ $status = 77 ]; then
  fail "no virtual X server for the window's self-check: $self_check"
else
  wm_class=$(sed -n 's/^StartupWMClass=//p' /usr/share/applications/example.tessaline.Tessaline.desktop)
  missing=0
  for line in "program folder: /usr/share/tessaline" "skin: applied" "hand pointer: loaded" \
      "window icon: present" "window class: $wm_class" \
      "samples recorded: $sample_count of $sample_count found" "self-check: passed"; do
    grep -qxF "$line" <<<"$self_check" || { fail "the installed window did not say '$line'"; missing=1; }
  done
  if [ $status != 0 ]; then
    fail "the installed window's self-check ended with $status"
    sed 's/^/  stderr: /' "$work/self-check.err" >&2
  elif [ $missing = 0 ]; then
    pass "the installed window's self-check on an X display"
  fi
fi

# --- remove with --purge; nothing of the package is left
if ! apt-get remove --purge "${apt_options[@]}" "$package" >"$work/remove.log" 2>&1; then
  cat "$work/remove.log" >&2
  echo "FAIL: apt-get remove --purge $package" >&2
  exit 1
fi
[ "$(package_state)" = not-installed ] || fail "dpkg still lists $package as $(package_state)"
left=0
while IFS= read -r path; do
  [ "$path" = /. ] && continue
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    # A folder may stay while another package owns it or something that is
    # not ours is in it (everything of ours is checked on its own line).
    dpkg-query -S "$path" >/dev/null 2>&1 && continue
    [ -n "$(ls -A "$path")" ] && continue
    fail "left behind: the empty folder $path"
    left=$((left + 1))
  elif [ -e "$path" ] || [ -L "$path" ]; then
    fail "left behind: $path"
    left=$((left + 1))
  fi
done <"$work/files.txt"
[ $left = 0 ] && pass "apt-get remove --purge left none of the $(wc -l <"$work/files.txt") paths"

echo "deb_install_test: $passes passed, $failures failed"
[ $failures = 0 ]
