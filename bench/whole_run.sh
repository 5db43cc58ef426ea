#!/usr/bin/env bash
# Times whole runs of quillet in a scratch directory and sets them beside the tools a build would
# otherwise use: envsubst for a small header, cat for a large file. Also counts the instructions
# of a typical run, the peak memory of a large one, and what lookups cost over a long revision
# file.
#
#   bench/whole_run.sh [path/to/quillet]     (default: build/quillet, built when missing)
#
# Needs hyperfine, valgrind, envsubst and GNU time; installs them with apt-get when run as root.
# strace, when present, tells how much of a run the flushes to the disk take.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [[ $# -ge 1 ]]; then
  quillet=$(realpath "$1")
  [[ -x $quillet ]] || { echo "whole_run.sh: no program at $1" >&2; exit 1; }
else
  quillet=$root/build/quillet
  if [[ ! -x $quillet ]]; then
    echo "== Building $quillet"
    cmake -S "$root" -B "$root/build" >/dev/null
    cmake --build "$root/build" --target quillet -j"$(nproc)"
  fi
fi
q=$(printf %q "$quillet")  # as hyperfine's shell is to read it

# need COMMAND PACKAGE: installs PACKAGE when COMMAND is missing, or says how to.
need() {
  command -v "$1" >/dev/null 2>&1 && return 0
  if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null 2>&1; then
    echo "== Installing $2"
    apt-get install -y "$2" >/dev/null 2>&1 ||
      { apt-get update >/dev/null && apt-get install -y "$2" >/dev/null; } || true
  fi
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "whole_run.sh: $1 is missing; install it with: sudo apt-get install $2" >&2
  exit 1
}
need hyperfine hyperfine
need valgrind valgrind
need envsubst gettext-base
need /usr/bin/time time

scratch=$(mktemp -d /tmp/quillet-bench.XXXXXX)
memory_dir=""
trap 'rm -rf "$scratch" ${memory_dir:+"$memory_dir"}' EXIT
cd "$scratch"

# mean_of / median_of CSV NAME: a time in seconds of the command named NAME in hyperfine's CSV
# export.
mean_of() { awk -F, -v name="$2" '$1 == name { print $2 }' "$1"; }
median_of() { awk -F, -v name="$2" '$1 == name { print $4 }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.3f ms", s * 1000 }'; }

# fsync_seconds DIR ARGS...: the time that quillet's fsync calls take in DIR, the mean of 5 runs.
# The flushes make a replacement survive a crash; their cost is the disk's more than the
# program's.
fsync_seconds() {
  local dir=$1
  shift
  command -v strace >/dev/null 2>&1 || { echo 0; return; }
  for _ in 1 2 3 4 5; do
    (cd "$dir" && strace -f -T -e trace=fsync,fdatasync "$quillet" "$@" 2>&1 >/dev/null)
  done | awk -F'<' '/fsync/ { sub(/>.*/, "", $NF); total += $NF } END { printf "%.6f", total / 5 }'
}

# ---------------------------------------------------------------------------------------------
# (a) A typical run: the revision file of a small project, a 40-line header and INCBUILD.

# make_typical DIR: the revision file and the prototype, and the same prototype for envsubst.
# Plain ${NAME} placeholders, so that envsubst expands the very same text.
make_typical() {
  cat >"$1/version.rev" <<'EOF'
VERSION=1
REVISION=4
BUILD=77
PROTO=version.h.proto
TARGET=version.h
EOF
  cat >"$1/version.h.proto" <<'EOF'
/*
 * version.h: generated from version.h.proto on every build.
 * Edit the prototype, not this file.
 */
#ifndef APP_VERSION_H
#define APP_VERSION_H

/* The three counters, raised by the build. */
#define APP_VERSION        ${VERSION}
#define APP_REVISION       ${REVISION}
#define APP_BUILD          ${BUILD}

/* The counters as texts. */
#define APP_VERSION_STR    "${FULLVER}"
#define APP_VERREV_STR     "${VERREV}"
#define APP_FULLVERREV_STR "${FULLVERREV}"
#define APP_BUILD_STR      "${VERREVBUILD}"

/* When this build was made. */
#define APP_DATE           "${DATE}"
#define APP_TIME           "${TIME}"
#define APP_DAY            ${DAY}
#define APP_MONTH          ${MONTH}
#define APP_YEAR           ${YEAR}

#define APP_NAME           "Example"
#define APP_BANNER         APP_NAME " " APP_VERSION_STR " (" APP_DATE ")"

#ifdef __cplusplus
extern "C" {
#endif

struct app_version {
  int version;
  int revision;
  int build;
};

#ifdef __cplusplus
}
#endif

#endif /* APP_VERSION_H */
EOF
  cp "$1/version.h.proto" "$1/version.env.proto"
}

# time_typical DIR CSV: quillet against envsubst in DIR. envsubst finds in its environment what
# quillet's keywords hold; only there, as GNU time reads TIME as its format.
time_typical() {
  (cd "$1" &&
    env VERSION=1 REVISION=4 BUILD=78 FULLVER=1.4.78 VERREV=1.4 FULLVERREV=1.4.78 \
      VERREVBUILD=1.4.78 DATE=05.03.2024 TIME=09:07:03 DAY=5 MONTH=3 YEAR=2024 \
      hyperfine --style basic --warmup 20 --min-runs 200 --export-csv "$2" \
      -n quillet "$q version.rev INCBUILD" \
      -n envsubst "envsubst <version.env.proto >version.env.h")
}

mkdir typical
make_typical typical
echo "== (a) typical run: 40-line header, 12 placeholders, INCBUILD"
time_typical typical "$scratch/typical.csv"
q_typical=$(mean_of typical.csv quillet)
e_typical=$(mean_of typical.csv envsubst)
qm_typical=$(median_of typical.csv quillet)
em_typical=$(median_of typical.csv envsubst)
f_typical=$(fsync_seconds typical version.rev INCBUILD)

# The same on a tmpfs, where a flush costs nothing: what the program costs apart from the disk.
q_tmpfs=""
if [[ $(stat -f -c %T /dev/shm 2>/dev/null) == tmpfs ]]; then
  memory_dir=$(mktemp -d /dev/shm/quillet-bench.XXXXXX)
  make_typical "$memory_dir"
  echo
  echo "== (a) the same on a tmpfs"
  time_typical "$memory_dir" "$scratch/tmpfs.csv"
  q_tmpfs=$(mean_of tmpfs.csv quillet)
  e_tmpfs=$(mean_of tmpfs.csv envsubst)
fi

# Instructions in user space, the program's start-up included.
mkdir counted
make_typical counted
instructions=$(cd counted && valgrind --tool=callgrind --callgrind-out-file=/dev/null \
  "$quillet" version.rev INCBUILD 2>&1 >/dev/null | sed -n 's/.*Collected : *\([0-9]*\).*/\1/p')

# ---------------------------------------------------------------------------------------------
# (b) A 20 MB prototype of 100-byte lines, each holding one placeholder.
mkdir large
cat >large/large.rev <<'EOF'
VERSION=1
REVISION=4
BUILD=77
PROTO=large.proto
TARGET=large.h
EOF
awk 'BEGIN {
  pad = sprintf("%59s", ""); gsub(/ /, "x", pad)
  for (i = 0; i < 209715; i++) printf "#define FIELD_%06d \"${FULLVER}\" /* %s */\n", i, pad
}' >large/large.proto
size=$(stat -c %s large/large.proto)

echo
echo "== (b) $((size / 1000000)) MB prototype, a placeholder every 100 bytes"
(cd large && hyperfine --style basic --warmup 3 --min-runs 20 --export-csv ../large.csv \
  -n quillet "$q large.rev" \
  -n cat "cat large.proto >cat.out" \
  -n "cat+fsync" "cat large.proto >cat.out && sync cat.out")
q_large=$(mean_of large.csv quillet)
c_large=$(mean_of large.csv cat)
cs_large=$(mean_of large.csv "cat+fsync")
qm_large=$(median_of large.csv quillet)
cm_large=$(median_of large.csv cat)
f_large=$(fsync_seconds large large.rev)
rss_kb=$(cd large && /usr/bin/time -v "$quillet" large.rev 2>&1 >/dev/null |
  sed -n 's/.*Maximum resident set size (kbytes): *\([0-9]*\).*/\1/p')

# ---------------------------------------------------------------------------------------------
# (c) The same 100,000 placeholders over 10 and over 10,000 keywords of the revision file. The
# names are spread over the whole list, in no simple order.
mkdir lookup
for count in 10 10000; do
  awk -v count="$count" -v base="lookup/k$count" 'BEGIN {
    rev = base ".rev"
    printf "VERSION=1\nREVISION=4\nBUILD=77\nPROTO=k%d.proto\nTARGET=k%d.h\n", count, count > rev
    for (i = 0; i < count; i++) printf "KEY%05d=value%d\n", i, i > rev
    for (i = 0; i < 100000; i++) printf "${KEY%05d} ", (i * 7919) % count > (base ".proto")
  }'
done

echo
echo "== (c) 100,000 placeholders over 10 and over 10,000 keywords"
(cd lookup && hyperfine --style basic --warmup 3 --min-runs 30 --export-csv ../lookup.csv \
  -n "10 keywords" "$q k10.rev" \
  -n "10000 keywords" "$q k10000.rev")
k10=$(mean_of lookup.csv "10 keywords")
k10000=$(mean_of lookup.csv "10000 keywords")
km10=$(median_of lookup.csv "10 keywords")
km10000=$(median_of lookup.csv "10000 keywords")

# ---------------------------------------------------------------------------------------------
echo
echo "== Summary (ratios of means; of medians in brackets)"
command -v strace >/dev/null 2>&1 || echo "(strace is missing: the fsync times read 0)"
echo "typical run, instructions:       $instructions (goal: at most 300000)"
echo "typical run, quillet / envsubst: $(ratio "$q_typical" "$e_typical")" \
  "[$(ratio "$qm_typical" "$em_typical")] ($(ms "$q_typical") vs $(ms "$e_typical"); goal: at most 1)"
echo "  of which fsync:                $(ms "$f_typical")"
if [[ -n $q_tmpfs ]]; then
  echo "  on a tmpfs:                    $(ratio "$q_tmpfs" "$e_tmpfs")" \
    "($(ms "$q_tmpfs") vs $(ms "$e_tmpfs"))"
fi
echo "20 MB run, cat / quillet speed:  $(ratio "$q_large" "$c_large")" \
  "[$(ratio "$qm_large" "$cm_large")] ($(ms "$q_large") vs $(ms "$c_large"); goal: at most 2)"
echo "  of which fsync:                $(ms "$f_large")"
echo "  against cat with fsync:        $(ratio "$q_large" "$cs_large") ($(ms "$cs_large"))"
echo "20 MB run, peak memory:          $rss_kb kB," \
  "$(ratio "$((rss_kb * 1024))" "$size") x the prototype (goal: about 2 at most)"
echo "10,000 / 10 keywords:            $(ratio "$k10000" "$k10")" \
  "[$(ratio "$km10000" "$km10")] ($(ms "$k10000") vs $(ms "$k10"); goal: at most 2)"
