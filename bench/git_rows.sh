#!/usr/bin/env bash
# Times the git keywords in a scratch repository of a long history, each against the git command
# that it needs, and all seven against a plain `git describe`. A keyword's cost is its run less a
# run that names no git keyword, in the same round; every round runs the commands in a new order,
# and each figure, of the fastest run of each command in a round, is given as the range over the
# rounds.
#
#   bench/git_rows.sh [path/to/quillet]   (default: build/quillet)
#
# COMMITS (10000) sets the history's length, ROUNDS (5) and RUNS (40) how often each command runs.
# Needs hyperfine and git.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
quillet=$(realpath "${1:-$root/build/quillet}")
[[ -x $quillet ]] || { echo "git_rows.sh: no program at $quillet" >&2; exit 1; }
: "${COMMITS:=10000}" "${ROUNDS:=5}" "${RUNS:=40}"

repo=$(mktemp -d "${TMPDIR:-/tmp}/quillet-git-bench.XXXXXX")
trap 'rm -rf "$repo"' EXIT
cd "$repo"
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1

# A linear history of COMMITS commits, one file changed in each, made at once by fast-import.
git init -q .
awk -v n="$COMMITS" 'BEGIN {
  for (i = 1; i <= n; i++) {
    message = "commit " i "\n"; data = "line " i "\n"
    printf "commit refs/heads/main\nmark :%d\ncommitter T <t@example.org> %d +0000\n", i, 1700000000 + i
    printf "data %d\n%s", length(message), message
    if (i > 1) printf "from :%d\n", i - 1
    printf "M 644 inline f.txt\ndata %d\n%s\n", length(data), data
  }
}' | git fast-import --quiet
git symbolic-ref HEAD refs/heads/main
git reset -q --hard main

keywords=(GITHASH GITSHORT GITDATE GITBRANCH GITCOUNT GITDESCRIBE GITDIRTY)
printf 'VERSION=1\nREVISION=0\nBUILD=1\n' >v.rev
printf 'none\n' >none.proto
all=""
for keyword in "${keywords[@]}"; do
  printf '${%s}\n' "$keyword" >"$keyword.proto"
  all+="\${$keyword}|"
done
printf '%s\n' "$all" >all.proto
printf '*.h\n' >.gitignore
git add . && git -c user.name=T -c user.email=t@example.org commit -qm bench

# The git command that each keyword needs, as Quillet runs it.
declare -A needs=(
  [GITHASH]="git rev-list --max-count=1 --format=%H%n%h%n%ct HEAD --"
  [GITSHORT]="git rev-list --max-count=1 --format=%H%n%h%n%ct HEAD --"
  [GITDATE]="git rev-list --max-count=1 --format=%H%n%h%n%ct HEAD --"
  [GITBRANCH]="git rev-parse --is-shallow-repository --show-cdup --symbolic-full-name HEAD"
  [GITCOUNT]="git rev-list --count HEAD --"
  [GITDESCRIBE]="git describe --tags --always"
  [GITDIRTY]="git status --porcelain=v2 --branch --untracked-files=no -z"
)
describe=${needs[GITDESCRIBE]}

commands=("$quillet v.rev none.h none.proto" "$quillet v.rev all.h all.proto")
for keyword in "${keywords[@]}"; do commands+=("$quillet v.rev $keyword.h $keyword.proto"); done
mapfile -t commands < <(printf '%s\n' "${commands[@]}" "${needs[@]}" | sort -u)

# The fastest run of a command: on a busy machine the least disturbed one. Hyperfine's CSV gives
# command, mean, stddev, median, user, system, min, max.
fastest() { awk -F, -v c="$2" '$1 == c { print $7 }' "$1"; }

declare -A ratios
for ((round = 1; round <= ROUNDS; round++)); do
  mapfile -t order < <(printf '%s\n' "${commands[@]}" | shuf)
  hyperfine -N --warmup 3 --runs "$RUNS" --export-csv times.csv "${order[@]}" >/dev/null
  none=$(fastest times.csv "$quillet v.rev none.h none.proto")
  for keyword in "${keywords[@]}"; do
    run=$(fastest times.csv "$quillet v.rev $keyword.h $keyword.proto")
    git=$(fastest times.csv "${needs[$keyword]}")
    ratios[$keyword]+=$(awk -v r="$run" -v n="$none" -v g="$git" 'BEGIN { printf "%.2f ", (r - n) / g }')
  done
  ratios[all]+=$(awk -v r="$(fastest times.csv "$quillet v.rev all.h all.proto")" -v d="$(fastest times.csv "$describe")" \
    'BEGIN { printf "%.2f ", r / d }')
  ratios[describe_ms]+=$(awk -v d="$(fastest times.csv "$describe")" 'BEGIN { printf "%.1f ", d * 1000 }')
done

range() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | sed -n '1p;$p' | paste -sd- -; }
echo "Git keywords in a history of $COMMITS commits, $ROUNDS rounds (git describe: $(range "${ratios[describe_ms]}") ms)"
for keyword in "${keywords[@]}"; do
  printf '  %-12s over a run without, / %-40s %s (goal: at most 1)\n' "$keyword" "${needs[$keyword]%% HEAD*}" \
    "$(range "${ratios[$keyword]}")"
done
printf '  all seven, / git describe                                       %s (goal: at most 1.5)\n' \
  "$(range "${ratios[all]}")"
