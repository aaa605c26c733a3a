#!/usr/bin/env bash
# scripts/release end to end, with a 2,500-byte image of its own: a missing
# or empty image is refused before anything is built; the image given is made
# into every package (the .deb of this machine's architecture, of arm64 and
# of armhf, the zip) and their SHA256SUMS, and the release names the version
# and the image's size and CRC, as does the unpacked .deb's dfut-cli
# --version; then the packages are checked as users get them (check_deb.sh,
# check_zip.sh), each .deb's programs as they run on its architecture, the
# ARM ones under qemu-user, all at once (check_deb_programs.sh), and the ARM
# packages hold what this machine's does, with lintian and control fields
# checked alike (check_deb_control.sh). The release builds are
# scripts/release's own.
#
#   test_release.sh WORK_DIR WINE_PREFIX
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
work=$(realpath -m "$1")
prefix=$(realpath -m "$2")

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

lap_started=$SECONDS
lap() {
  printf -- '--- %s: %d s\n' "$1" $((SECONDS - lap_started))
  lap_started=$SECONDS
}

rm -rf "$work"
mkdir -p "$work"
version=$(sed -n 's/^project(dfut VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[[ -n $version ]] || fail "no project version in CMakeLists.txt"

echo "--- refusals"
: >"$work/empty.bin"
refusals=(
  "$work/missing.bin|no firmware image at"
  "$work/empty.bin|is empty"
)
for refusal in "${refusals[@]}"; do
  file=${refusal%%|*}
  message=${refusal#*|}
  status=0
  "$source_dir/scripts/release" --firmware "$file" --out "$work/refused" >"$work/refused.out" 2>"$work/refused.err" ||
    status=$?
  ((status == 2)) || fail "scripts/release --firmware $file ended with $status, not 2"
  grep -qF "$message" "$work/refused.err" || fail "scripts/release --firmware $file did not say \"$message\""
  # Nothing built and nothing made: cmake was never run.
  [[ ! -s $work/refused.out && ! -e $work/refused ]] || fail "scripts/release --firmware $file went on"
  cat "$work/refused.err"
done

image=$work/image-2500.bin
tail -c 2500 "$source_dir/resources/firmware.bin" >"$image"
image_crc=$("$here/image_crc.pl" "$image")
dist=$work/dist
"$source_dir/scripts/release" --firmware "$image" --out "$dist" >"$work/release.log" 2>&1 || {
  tail -n 30 "$work/release.log" >&2
  fail "scripts/release --firmware $image"
}
lap "scripts/release with a 2500-byte image"
sed -n '/^dfut /,$p' "$work/release.log"
grep -qx "dfut $version" "$work/release.log" || fail "the release does not name version $version"
grep -qF "2500 bytes, CRC $image_crc" "$work/release.log" || fail "the release does not name the image: 2500 bytes, CRC $image_crc"

deb=dfut_${version}_$(dpkg --print-architecture).deb
cross_architectures=(arm64 armhf)
cross_debs=()
for architecture in "${cross_architectures[@]}"; do
  cross_debs+=("dfut_${version}_$architecture.deb")
done
zip=dfut-$version-win64.zip
sums=$(cut -d ' ' -f 3 "$dist/SHA256SUMS" | sort | paste -s -d ' ')
[[ $sums == "$(printf '%s\n' "$deb" "${cross_debs[@]}" "$zip" | sort | paste -s -d ' ')" ]] ||
  fail "SHA256SUMS lists $sums"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the packages"

unpacked=$work/deb
dpkg-deb -x "$dist/$deb" "$unpacked"
"$unpacked/usr/bin/dfut-cli" --version >"$work/version.txt"
cat "$work/version.txt"
grep -qx "dfut-cli $version" "$work/version.txt" || fail "the .deb's dfut-cli --version does not say $version"
grep -qF "carried image: 2500 bytes, CRC $image_crc" "$work/version.txt" ||
  fail "the .deb's dfut-cli does not carry the image: 2500 bytes, CRC $image_crc"
[[ "$("$unpacked/usr/bin/dfut-sim" --version)" == "dfut-sim $version" ]] || fail "dfut-sim --version does not say $version"

# Each package's programs are checked in the background, all three at once
# and beside the other checks: most of their time is waiting on a pty that
# takes a real line's time.
multiarch_folder() {
  dpkg-architecture -a "$1" -q DEB_HOST_MULTIARCH 2>/dev/null
}
# The package's files, one a line, the multiarch folder named ARCH.
package_files() {
  dpkg-deb -c "$1" | awk '{ print $6 }' | sed "s|/$2/|/ARCH/|" | sort
}
native_files=$(package_files "$dist/$deb" "$(multiarch_folder "$(dpkg --print-architecture)")")
check_cross_package() {
  local architecture=$1 package=$2
  local files
  files=$(package_files "$dist/$package" "$(multiarch_folder "$architecture")")
  [[ $files == "$native_files" ]] || {
    diff <(echo "$native_files") <(echo "$files") >&2 || true
    fail "$package does not hold what $deb holds"
  }
  echo "--- $package holds what $deb holds"
  "$here/check_deb_control.sh" "$dist/$package" "$work/$architecture-check"
  "$here/check_deb_programs.sh" "$dist/$package" "$image" "$source_dir/resources/firmware.bin" \
    "$work/$architecture-check/programs"
}
cross_pids=()
for index in "${!cross_architectures[@]}"; do
  architecture=${cross_architectures[index]}
  check_cross_package "$architecture" "${cross_debs[index]}" >"$work/$architecture-check.log" 2>&1 &
  cross_pids+=($!)
done
"$here/check_deb_programs.sh" "$dist/$deb" "$image" "$source_dir/resources/firmware.bin" \
  "$work/programs-check" >"$work/programs-check.log" 2>&1 &
native_programs_pid=$!

"$here/check_deb.sh" "$dist/$deb" "$image" "$work/deb-check"
lap "Debian package"
"$here/check_zip.sh" "$dist/$zip" "$image" "$unpacked/usr/bin/dfut-sim" "$work/zip-check" "$prefix"
lap "Windows zip"

# Each package's programs, checked in the background meanwhile.
programs_failed=no
for pid in "$native_programs_pid" "${cross_pids[@]}"; do
  wait "$pid" || programs_failed=yes
done
for log in programs-check "${cross_architectures[@]/%/-check}"; do
  cat "$work/$log.log"
done
[[ $programs_failed == no ]] || fail "a package's programs failed their checks"
lap "each package's programs, after the others"
