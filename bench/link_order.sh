#!/usr/bin/env bash
# Writes the link order of the static program: the functions that the main job on the example
# executes, the C and C++ runtimes' among them, in the order in which the program holds them.
# cmake/QuilletLinkOrder.cmake links the program by lld in this order, so that the code of a run
# lies together instead of being spread over the runtimes' megabyte. Run it again once a change
# moves much of a run's code: a stale list costs speed, never a wrong program.
#
#   bench/link_order.sh [path/to/quillet [output]]
#     (default: build/quillet, built when missing, and cmake/link_order.txt)
#
# Needs valgrind and nm; installs valgrind with apt-get when run as root.
set -euo pipefail
export LC_ALL=C  # sort and join must agree on the order of names

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
quillet=${1:-$root/build/quillet}
output=${2:-$root/cmake/link_order.txt}

if [[ ! -x $quillet ]]; then
  [[ $# -ge 1 ]] && { echo "link_order.sh: no program at $1" >&2; exit 1; }
  echo "== Building $quillet"
  cmake -S "$root" -B "$root/build" >/dev/null
  cmake --build "$root/build" --target quillet -j"$(nproc)"
fi
quillet=$(realpath "$quillet")
if ! command -v valgrind >/dev/null && [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
  apt-get install -y valgrind >/dev/null 2>&1 || { apt-get update >/dev/null && apt-get install -y valgrind >/dev/null; }
fi
command -v valgrind >/dev/null || { echo "link_order.sh: valgrind is missing; install it with: sudo apt-get install valgrind" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/examples/version.rev" "$root/examples/version.h.proto" "$work/"
# The generated header is there already on every build but the first, so it is made once first.
(cd "$work" && "$quillet" version.rev >/dev/null &&
  valgrind --tool=callgrind --compress-strings=no --demangle=no --callgrind-out-file="$work/profile" \
    "$quillet" version.rev INCBUILD >/dev/null 2>&1)

# The names of the functions that ran, as the linker knows them: a recursion's mark ('2) and the
# entries with no symbol (the start-up's own stubs) dropped.
sed -n "s/^fn=//p" "$work/profile" | sed "s/'[0-9]*\$//" | grep -v -e '^0x' -e '^(below main)$' |
  sort -u >"$work/ran"
# The C library picks a string function's variant by the processor at start-up, and valgrind's
# processor is not the one a build runs on: every variant of a string function that ran (such as
# __memchr_evex beside __memchr_avx2) goes in, and so does every picker, which the start-up runs.
nm --defined-only "$quillet" | awk 'NF == 3 && !seen[$3]++ { print $1, $3 }' | sort -k2,2 >"$work/symbols"
variants=$(sed -n 's/^\(__[a-z0-9]*\)_\(sse\|ssse\|avx\|evex\).*/\1/p' "$work/ran" | sort -u | paste -sd '|')
awk -v variants="^(${variants:-none})_(sse|ssse|avx|evex)" '$2 ~ variants || $2 ~ /_ifunc$/ { print $2 }' \
  "$work/symbols" >>"$work/ran"
sort -u -o "$work/ran" "$work/ran"
# Each in the place that the program gives it.
{
  echo "# The functions that the main job on the example executes, in the order of the program"
  echo "# that ran it. Written by bench/link_order.sh; read by cmake/QuilletLinkOrder.cmake."
  join -1 2 -2 1 -o 1.1,1.2 "$work/symbols" "$work/ran" | sort | cut -d' ' -f2
} >"$output"
echo "link_order.sh: $(grep -vc '^#' "$output") functions written to $output"
