#!/usr/bin/env bash
# Builds one of the client projects of examples/ as a user would, in a scratch directory, three
# times: the first build stamps the header and the program prints the stamped version; a second
# build that raises nothing must compile nothing; a build that raises BUILD changes the version.
# The CMake builds stamp a resource script from the same raise as well.
#
#   build_client.sh KIND QUILLET SOURCE_DIR BUILD_DIR SCRATCH_DIR CMAKE
#
# KIND: make, cmake-package (Quillet installed into a scratch prefix first), cmake-subdirectory
# (Quillet added with add_subdirectory), meson, or cmake-windows (BUILD_DIR is a Windows build of
# Quillet, installed into a scratch prefix; the project is cross-built for Windows with the shipped
# MinGW toolchain, and its stamping and program run under Wine). A tool that is missing skips the
# test (exit 77), except in CI (CI set), where it fails.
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
# How the built program is started: by the host, or under Wine.
launch=()

case $kind in
  make)
    need make cc
    project=$scratch/make
    cp -R "$source_dir/examples/make" "$project"
    program=$project/app
    build() { make -C "$project" QUILLET="$quillet" "$@"; }
    raise() { build RAISE=INCBUILD; }
    ;;
  cmake-package | cmake-subdirectory | cmake-windows)
    project=$scratch/cmake
    cp -R "$source_dir/examples/cmake" "$project"
    program=$project/build/app
    if [ "$kind" = cmake-subdirectory ]; then
      where=(-DQUILLET_SOURCE_DIR="$source_dir")
    else
      "$cmake" --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
      # Where the README says the documents go, on every system.
      [ -f "$scratch/prefix/share/doc/quillet/README.md" ] || fail "the README is not in share/doc/quillet"
      where=(-DCMAKE_PREFIX_PATH="$scratch/prefix")
    fi
    if [ "$kind" = cmake-windows ]; then
      need x86_64-w64-mingw32-gcc-posix
      where+=(-DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchains/mingw-w64-x86_64.cmake")
      program=$project/build/app.exe
      # Wine keeps its prefix in the build directory, and leaves the home directory alone.
      export HOME=$scratch/home WINEDEBUG=-all
      mkdir -p "$HOME"
    else
      need cc
    fi
    "$cmake" -S "$project" -B "$project/build" "${generator[@]}" "${where[@]}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    if [ "$kind" = cmake-windows ]; then
      wine=$(sed -n 's/^QUILLET_WINE:FILEPATH=//p' "$project/build/CMakeCache.txt")
      [ -x "$wine" ] || lack wine64
      launch=(env WINEPREFIX="$project/build/wine-prefix" "$wine")
    fi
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

# What the program printed, its line ends cut to the newline (Windows prints CR LF).
printed() { "${launch[@]}" "$program" | tr -d '\r'; }

# The resource script of the CMake builds, which holds the same counters as the header.
resource_holds() {
  case $kind in
    cmake*) grep -qx "FILEVERSION    1,0,$1,0" "$project/build/version.rc" || fail "version.rc does not hold build $1" ;;
  esac
}

build
if [ "$kind" = cmake-windows ]; then
  # The stamping ran under Wine in a prefix of the build directory's, not in ~/.wine.
  [ -d "$project/build/wine-prefix" ] || fail "Wine made no prefix in the build directory"
  [ ! -e "$HOME/.wine" ] || fail "Wine made its prefix in the home directory"
fi
[ "$(printed)" = "$(expected 7)" ] || fail "the first build printed \"$(printed)\""
resource_holds 7
object=$(find "$project" \( -name main.o -o -name '*main.c.o' -o -name '*main.c.obj' \) -print -quit)
stamp=$(stat -c %y "$object")

build
[ "$(printed)" = "$(expected 7)" ] || fail "a build without a raise printed \"$(printed)\""
[ "$(stat -c %y "$object")" = "$stamp" ] || fail "a build without a raise compiled main.c again"
grep -qx BUILD=7 "$scratch/client/version.rev" || fail "a build without a raise changed the revision file"
case $kind in
  cmake-*) grep -qx '#define CLIENT_CONFIG  "cmake"' "$project/build/version.h" || fail "DEFINES did not reach the header" ;;
esac

raise
[ "$(printed)" = "$(expected 8)" ] || fail "a build with the raise printed \"$(printed)\""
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
