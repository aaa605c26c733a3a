#!/usr/bin/env bash
# A Debian package's lintian and control fields, for any architecture:
# lintian finds no error (its warnings and notes are shown), the section is
# electronics, Depends names the shared libraries the programs use as worked
# out for the package's architecture (X and ALSA stay shared, FLTK is linked
# in) and the description tells about the dialout group. lintian's words go
# to WORK_DIR/lintian.txt.
#
#   check_deb_control.sh DEB WORK_DIR
set -euo pipefail

deb=$1
work=$2

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

mkdir -p "$work"
echo "--- lintian: $(basename "$deb")"
lintian_status=0
lintian --fail-on error --display-info "$deb" >"$work/lintian.txt" 2>&1 || lintian_status=$?
grep -v "running with root privileges" "$work/lintian.txt" || echo "(no tags)"
((lintian_status == 0)) || fail "lintian reports errors (status $lintian_status)"

echo "--- control fields"
section=$(dpkg-deb -f "$deb" Section)
[[ $section == electronics ]] || fail "section is '$section', not electronics"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The packages' names, one a line, without their versions.
depended=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")
for library in libc6 libstdc++6 libx11-6 libasound2 libsqlite3-0; do
  grep -qx "$library" <<<"$depended" || fail "Depends lacks $library"
done
[[ $depends != *fltk* ]] || fail "Depends names FLTK, which the programs link statically"
description=$(dpkg-deb -f "$deb" Description)
[[ $description == *"usermod -aG dialout"* ]] || fail "the description does not tell about the dialout group"
