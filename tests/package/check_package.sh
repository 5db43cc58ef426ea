#!/usr/bin/env bash
# What an install puts in place, checked in a scratch directory:
#
#   check_package.sh install SOURCE_DIR BUILD_DIR SCRATCH_DIR CMAKE CXX
#     `cmake --install --strip` of the build into a scratch prefix strips the program, the manual
#     names the README where that prefix put it, and the README's uninstall removes every file.
#   check_package.sh deb SOURCE_DIR BUILD_DIR SCRATCH_DIR CMAKE CXX
#     The Debian package of a distribution build, as the README makes it (with CXX), passes
#     lintian with no error, and its changelog's last entry is the package's version.
#
# A tool that is missing skips the test (exit 77), except in CI (CI set), where it fails.
set -euo pipefail

mode=$1 source_dir=$2 build_dir=$3 scratch=$4 cmake=$5 cxx=$6
. "$source_dir/tests/support/tools.sh"

rm -rf "$scratch"
mkdir -p "$scratch"

check_install() {
  need readelf zcat
  local prefix=$scratch/prefix
  "$cmake" --install "$build_dir" --prefix "$prefix" --strip >/dev/null
  ! readelf -S "$prefix/bin/quillet" | grep -qF .symtab || fail "--strip left the symbol table in bin/quillet"
  local readme=$prefix/share/doc/quillet/README.md
  [ -f "$readme" ] || fail "no $readme"
  zcat "$prefix/share/man/man1/quillet.1.gz" | grep -qxF ".ds readme $readme" ||
    fail "the installed manual does not name $readme"
  xargs rm -f <"$build_dir/install_manifest.txt"
  local left
  left=$(find "$prefix" -type f)
  [ -z "$left" ] || fail "the install manifest left out: $left"
}

check_deb() {
  need dpkg-deb lintian zcat
  local dist=$scratch/dist
  "$cmake" -S "$source_dir" -B "$dist" -DCMAKE_CXX_COMPILER="$cxx" -DQUILLET_STATIC=OFF \
    -DQUILLET_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
  "$cmake" --build "$dist" -j 3 >/dev/null  # the test's PROCESSORS
  (cd "$dist" && "$(dirname "$cmake")/cpack" -G DEB >/dev/null)
  local deb
  deb=$(echo "$dist"/quillet_*.deb)
  [ -f "$deb" ] || fail "cpack made no package"
  lintian --fail-on error "$deb" || fail "lintian found errors in $deb"
  local version entry
  version=$(dpkg-deb -f "$deb" Version)
  entry=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/quillet/changelog.gz | zcat | head -n 1)
  [[ $entry == "quillet ($version) "* ]] || fail "doc/changelog begins with \"$entry\", not with version $version"
}

case $mode in
  install) check_install ;;
  deb) check_deb ;;
  *) fail "unknown mode $mode" ;;
esac
echo "PASS: $mode"
