#!/usr/bin/env bash
# Builds one of the client projects of examples/ as a user would, in a scratch directory, three
# times: the first build stamps the header and the program prints the stamped version; a second
# build that raises nothing must compile nothing; a build that raises BUILD changes the version.
# The CMake builds stamp a resource script from the same raise as well.
#
#   build_client.sh KIND QUILLET SOURCE_DIR BUILD_DIR SCRATCH_DIR CMAKE
#
# KIND: make, cmake-package (Quillet installed into a scratch prefix first), cmake-subdirectory
# (Quillet added with add_subdirectory) or meson. A tool that is missing skips the test (exit 77),
# except in CI (CI set), where it fails.
set -euo pipefail

kind=$1 quillet=$2 source_dir=$3 build_dir=$4 scratch=$5 cmake=$6

. "$source_dir/tests/support/tools.sh"

# A fixed date, so that the header changes only when a counter does.
export SOURCE_DATE_EPOCH=1700000000
expected() { echo "client 1.0.$1 (14.11.2023)"; }

rm -rf "$scratch"
mkdir -p "$scratch"
cp -R "$source_dir/examples/client" "$scratch/client"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

case $kind in
  make)
    need make cc
    project=$scratch/make
    cp -R "$source_dir/examples/make" "$project"
    program=$project/app
    build() { make -C "$project" QUILLET="$quillet" "$@"; }
    raise() { build RAISE=INCBUILD; }
    ;;
  cmake-package | cmake-subdirectory)
    need cc
    project=$scratch/cmake
    cp -R "$source_dir/examples/cmake" "$project"
    if [ "$kind" = cmake-package ]; then
      "$cmake" --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
      where=(-DCMAKE_PREFIX_PATH="$scratch/prefix")
    else
      where=(-DQUILLET_SOURCE_DIR="$source_dir")
    fi
    "$cmake" -S "$project" -B "$project/build" "${generator[@]}" "${where[@]}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    program=$project/build/app
    build() { "$cmake" --build "$project/build"; }
    raise() { "$cmake" -S "$project" -B "$project/build" -DAPP_RAISE=BUILD >/dev/null && build; }
    ;;
  meson)
    need meson ninja cc
    project=$scratch/meson
    cp -R "$source_dir/examples/meson" "$project"
    # The program is found on the PATH, by the setup and by every later reconfiguration.
    PATH=$(dirname "$quillet"):$PATH
    meson setup "$project/build" "$project"
    program=$project/build/app
    build() { ninja -C "$project/build"; }
    raise() { meson configure "$project/build" -Draise=build && build; }
    ;;
  *) fail "unknown kind $kind" ;;
esac

# The resource script of the CMake builds, which holds the same counters as the header.
resource_holds() {
  case $kind in
    cmake-*) grep -qx "FILEVERSION    1,0,$1,0" "$project/build/version.rc" || fail "version.rc does not hold build $1" ;;
  esac
}

build
[ "$("$program")" = "$(expected 7)" ] || fail "the first build printed \"$("$program")\""
resource_holds 7
object=$(find "$project" \( -name main.o -o -name '*main.c.o' \) -print -quit)
stamp=$(stat -c %y "$object")

build
[ "$("$program")" = "$(expected 7)" ] || fail "a build without a raise printed \"$("$program")\""
[ "$(stat -c %y "$object")" = "$stamp" ] || fail "a build without a raise compiled main.c again"
grep -qx BUILD=7 "$scratch/client/version.rev" || fail "a build without a raise changed the revision file"
case $kind in
  cmake-*) grep -qx '#define CLIENT_CONFIG  "cmake"' "$project/build/version.h" || fail "DEFINES did not reach the header" ;;
esac

raise
[ "$("$program")" = "$(expected 8)" ] || fail "a build with the raise printed \"$("$program")\""
resource_holds 8

if [ "$kind" = cmake-subdirectory ]; then
  # A part keeps its hands off the project's build type, tests and target names.
  grep -qx 'CMAKE_BUILD_TYPE:STRING=' "$project/build/CMakeCache.txt" || fail "Quillet set the build type"
  # Without a build type, Quillet's own sources are optimised all the same, and the project's not.
  commands=$project/build/compile_commands.json
  grep '"command"' "$commands" | grep 'main\.cpp' | grep -q -- ' -O' || fail "Quillet was built unoptimised"
  ! grep '"command"' "$commands" | grep 'main\.c"' | grep -q -- ' -O' || fail "Quillet optimised the project's own sources"
  ! "$cmake" --build "$project/build" --target help | grep -Eq '(^|[ /])(example|quillet_example|quillet_unit_tests)([: ]|$)' ||
    fail "Quillet added its own targets to the project"
fi
echo "PASS: $kind"
