#!/usr/bin/env bash
# Times whole runs of quillet and sets each beside its floor and its peers in the same race. The
# floors are small C programs here: bench/durable_floor.c, the system calls of a raising run and
# nothing else (with keywords, also the least ${NAME} expander), bench/promises_floor.c, a typical
# raising run in the fewest calls that keep every promise of the files, and bench/hello.c, a
# static hello. The peers are envsubst for a small header, cat for large files, an ordinary
# prototype for the odd input shapes, git for the git keywords. Prints every measure with its
# ratios and the goals they are held to. Every race runs its commands in turns, in an order
# shuffled every turn (bench/alternate.c).
#
#   bench/whole_run.sh [--quick] [path/to/quillet]   (default: build/quillet, built when missing)
#
# --quick shrinks every size and run count so that the whole script takes well under a minute:
# for checking the script, not for figures. The sizes can also be set one by one:
#   LARGE_MIB (20), HUGE_MIB (1024), REV_LINES (1000000), VALUE_MB (100), SHAPE_MIB (20),
#   NAME_PLACEHOLDERS (100000), DEFINES (100000), GIT_COMMITS (10000)
# ext4 measures run in a scratch directory under /work when it exists (else under /tmp), tmpfs
# ones under /dev/shm; BENCH_DIR overrides the first.
#
# Every program is started without a shell, through bench/launch.c, a tiny static launcher that
# sets up the standard input and output; its own cost, measured in the same run, is taken off
# before ratios are formed. The launcher and the floors are built here with cc -static.
#
# Needs valgrind, strace, envsubst (gettext-base), GNU time, git and a C compiler; installs the
# first five with apt-get when run as root.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

quick=false
if [[ ${1:-} == --quick ]]; then
  quick=true
  shift
fi
if $quick; then
  : "${LARGE_MIB:=2}" "${HUGE_MIB:=32}" "${REV_LINES:=50000}" "${VALUE_MB:=5}" "${SHAPE_MIB:=2}"
  : "${NAME_PLACEHOLDERS:=10000}" "${DEFINES:=10000}" "${GIT_COMMITS:=1000}"
  typical_runs=20 typical_warmup=3 large_turns=3 large_warmup=1 git_turns=3
else
  : "${LARGE_MIB:=20}" "${HUGE_MIB:=1024}" "${REV_LINES:=1000000}" "${VALUE_MB:=100}" "${SHAPE_MIB:=20}"
  : "${NAME_PLACEHOLDERS:=100000}" "${DEFINES:=100000}" "${GIT_COMMITS:=10000}"
  typical_runs=1000 typical_warmup=20 large_turns=30 large_warmup=3 git_turns=30
fi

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
need valgrind valgrind
need strace strace
need git git
need envsubst gettext-base
need /usr/bin/time time
need cc gcc

disk_base=${BENCH_DIR:-$([[ -d /work && -w /work ]] && echo /work || echo /tmp)}
disk=$(mktemp -d "$disk_base/quillet-bench.XXXXXX")
memory=""
[[ $(stat -f -c %T /dev/shm 2>/dev/null) == tmpfs ]] && memory=$(mktemp -d /dev/shm/quillet-bench.XXXXXX)
trap 'rm -rf "$disk" ${memory:+"$memory"}' EXIT

# Every program raced here runs from a file written alike, by cp, beside the others: the floors,
# quillet, and its peers too. How a program's pages came into the page cache sways a run of a
# small header by up to a fifth, the same program against itself: read back from the disk or
# copied, or just written by the linker, which is slower to start from than a copy of what it
# wrote. Git goes into a directory put first on the PATH, so that quillet starts the copy that
# the git rows race against.
mkdir "$disk/bin"
for program in launch durable_floor promises_floor hello alternate; do
  cc -O2 -static -o "$disk/$program.linked" "$root/bench/$program.c" -lm
  cp "$disk/$program.linked" "$disk/bin/$program"
  rm "$disk/$program.linked"
done
cp "$quillet" "$disk/bin/quillet"
for program in envsubst cat git; do cp "$(command -v "$program")" "$disk/bin/"; done
launch=$disk/bin/launch floor=$disk/bin/durable_floor promises=$disk/bin/promises_floor
hello=$disk/bin/hello alternator=$disk/bin/alternate
quillet=$disk/bin/quillet envsubst=$disk/bin/envsubst cat=$disk/bin/cat git=$disk/bin/git

# The keywords of a run, for envsubst, which finds in its environment what quillet's list holds.
keywords=(VERSION=1 REVISION=4 BUILD=78 FULLVER=1.4.78 VERREV=1.4 FULLVERREV=1.4.78
  VERREVBUILD=1.4.78 DATE=05.03.2024 DAY=5 MONTH=3 YEAR=2024)
export "${keywords[@]}"

# --- Helpers -----------------------------------------------------------------------------------

results=()  # the summary lines, printed at the end
note() { results+=("$(printf '%-58s %s' "$1" "$2")"); }

# timed CSV NAME: the median time in seconds of the command named NAME in hyperfine's CSV export.
timed() { awk -F, -v name="$2" '$1 == name { print $4 }' "$1"; }
# net A L: A with the launcher's time L taken off.
net() { awk -v a="$1" -v l="$2" 'BEGIN { printf "%.9f", a - l }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.2f ms", s * 1000 }'; }
# cpu_time CSV NAME: its mean user and system time, which others' load on the machine sways less.
cpu_time() { awk -F, -v name="$2" '$1 == name { printf "%.9f", $5 + $6 }' "$1"; }
# cpu_ratio CSV A B: the CPU times of A and B as a ratio, the launcher's taken off both.
cpu_ratio() {
  local l
  l=$(cpu_time "$1" launcher)
  ratio "$(net "$(cpu_time "$1" "$2")" "$l")" "$(net "$(cpu_time "$1" "$3")" "$l")"
}

# in_turns DIR CSV RUNS WARMUP -- NAME COMMAND [NAME COMMAND...]: the commands run in turns by
# bench/alternate.c, in an order shuffled every turn, with the launcher alone among them, so that
# its cost is measured beside; the CSV is as hyperfine's. Every row races so: a short run's time
# drifts with the load on the machine, and timed one command after the other, quillet and its
# floor a few per cent apart come out in either order; in a fixed order, each command always
# after the same other, the ratios moved by up to 3 per cent.
in_turns() {
  local dir=$1 csv=$2 runs=$3 warmup=$4
  shift 5
  local words=(launcher "$launch") command
  while [[ $# -gt 0 ]]; do
    read -r -a command <<<"$2"
    words+=(-- "$1" "${command[@]}")
    shift 2
  done
  (cd "$dir" && "$alternator" "$csv" "$runs" "$warmup" "${words[@]}")
}
# net_time CSV NAME: NAME's median time with the launcher's taken off.
net_time() { net "$(timed "$1" "$2")" "$(timed "$1" launcher)"; }
# net_ratio CSV A B: A's and B's times as a ratio, the launcher's taken off both.
net_ratio() { ratio "$(net_time "$1" "$2")" "$(net_time "$1" "$3")"; }
# whole_ratio CSV A B: the same with start-up included, the launcher's too.
whole_ratio() { ratio "$(timed "$1" "$2")" "$(timed "$1" "$3")"; }

# peak_kb DIR COMMAND...: the peak resident memory of one run, in kB.
peak_kb() {
  local dir=$1
  shift
  (cd "$dir" && /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1)
}

# rev_lines PROTO TARGET: the lines of a small revision file.
rev_lines() { printf 'VERSION=1\nREVISION=4\nBUILD=77\nPROTO=%s\nTARGET=%s\n' "$1" "$2"; }

# --- Typical run: 10-line revision file, 43-line header, INCBUILD ---------------------------------

make_typical() {
  cat >"$1/version.rev" <<'EOF'
VERSION=1
REVISION=4
BUILD=77
PROTO=version.h.proto
TARGET=version.h
AUTHOR=The Example developers
COPYRIGHT=(c) 2026
PRODUCT=Example
VENDOR=Example Ltd
LICENCE=MIT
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
extern const struct app_version app_version;

#ifdef __cplusplus
}
#endif

#endif /* APP_VERSION_H */
EOF
}

# typical DIR LABEL GOAL: quillet against the durable floor, the promises floor, a static hello
# and envsubst on the same header in DIR. Each floor replaces a copy of the revision file of its
# own, and a target of its own.
typical() {
  local dir=$1 label=$2 csv=$1/typical.csv
  make_typical "$dir"
  cp "$dir/version.rev" "$dir/floor.rev"
  cp "$dir/version.rev" "$dir/promises.rev"
  echo "== Typical run, $label"
  in_turns "$dir" "$csv" "$typical_runs" "$typical_warmup" -- \
    quillet "$launch - - $quillet version.rev INCBUILD" \
    durable-floor "$launch - - $floor floor.rev version.h.proto floor.h" \
    promises-floor "$launch - - $promises promises.rev version.h.proto promises.h" \
    hello "$launch - - $hello" \
    envsubst "$launch version.h.proto version.env.h $envsubst"
  note "typical run, $label, quillet / durable floor" \
    "$(net_ratio "$csv" quillet durable-floor)  ($(ms "$(net_time "$csv" quillet)") vs $(ms "$(net_time "$csv" durable-floor)"), launcher $(ms "$(timed "$csv" launcher)") taken off; start-up included $(whole_ratio "$csv" quillet durable-floor)x; CPU time $(cpu_ratio "$csv" quillet durable-floor)x; goal: $3)"
  note "typical run, $label, quillet / promises floor" \
    "$(net_ratio "$csv" quillet promises-floor)  (promises floor $(ms "$(net_time "$csv" promises-floor)"); start-up included $(whole_ratio "$csv" quillet promises-floor)x; CPU time $(cpu_ratio "$csv" quillet promises-floor)x; goal: $3)"
  note "typical run, $label, promises floor / durable floor" \
    "$(net_ratio "$csv" promises-floor durable-floor)  (start-up included $(whole_ratio "$csv" promises-floor durable-floor)x: what keeping every promise costs)"
  note "typical run, $label, quillet / static hello" "$(net_ratio "$csv" quillet hello)  (hello $(ms "$(net_time "$csv" hello)"))"
  note "typical run, $label, quillet / envsubst" "$(net_ratio "$csv" quillet envsubst)  (envsubst $(ms "$(net_time "$csv" envsubst)"))"
}

typical "$disk" ext4 "at most 1.05"
[[ -n $memory ]] && typical "$memory" tmpfs "at most 1.08"

# Instructions in user space, start-up included, of one typical run, its floors and envsubst.
# glibc's start-up costs about 510 instructions for each variable of the environment, so each
# program is counted under env -i with only what it needs: nothing, or envsubst's keywords.
# Valgrind adds two variables of its own (LD_PRELOAD, VALGRIND_LIB) to every program alike.
make_typical "$disk"
cp "$disk/version.rev" "$disk/floor.rev"
cp "$disk/version.rev" "$disk/promises.rev"
# count_instructions INPUT [NAME=VALUE...] COMMAND...: the instructions of COMMAND reading INPUT,
# in an environment of the NAME=VALUE words alone.
count_instructions() {
  local input=$1
  shift
  (cd "$disk" && valgrind --tool=callgrind --trace-children=yes --callgrind-out-file=/dev/null \
    env -i "$@" <"$input" 2>&1 >/dev/null | sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' | tail -1)
}
q_instructions=$(count_instructions /dev/null "$quillet" version.rev INCBUILD)
f_instructions=$(count_instructions /dev/null "$floor" floor.rev version.h.proto floor.h)
p_instructions=$(count_instructions /dev/null "$promises" promises.rev version.h.proto promises.h)
h_instructions=$(count_instructions /dev/null "$hello")
e_instructions=$(count_instructions version.h.proto "${keywords[@]}" "$envsubst")
note "typical run, instructions" \
  "$q_instructions (goal: at most 50000; durable floor $f_instructions, promises floor $p_instructions, static hello $h_instructions, envsubst $e_instructions)"

# The system calls of the same runs, by strace, under env -i as above; each floor has run before,
# so every program finds its target and replaces it. The promises floor makes the calls that
# keeping every promise needs: quillet is held to its count.
# count_calls COMMAND...: the system calls that COMMAND makes, start-up and exit included.
count_calls() {
  (cd "$disk" && env -i strace -f -c -o "$disk/calls.txt" "$@" >/dev/null && awk 'END { print $4 }' "$disk/calls.txt")
}
q_calls=$(count_calls "$quillet" version.rev INCBUILD)
p_calls=$(count_calls "$promises" promises.rev version.h.proto promises.h)
f_calls=$(count_calls "$floor" floor.rev version.h.proto floor.h)
h_calls=$(count_calls "$hello")
note "typical run, system calls" \
  "$q_calls (goal: at most the promises floor's $p_calls; durable floor $f_calls, static hello $h_calls)"
# The promises floor writes what quillet writes: same keywords, same raise, same target.
cmp -s "$disk/version.h" "$disk/promises.h" ||
  echo "whole_run.sh: warning: the promises floor's target differs from quillet's" >&2
rm -f "$disk/calls.txt"

# --- Name sets and defines: instructions per placeholder and per define --------------------------

# Prototypes of NAME_PLACEHOLDERS placeholders, "${NAME} " after one another, over each set of names,
# their values alike; each counted whole under callgrind, start-up included, and divided by the
# placeholders. What a set costs is then how its names meet in the name cache: the goal is that
# the costliest set cost at most 1.3 times the cheapest.
name_sets=(
  "numbered:$(printf 'K%05d ' $(seq 1 20))"
  "words:id name title author vendor summary product company license website email homepage copyright language platform compiler codename branch release channel"
  "APP_*:APP_VERSION_MAJOR APP_VERSION_MINOR APP_VERSION_PATCH APP_VERSION_STRING APP_BUILD_NUMBER_TEXT APP_BUILD_DATE_TEXT APP_BUILD_TIME_TEXT APP_BUILD_HOST_NAME APP_PRODUCT_NAME APP_COMPANY_NAME APP_COPYRIGHT_TEXT APP_FILE_VERSION APP_ORIGINAL_FILE APP_INTERNAL_NAME APP_GIT_COMMIT_HASH APP_BUILD_YEAR_TEXT APP_BUILD_MONTH_TEXT APP_BUILD_DAY_TEXT APP_LICENSE_NAME APP_TRADEMARK_TEXT"
  "random:QXZTRB MWLKPA HJDGVO UNECSF BRYIWQ TZKOLM CVAHXN PLEGUD FIWMRS YOBNQT GDSXKE RUVJAZ NKFTWC EHQPOL WSYDIB AMCRZV OTLUGH JPXEYK IZNBMF KVGWSU"
  "KEYWORD00x_:$(printf 'KEYWORD%03d_ ' $(seq 0 9))"
)
echo "== Name sets, $NAME_PLACEHOLDERS placeholders each"
per_placeholder=()
for set in "${name_sets[@]}"; do
  label=${set%%:*}
  read -r -a names <<<"${set#*:}"
  {
    rev_lines names.proto names.h
    for ((i = 0; i < ${#names[@]}; i++)); do printf '%s=value %d\n' "${names[i]}" "$((i + 1))"; done
  } >"$disk/names.rev"
  awk -v list="${names[*]}" -v count="$NAME_PLACEHOLDERS" 'BEGIN {
    n = split(list, names, " ")
    for (i = 0; i < count; i++) printf "${%s} ", names[i * 7 % n + 1]
  }' >"$disk/names.proto"
  rm -f "$disk/names.h"
  (cd "$disk" && "$quillet" names.rev >/dev/null)  # the target then stays as it is
  each=$(awk -v c="$(count_instructions /dev/null "$quillet" names.rev)" -v n="$NAME_PLACEHOLDERS" 'BEGIN { printf "%.1f", c / n }')
  per_placeholder+=("$each")
  note "name set $label (${#names[@]} names), instructions a placeholder" "$each"
done
note "name sets, costliest / cheapest" \
  "$(printf '%s\n' "${per_placeholder[@]}" | sort -n | awk 'NR == 1 { low = $1 } { high = $1 } END { printf "%.2f", high / low }') (goal: at most 1.3)"
rm -f "$disk"/names.*

# DEFINES defines on the command line (-DD00001=v ...), the run counted whole and divided by them.
echo "== $DEFINES defines"
rev_lines tiny.proto tiny.h >"$disk/defines.rev"
printf 'x ${BUILD}\n' >"$disk/tiny.proto"
mapfile -t defines < <(seq -f 'D%05g=v' 1 "$DEFINES" | sed 's/^/-D/')
(cd "$disk" && "$quillet" defines.rev >/dev/null)
# The words of 100,000 defines come near the kernel's limit for a command line, a quarter of the stack's.
define_instructions=$(ulimit -s 65536 2>/dev/null || true; count_instructions /dev/null "$quillet" defines.rev "${defines[@]}")
note "$DEFINES defines, instructions a define" \
  "$(awk -v c="$define_instructions" -v n="$DEFINES" 'BEGIN { printf "%.0f", c / n }') (goal: at most 500)"
rm -f "$disk"/defines.rev "$disk"/tiny.*
unset defines

# --- Git keywords: a repository of GIT_COMMITS commits ---------------------------------------------

# A scratch repository made by git fast-import: each commit changes one file, the first is tagged
# v1.0 (annotated), so that a plain git describe walks the whole history, as GITCOUNT's count
# does. The revision files, prototypes and targets of the runs are committed, so that the tree is
# clean. The runs raise nothing: their targets stay as they are, only compared.
echo "== Git keywords, $GIT_COMMITS commits"
repo=$disk/git
git init -q -b main "$repo"
awk -v commits="$GIT_COMMITS" 'BEGIN {
  for (i = 1; i <= commits; i++) {
    message = "commit " i; content = "counter " i
    printf "commit refs/heads/main\nmark :%d\ncommitter Bench <bench@example.org> %d +0000\n", i, 1700000000 + i * 60
    printf "data %d\n%s\n", length(message), message
    if (i > 1) printf "from :%d\n", i - 1
    printf "M 644 inline counter.txt\ndata %d\n%s\n", length(content) + 1, content
  }
  printf "tag v1.0\nfrom :1\ntagger Bench <bench@example.org> 1700000000 +0000\ndata 4\nv1.0\n"
}' | git -C "$repo" fast-import --quiet
git -C "$repo" reset -q --hard main
git_keywords=(GITHASH GITSHORT GITDATE GITBRANCH GITCOUNT GITDESCRIBE GITDIRTY)
# The one git command that each keyword needs, as quillet runs it (but the "--" that ends its
# revisions, which the alternator would take for its own): its cost is held to that.
declare -A git_needs=(
  [GITHASH]="rev-list --max-count=1 --format=%H%n%h%n%ct HEAD"
  [GITSHORT]="rev-list --max-count=1 --format=%H%n%h%n%ct HEAD"
  [GITDATE]="rev-list --max-count=1 --format=%H%n%h%n%ct HEAD"
  [GITBRANCH]="rev-parse --is-shallow-repository --symbolic-full-name HEAD"
  [GITCOUNT]="rev-list --count HEAD"
  [GITDESCRIBE]="describe --tags --always"
  [GITDIRTY]="-c status.relativePaths=true status --porcelain=v2 --branch --untracked-files=no"
)
git_protos=("none:x \${BUILD}" "all:$(printf '${%s} ' "${git_keywords[@]}")")
git_rows=(no-git "$launch - - $quillet none.rev" all-seven "$launch - - $quillet all.rev"
  git-describe "$launch - - $git describe")
for keyword in "${git_keywords[@]}"; do
  git_protos+=("$keyword:x \${$keyword}")
  git_rows+=("$keyword" "$launch - - $quillet $keyword.rev" "needs-$keyword" "$launch - - $git ${git_needs[$keyword]}")
done
for proto in "${git_protos[@]}"; do
  printf '%s\n' "${proto#*:}" >"$repo/${proto%%:*}.proto"
  rev_lines "${proto%%:*}.proto" "${proto%%:*}.h" >"$repo/${proto%%:*}.rev"
  (cd "$repo" && PATH=$disk/bin:$PATH "$quillet" "${proto%%:*}.rev" >/dev/null)
done
git -C "$repo" add -A
git -C "$repo" -c user.name=Bench -c user.email=bench@example.org commit -q -m "the runs' files"
csv=$disk/git.csv
PATH=$disk/bin:$PATH in_turns "$repo" "$csv" "$git_turns" 2 -- "${git_rows[@]}"
note "git, a run naming no git keyword" "$(ms "$(net_time "$csv" no-git)")"
for keyword in "${git_keywords[@]}"; do
  more=$(net "$(timed "$csv" "$keyword")" "$(timed "$csv" no-git)")
  command=${git_needs[$keyword]#-c * }  # named by its subcommand, past any configuration
  note "git, $keyword over none / git ${command%% *}" \
    "$(ratio "$more" "$(net_time "$csv" "needs-$keyword")")  ($(ms "$more") more than none; goal: at most 1)"
done
note "git, all seven keywords / plain git describe" \
  "$(net_ratio "$csv" all-seven git-describe)  ($(ms "$(net_time "$csv" all-seven)") vs $(ms "$(net_time "$csv" git-describe)"); goal: at most 1.5)"
rm -rf "$repo"

# --- Large prototypes: a placeholder every 100 bytes -------------------------------------------

# ordinary_proto PATH MIB: lines of 100 bytes, each with one ${FULLVER}.
ordinary_proto() {
  local lines=$(($2 * 1048576 / 100))
  awk -v lines="$lines" 'BEGIN {
    pad = sprintf("%59s", ""); gsub(/ /, "x", pad)
    for (i = 0; i < lines; i++) printf "#define FIELD_%06d \"${FULLVER}\" /* %s */\n", i % 1000000, pad
  }' >"$1"
}

# large DIR LABEL GOAL: a LARGE_MIB prototype against cat > file and envsubst. Without a raise
# the target comes out the same on every run and is only compared with the old one; with INCBUILD
# every ${FULLVER} changes, so the target is replaced and flushed, as in a build that raises: that
# run is held to the durable floor with its least expander, which cat, flushing nothing, is not.
large() {
  local dir=$1 label=$2
  [[ -f $dir/large.proto ]] || ordinary_proto "$dir/large.proto" "$LARGE_MIB"
  rev_lines large.proto large.h >"$dir/large.rev"
  cp "$dir/large.rev" "$dir/floor.rev"
  echo "== $LARGE_MIB MiB prototype, $label"
  local csv=$dir/large.csv
  in_turns "$dir" "$csv" "$large_turns" 2 -- \
    quillet "$launch - - $quillet large.rev" \
    quillet-raising "$launch - - $quillet large.rev INCBUILD" \
    durable-expander "$launch - - $floor floor.rev large.proto floor.h FULLVER=1.4.78" \
    cat "$launch large.proto cat.out $cat" \
    envsubst "$launch large.proto env.out $envsubst"
  note "$LARGE_MIB MiB prototype, $label, quillet / cat" \
    "$(net_ratio "$csv" quillet cat)  ($(ms "$(net_time "$csv" quillet)") vs $(ms "$(net_time "$csv" cat)"); envsubst $(net_ratio "$csv" envsubst quillet)x slower; goal: $3)"
  note "$LARGE_MIB MiB prototype, $label, raising / durable expander floor" \
    "$(net_ratio "$csv" quillet-raising durable-expander)  ($(ms "$(net_time "$csv" quillet-raising)") vs $(ms "$(net_time "$csv" durable-expander)"); CPU time $(cpu_ratio "$csv" quillet-raising durable-expander)x; goal: at most 1.05)"
  note "$LARGE_MIB MiB prototype, $label, raising / cat" "$(net_ratio "$csv" quillet-raising cat)  (cat flushes nothing)"
  rm -f "$dir/cat.out" "$dir/env.out" "$dir/large.h" "$dir"/floor.*
}

large "$disk" ext4 "at most 1.5"
[[ -n $memory ]] && large "$memory" tmpfs "at most 1.15"

# The HUGE_MIB prototype: the LARGE one's lines again and again; on ext4 only.
echo "== $HUGE_MIB MiB prototype, ext4"
ordinary_proto "$disk/block.proto" 1
for ((i = 0; i < HUGE_MIB; i++)); do cat "$disk/block.proto"; done >"$disk/huge.proto"
rev_lines huge.proto huge.h >"$disk/huge.rev"
in_turns "$disk" "$disk/huge.csv" 3 1 -- \
  quillet "$launch - - $quillet huge.rev" \
  cat "$launch huge.proto cat.out $cat"
l=$(timed "$disk/huge.csv" launcher)
q=$(net "$(timed "$disk/huge.csv" quillet)" "$l")
c=$(net "$(timed "$disk/huge.csv" cat)" "$l")
huge_kb=$(peak_kb "$disk" "$quillet" huge.rev)
note "$HUGE_MIB MiB prototype, ext4, quillet / cat" \
  "$(ratio "$q" "$c")  ($(awk -v s="$q" -v m="$HUGE_MIB" 'BEGIN { printf "%.0f MiB/s", m / s }'); goal: at most 1.5)"
note "$HUGE_MIB MiB prototype, peak memory" "$huge_kb kB (goal: about 1500 kB, flat)"
rm -f "$disk"/huge.* "$disk/cat.out"

# --- Revision files: many lines, one long value --------------------------------------------------

# revision_race NAME LABEL TIME_GOAL MEMORY_GOAL [PROTOTYPE]: quillet raising BUILD in the
# revision file NAME.rev against cat of the same file, and its peak memory against the file's
# size. The prototype (default: one ${BUILD}) decides how much of the name index a run builds.
revision_race() {
  local name=$1 label=$2 time_goal=$3 goal=$4 prototype=${5:-'x ${BUILD}'}
  printf '%s\n' "$prototype" >"$disk/tiny.proto"
  cp "$disk/$name.rev" "$disk/$name.copy"
  echo "== $label"
  in_turns "$disk" "$disk/$name.csv" "$large_turns" "$large_warmup" -- \
    quillet "$launch - - $quillet $name.rev INCBUILD" \
    cat "$launch $name.copy cat.out $cat"
  local l q c size kb
  l=$(timed "$disk/$name.csv" launcher)
  q=$(net "$(timed "$disk/$name.csv" quillet)" "$l")
  c=$(net "$(timed "$disk/$name.csv" cat)" "$l")
  size=$(stat -c %s "$disk/$name.rev")
  kb=$(peak_kb "$disk" "$quillet" "$name.rev" INCBUILD)
  note "$label, quillet / cat" "$(ratio "$q" "$c")  ($(ms "$q") vs $(ms "$c"); goal: $time_goal)"
  note "$label, peak memory / file" \
    "$(ratio "$((kb * 1024))" "$size")  ($kb kB, file $((size / 1024)) kB; goal: $goal)"
  rm -f "$disk/$name".* "$disk/cat.out"
}

# lines_file NAME: the revision file NAME.rev of REV_LINES lines.
lines_file() {
  {
    rev_lines tiny.proto tiny.h
    awk -v lines="$REV_LINES" 'BEGIN { for (i = 5; i < lines; i++) printf "KEY%06d=value%06d\n", i, i }'
  } >"$disk/$1.rev"
}
lines_file lines
revision_race lines "revision file of $REV_LINES lines" "at most 4" "at most 2"
# The same with a placeholder that no line names, which makes the run index every line.
lines_file indexed
revision_race indexed "the same, prototype names an absent keyword" "at most 5" "at most 2" 'x ${BUILD} ${ABSENT}'

{
  rev_lines tiny.proto tiny.h
  printf 'LONG='
  head -c "$((VALUE_MB * 1000000))" /dev/zero | tr '\0' v
  printf '\n'
} >"$disk/value.rev"
revision_race value "one $VALUE_MB MB value, INCBUILD" "at most 5" "at most 1.3"

# --- Input shapes against an ordinary prototype of the same size --------------------------------

# shape NAME: writes the prototype of that shape, SHAPE_MIB in size, to shape-NAME.proto.
shape() {
  local size=$((SHAPE_MIB * 1048576)) file=$disk/shape-$1.proto
  case $1 in
    ordinary) ordinary_proto "$file" "$SHAPE_MIB" ;;
    blanks) { printf 'A$'; head -c "$((size - 3))" /dev/zero | tr '\0' ' '; printf 'Z'; } >"$file" ;;
    line-ends) { printf 'A$'; head -c "$((size - 3))" /dev/zero | tr '\0' '\n'; printf 'Z'; } >"$file" ;;
    width-digits) { printf '${'; head -c "$((size - 3))" /dev/zero | tr '\0' 7; printf 'Z'; } >"$file" ;;
    dollars) head -c "$size" /dev/zero | tr '\0' '$' >"$file" ;;
    unknown-names)
      awk -v n="$((size / 1000))" 'BEGIN {
        name = sprintf("%995s", ""); gsub(/ /, "N", name)
        for (i = 0; i < n; i++) printf "${%s}\n", name
      }' >"$file" ;;
    dense) awk -v n="$((size / 6))" 'BEGIN { for (i = 0; i < n; i++) printf "${DAY}" }' >"$file" ;;
    wide-fields)
      awk -v lines="$((size / 100))" 'BEGIN {
        pad = sprintf("%57s", ""); gsub(/ /, "x", pad)
        for (i = 0; i < lines; i++) printf "#define FIELD_%06d \"${-400FULLVER}\" /* %s */\n", i % 1000000, pad
      }' >"$file" ;;
  esac
  rev_lines "shape-$1.proto" "shape-$1.h" >"$disk/shape-$1.rev"
}

shapes=(blanks line-ends width-digits dollars unknown-names dense wide-fields)
shape ordinary
commands=(ordinary "$launch - - $quillet shape-ordinary.rev")
for s in "${shapes[@]}"; do
  shape "$s"
  commands+=("$s" "$launch - - $quillet shape-$s.rev")
done
echo "== Input shapes of $SHAPE_MIB MiB against an ordinary prototype"
in_turns "$disk" "$disk/shapes.csv" "$large_turns" "$large_warmup" -- "${commands[@]}"
l=$(timed "$disk/shapes.csv" launcher)
o=$(net "$(timed "$disk/shapes.csv" ordinary)" "$l")
o_out=$(stat -c %s "$disk/shape-ordinary.h")
for s in "${shapes[@]}"; do
  t=$(net "$(timed "$disk/shapes.csv" "$s")" "$l")
  out=$(stat -c %s "$disk/shape-$s.h" 2>/dev/null || echo 0)
  note "shape $s / ordinary" \
    "$(ratio "$t" "$o")  ($(ms "$t") vs $(ms "$o"); output $(ratio "$out" "$o_out")x the ordinary's; goal: about 2 at most)"
done

# --- Summary -------------------------------------------------------------------------------------
echo
echo "== Summary (medians; ratios of times with the launcher's cost taken off)"
$quick && echo "(quick mode: sizes too small for figures)"
printf '%s\n' "${results[@]}"
