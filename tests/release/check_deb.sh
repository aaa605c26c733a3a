#!/usr/bin/env bash
# The Debian package as a user gets it: its lintian and control fields
# (check_deb_control.sh); installed with apt-get,
# /usr/bin/dfut-cli updates a simulated device (/usr/bin/dfut-sim) so that
# its flash holds IMAGE, and /usr/bin/dfut shows its window on a private X
# server, carrying IMAGE (the programs' other checks, the page's server
# among them, are check_deb_programs.sh's, for every architecture). The package is removed again at the end, also after
# a failure; a dfut package installed before the check is removed too.
#
#   check_deb.sh DEB IMAGE WORK_DIR
#
# Needs root or sudo, as apt-get does.
set -euo pipefail
# For wait_for and start_display; no Wine runs here.
# shellcheck source=../wine/wine_session.sh
source "$(dirname "$0")/../wine/wine_session.sh"
unset WINEPREFIX

deb=$(realpath "$1")
image=$2
work=$3

readonly package=dfut
as_root=()
if ((EUID != 0)); then
  as_root=(sudo)
fi
# Waits for another apt or dpkg to finish instead of failing at once.
apt_get=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -q)

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

installed() {
  [[ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" == installed ]]
}

window_pid=""
finish() {
  if [[ -n $window_pid ]]; then
    kill "$window_pid" 2>/dev/null || true
    wait "$window_pid" 2>/dev/null || true
  fi
  stop_everything
  if installed; then
    "${apt_get[@]}" purge "$package" >/dev/null
  fi
}
# The package goes into the machine's own /usr: one check at a time, also
# from other checkouts.
exec {machine_lock}>/tmp/dfut-deb-check.lock
flock -w 900 "$machine_lock" || fail "another package check held /tmp/dfut-deb-check.lock for 900 s"
trap finish EXIT

rm -rf "$work"
mkdir -p "$work"

"$(dirname "$0")/check_deb_control.sh" "$deb" "$work"

echo "--- installing with apt-get"
if installed; then
  "${apt_get[@]}" purge "$package" >/dev/null
fi
"${apt_get[@]}" install "$deb" >"$work/apt-install.log" 2>&1 || {
  tail -n 20 "$work/apt-install.log" >&2
  fail "apt-get install $deb"
}
for file in /usr/bin/dfut /usr/bin/dfut-cli /usr/bin/dfut-sim /usr/share/applications/dfut.desktop \
  /usr/share/man/man1/dfut.1.gz /usr/share/man/man1/dfut-cli.1.gz /usr/share/man/man1/dfut-sim.1.gz \
  /usr/share/doc/dfut/README.md /usr/share/doc/dfut/docs/dfut-cli.md /usr/share/doc/dfut/LICENSE \
  /usr/share/doc/dfut/copyright /usr/share/doc/dfut/changelog.gz; do
  [[ -f $file ]] || fail "the package did not install $file"
done

echo "--- /usr/bin/dfut-cli against /usr/bin/dfut-sim"
ports=$work/ports
flash=$work/device_flash.bin
mkdir -p "$ports"
/usr/bin/dfut-sim --link "$ports/com1" --flash-out "$flash" >"$work/device_summary.txt" &
device_pid=$!
wait_for 30 test -L "$ports/com1" || fail "dfut-sim made no port"
status=0
DFUT_COMPORTS=$ports timeout 300 /usr/bin/dfut-cli -q com1 2>"$work/dfut-cli.stderr" || status=$?
cat "$work/dfut-cli.stderr"
((status == 0)) || fail "dfut-cli ended with status $status"
stop_device || fail "dfut-sim ended with an error"
expected=$work/expected_flash.bin
flash_holds_image "$image" "$flash" "$expected" || fail "the device's flash differs from the image"

echo "--- /usr/bin/dfut under Xvfb"
start_display "$work" || fail "no X server"
trace=$work/dfut_trace.txt
# Line-buffered, so that the trace can be read while the window runs.
DFUT_COMPORTS=$ports stdbuf -oL /usr/bin/dfut >"$trace" 2>"$trace.stderr" &
window_pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name "^$window_caption\$" 2>/dev/null | head -n 1) || true
[[ -n $window ]] || fail "no window \"$window_caption\" within 60 s"
image_size=$(printf '%#x' "$(stat -c %s "$expected")")
wait_for 30 grep -q "Flash Image Size $image_size bytes" "$trace" || fail "the window's trace names no image of $image_size bytes"
echo "window $window \"$window_caption\" shown, carrying $image_size bytes"
kill -TERM "$window_pid"
wait "$window_pid" 2>/dev/null || true
window_pid=""

echo "--- removing the package"
"${apt_get[@]}" purge "$package" >/dev/null
! installed || fail "the package is still installed"
[[ ! -e /usr/bin/dfut-cli ]] || fail "/usr/bin/dfut-cli is still there"
echo "Debian package: passed"
