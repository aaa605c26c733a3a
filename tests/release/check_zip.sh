#!/usr/bin/env bash
# The Windows zip as a user gets it: unpacked, it holds dfut.exe,
# dfut-cli.exe, README.txt and LICENSE.txt; both programs carry a version
# resource that names the version and IMAGE's size and CRC; under Wine, in
# the unpacked folder and with no DLL beside it, dfut-cli.exe says the same
# with --version and completes an update against the simulated device, whose
# flash then holds IMAGE. Leaves the unpacked folder in WORK_DIR/unpacked.
#
#   check_zip.sh ZIP IMAGE DFUT_SIM WORK_DIR WINE_PREFIX
set -euo pipefail
# shellcheck source=../wine/wine_session.sh
source "$(dirname "$0")/../wine/wine_session.sh"

zip=$(realpath "$1")
image=$2
sim_program=$3
work=$4
prefix=$5

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

trap stop_everything EXIT
rm -rf "$work"
mkdir -p "$work/unpacked"

name=$(basename "$zip" .zip)
version=${name#dfut-}
version=${version%-win64}
image_size=$(stat -c %s "$image")
image_crc=$("$(dirname "$0")/image_crc.pl" "$image")
image_facts="$image_size bytes, CRC $image_crc"

echo "--- contents"
unzip -q "$zip" -d "$work/unpacked"
folder=$work/unpacked/$name
contents=$(cd "$work/unpacked" && find . -type f | sort | paste -s -d ' ')
expected_contents="./$name/LICENSE.txt ./$name/README.txt ./$name/dfut-cli.exe ./$name/dfut.exe"
[[ $contents == "$expected_contents" ]] || fail "the zip holds $contents, not $expected_contents"
grep -q "MIT License" "$folder/LICENSE.txt" || fail "LICENSE.txt is not the MIT licence"
grep -q $'\r$' "$folder/README.txt" || fail "README.txt lacks Windows line ends"
grep -qF "$image_facts" "$folder/README.txt" || fail "README.txt does not name the image: $image_facts"
echo "$contents"

echo "--- version resources"
for program in dfut dfut-cli; do
  resources=$work/$program.rc
  x86_64-w64-mingw32-windres -i "$folder/$program.exe" -O rc -o "$resources"
  grep -q "VERSIONINFO" "$resources" || fail "$program.exe has no version resource"
  for value in "\"FileVersion\", \"$version\"" "\"ProductVersion\", \"$version\"" \
    "\"ProductName\", \"Device Firmware Update Tool\"" "\"OriginalFilename\", \"$program.exe\""; do
    grep -qF "VALUE $value" "$resources" || fail "$program.exe's version resource lacks $value"
  done
  comment=$(sed -n 's/^ *VALUE "Comments", //p' "$resources")
  [[ $comment == *"$image_facts"* ]] || fail "$program.exe's version resource does not name the image: $image_facts"
  echo "$program.exe: $comment"
done

echo "--- dfut-cli.exe under Wine"
mkdir -p "$(dirname "$prefix")"
use_prefix "$prefix" || fail "no Wine prefix"
flash=$work/device_flash.bin
start_device "$sim_program" "$work/device_summary.txt" --flash-out "$flash" || fail "no simulated device"
start_wine_session || fail "no Wine session"

# Without the console's carriage returns.
"$wine_loader" "$folder/dfut-cli.exe" --version 2>&1 | tr -d "\r" >"$work/version.txt" || fail "dfut-cli.exe --version failed"
cat "$work/version.txt"
grep -qx "dfut-cli $version" "$work/version.txt" || fail "dfut-cli.exe --version does not say $version"
grep -qF "carried image: $image_facts" "$work/version.txt" || fail "dfut-cli.exe --version does not name the image"

status=0
timeout 300 "$wine_loader" "$folder/dfut-cli.exe" -q com1 2>"$work/dfut-cli.stderr" || status=$?
cat "$work/dfut-cli.stderr"
((status == 0)) || fail "dfut-cli.exe ended with status $status"
stop_wine_session
stop_device || fail "dfut-sim ended with an error"
expected=$work/expected_flash.bin
flash_holds_image "$image" "$flash" "$expected" || fail "the device's flash differs from the image"
echo "Windows zip: passed"
