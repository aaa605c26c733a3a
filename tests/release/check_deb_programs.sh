#!/usr/bin/env bash
# A Debian package's dfut-cli and dfut-sim, unpacked, run as they will on
# the package's architecture: natively on this machine's, under qemu-user on
# another (arm64, armhf), with that architecture's libraries from multiarch.
# The simulated device's pty is the port, and:
# - the whole update of the carried IMAGE leaves the device's flash equal to
#   it, and its JSON result names the image's sizes and CRCs;
# - --verify-only finds each image file fixture (HEX, S-records, ELF of both
#   word sizes and byte orders) on a device that holds it, and the carried
#   image not on an erased one;
# - a device that refuses every request with exception code 0x85 is given up
#   on, and named with that code;
# - a station of one slot keeps its board's row with --record in an SQLite
#   file, and --records reads back its totals;
# - with --serve, dfut-cli loads the package's page server from the
#   architecture's folder and answers /status.json;
# - --list names the port and the pty it leads to.
# Where the architecture shows: the images hold bytes above 0x7f and the
# exception code is one (char is signed on amd64, unsigned on ARM); the time
# limits of the update, in milliseconds, and two counts are too large for a
# 32-bit long (armhf's); --records' bounds lie on either side of 2038, past
# which a 32-bit time_t (armhf's) cannot count; the ELF fixtures' fields are
# read from their files' offsets (qemu-user does not fault on a misaligned
# access, as some ARM cores do: that case only shows the values read).
# Last, the processor time of dfut-cli's whole update of FIRMWARE on a device
# that takes a real line's time (under qemu-user an upper bound of a slow
# core's work).
#
#   check_deb_programs.sh DEB IMAGE FIRMWARE WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# For wait_for, start_device, stop_device and flash_holds_image; no Wine runs
# here.
# shellcheck source=../wine/wine_session.sh
source "$here/../wine/wine_session.sh"
unset WINEPREFIX

deb=$(realpath "$1")
image=$(realpath "$2")
firmware=$(realpath "$3")
work=$(realpath -m "$4")
fixtures=$here/../image_files/fixtures

architecture=$(dpkg-deb -f "$deb" Architecture)

fail() {
  echo "FAILED ($architecture): $*" >&2
  exit 1
}

trap stop_everything EXIT
rm -rf "$work"
mkdir -p "$work/ports" "$work/bin"
dpkg-deb -x "$deb" "$work/unpacked"

# The programs, run as named in $work/bin: under qemu-user (an exec, so that
# signals reach them) unless the package is of this machine's architecture.
emulator=""
if [[ $architecture != "$(dpkg --print-architecture)" ]]; then
  emulator=/usr/bin/qemu-$(dpkg-architecture -a "$architecture" -q DEB_HOST_GNU_CPU 2>/dev/null)
  [[ -x $emulator ]] || fail "no $emulator: qemu-user runs the $architecture programs (scripts/install-deps)"
fi
for program in dfut-cli dfut-sim; do
  printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$emulator" "$work/unpacked/usr/bin/$program" >"$work/bin/$program"
  chmod +x "$work/bin/$program"
done
cli=$work/bin/dfut-cli
sim=$work/bin/dfut-sim
echo "--- $architecture: $(file -b "$work/unpacked/usr/bin/dfut-cli" | cut -d , -f 1-2)${emulator:+, under $emulator}"

# start_device links the device's pty here; dfut-cli finds it as com1.
com1_link=$work/ports/com1
export DFUT_COMPORTS=$work/ports

# Runs dfut-cli with the arguments given, its standard output and error in
# $work/$1.out and .err; fails unless it ends with status $2.
run_cli() {
  local name=$1 expected=$2
  shift 2
  local status=0
  timeout 300 "$cli" "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  ((status == expected)) || {
    cat "$work/$name.err" >&2
    fail "dfut-cli $* ended with status $status, not $expected"
  }
}

# The value of the JSON field $1 (a number or a word) in the file $2;
# nothing when it has none.
json_field() {
  sed -n "s/.*\"$1\":\"\\?\([^,\"}]*\).*/\1/p" "$2" | head -n 1
}

echo "--- a whole update, through a pty"
image_crc=$("$here/image_crc.pl" "$image")
start_device "$sim" "$work/update.summary" --flash-out "$work/flash.bin" || fail "no simulated device"
# 3,000,000 s are 3e9 ms: more than a 32-bit long holds.
run_cli update 0 --json --link-timeout 3000000 --stall-timeout 3000000 --timeout 3000000 com1
stop_device || fail "dfut-sim ended with an error"
flash_holds_image "$image" "$work/flash.bin" "$work/expected_flash.bin" || fail "the device's flash differs from the image"
padded=$(stat -c %s "$work/expected_flash.bin")
for field in "data_bytes $(stat -c %s "$image")" "bytes_sent $padded" "crc $((image_crc))" \
  "device_crc $((image_crc))" "result completed"; do
  value=$(json_field "${field% *}" "$work/update.out")
  [[ $value == "${field#* }" ]] || fail "the update's ${field% *} is '$value', not ${field#* }"
done
echo "JSON: data_bytes, bytes_sent $padded, crc and device_crc $image_crc, completed"

echo "--- --verify-only"
start_device "$sim" "$work/verify.summary" --flash-in "$fixtures/firmware.bin" || fail "no simulated device"
for fixture in firmware.hex firmware.srec firmware_arm_le.elf firmware_arm_be.elf firmware_x86_64.elf; do
  run_cli "verify-$fixture" 0 --verify-only --no-reset -i "$fixtures/$fixture" com1
  grep -qF "holds $fixtures/$fixture" "$work/verify-$fixture.err" || fail "no 'holds' for $fixture"
done
echo "the device holds each of the HEX, S-record and three ELF fixtures"
stop_device || fail "dfut-sim ended with an error"
start_device "$sim" "$work/erased.summary" || fail "no simulated device"
run_cli verify-erased 1 --verify-only com1
grep -qF "holds another image" "$work/verify-erased.err" || fail "an erased device was not told apart"
stop_device || fail "dfut-sim ended with an error"
echo "an erased device holds another image"

echo "--- a device that refuses, with exception 0x85"
start_device "$sim" "$work/refusing.summary" --refuse 1 --exception-code 133 || fail "no simulated device"
run_cli refused 3 com1
stop_device || fail "dfut-sim ended with an error"
grep -qF "refused the link probe on com1 3 times, with exception 85 " "$work/refused.err" ||
  fail "the refusal is not told with exception 85: $(tail -n 1 "$work/refused.err")"
tail -n 1 "$work/refused.err"

echo "--- counts past 32 bits are refused"
# 2^32 + 1 and 2^32 + 255: cut to 32 bits they would be 1 and 255.
run_cli boards-too-many 2 --station --boards 4294967297 com1
run_cli pad-too-large 2 --pad-byte 4294967551 com1
grep -qF -- "--boards needs a count" "$work/boards-too-many.err" || fail "--boards 4294967297 was not refused"
grep -qF -- "--pad-byte needs a byte" "$work/pad-too-large.err" || fail "--pad-byte 4294967551 was not refused"
echo "--boards 4294967297 and --pad-byte 4294967551 refused"

echo "--- a station of one slot, with --record into SQLite"
database=$work/records.sqlite
start_device "$sim" "$work/station.summary" --boards 1 || fail "no simulated device"
run_cli station 0 --station --boards 1 --record "$database" com1
stop_device || fail "dfut-sim ended with an error"
row=$(sqlite3 -separator ' ' "$database" \
  "SELECT slot, result, data_bytes, image_crc, device_crc, blocks, substr(started_at, 1, 10) FROM board_runs")
expected_row="com1 completed $(stat -c %s "$image") $((image_crc)) $((image_crc)) $((padded / 1024)) $(date -u +%F)"
[[ $row == "$expected_row" ]] || fail "the row is '$row', not '$expected_row'"
echo "row: $row"
# One second either side of the last moment a 32-bit time_t holds,
# 2038-01-19T03:14:07Z.
for bounds in "--until 2038-01-19T03:14:06Z|1" "--since 2038-01-19T03:14:08Z|0" "--until 2040-01-01|1" \
  "--since 2040-01-01|0"; do
  read -r -a period <<<"${bounds%|*}"
  run_cli records 0 --records "$database" --json "${period[@]}"
  boards=$(json_field boards "$work/records.out")
  [[ ${boards:-0} == "${bounds#*|}" ]] || fail "--records ${period[*]} counts ${boards:-no} boards, not ${bounds#*|}"
done
echo "--records: the board counted up to 2038 and 2040, none after them"

echo "--- --station --serve: the page's server from the package"
module=$(cd "$work/unpacked" && find . -path '*/dfut/dfut-page-server.so' | sed 's/^\.//')
[[ -n $module ]] || fail "the package holds no page server"
start_device "$sim" "$work/serve.summary" --boards 1 || fail "no simulated device"
"$cli" --station --serve 127.0.0.1:0 com1 2>"$work/serve.err" &
station_pid=$!
wait_for 60 grep -qs "the station's page: " "$work/serve.err" || {
  cat "$work/serve.err"
  kill "$station_pid"
  fail "the station told no page"
}
page_port=$(sed -n "s|.*the station's page: http://127.0.0.1:\([0-9]*\)/.*|\1|p" "$work/serve.err")
exec {page}<>"/dev/tcp/127.0.0.1/$page_port"
printf 'GET /status.json HTTP/1.0\r\n\r\n' >&"$page"
reply=$(timeout 10 cat <&"$page")
exec {page}>&-
kill -INT "$station_pid"
station_status=0
wait "$station_pid" || station_status=$?
stop_device || fail "dfut-sim ended with an error"
[[ $reply == "HTTP/1.1 200 OK"* && $reply == *'"slots":[{'* ]] || fail "/status.json answered: $reply"
((station_status == 130)) || fail "the station ended with status $station_status after Ctrl-C"
echo "/status.json served by $module"

echo "--- --list"
start_device "$sim" "$work/list.summary" || fail "no simulated device"
run_cli list 0 --list
pty=$(readlink "$com1_link")
stop_device || fail "dfut-sim ended with an error"
grep -Eq "^com1 +$pty +ok\$" "$work/list.out" || fail "--list does not show com1 at $pty: $(cat "$work/list.out")"
cat "$work/list.out"

echo "--- processor time of a whole update of $(basename "$firmware") ($(stat -c %s "$firmware") bytes) at the line's speed"
# The device takes the time of a 115200 baud line: dfut-cli's processor time
# is its work while the update runs as on a real line.
start_device "$sim" "$work/timed.summary" --pace --flash-out "$work/timed_flash.bin" || fail "no simulated device"
TIMEFORMAT='%3R %3U %3S'
{ time run_cli timed 0 -q -i "$firmware" com1; } 2>"$work/timed.cpu"
stop_device || fail "dfut-sim ended with an error"
flash_holds_image "$firmware" "$work/timed_flash.bin" "$work/timed_expected.bin" ||
  fail "the device's flash differs from $firmware"
read -r elapsed user system <"$work/timed.cpu"
printf 'dfut-cli %s: %s s user + %s s system in %s s, %s %% of one core%s\n' "$architecture" "$user" "$system" \
  "$elapsed" "$(awk -v u="$user" -v s="$system" -v e="$elapsed" 'BEGIN { printf "%.1f", 100 * (u + s) / e }')" \
  "${emulator:+ (under qemu-user)}"
echo "$architecture programs: passed"
