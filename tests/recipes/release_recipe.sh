#!/usr/bin/env bash
# Runs the README's CI recipe, as it stands there, in a scratch repository of the example project:
# a CI build, then the release job, which raises VERSION, commits the raise, tags that commit and
# builds it. The tag must name a commit whose revision file holds the version it tags, and the
# header of the release build must stamp that tag, clean.
#
#   release_recipe.sh QUILLET SOURCE_DIR SCRATCH_DIR
#
# A missing git skips the test (exit 77), except in CI (CI set), where it fails.
set -euo pipefail

quillet=$1 source_dir=$2 scratch=$3

. "$source_dir/tests/support/tools.sh"
need git

# Git sees the test's own configuration only, and no repository above the scratch one.
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 GIT_CEILING_DIRECTORIES=$(dirname "$scratch")
export GIT_AUTHOR_NAME=Tester GIT_AUTHOR_EMAIL=tester@example.org GIT_COMMITTER_NAME=Tester
export GIT_COMMITTER_EMAIL=tester@example.org GIT_AUTHOR_DATE="1700000000 +0000" GIT_COMMITTER_DATE="1700000000 +0000"
unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE
export GITHUB_RUN_NUMBER=31
PATH=$(dirname "$quillet"):$PATH

# The recipe: the sh block under "### A CI recipe".
recipe=$(awk '/^### A CI recipe/ { found = 1 } found && /^```sh/ { inside = 1; next } inside && /^```/ { exit }
              inside { print }' "$source_dir/README.md")
[ -n "$recipe" ] || fail "the README holds no CI recipe"

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
cp "$source_dir/examples/version.rev" version.rev
printf '%s\n' '#define DESCRIBE "${GITDESCRIBE}"' '#define DIRTY ${GITDIRTY}' '#define VERSION "${FULLVER}"' \
  '#define CI ${CIBUILD}' >version.h.proto
echo version.h >.gitignore
git init -q
git add .
git -c commit.gpgsign=false commit -q -m "The example project"

eval "$recipe"

version=$(quillet version.rev --get FULLVER)
[ "$version" = 2.4.78 ] || fail "the recipe raised to $version, not 2.4.78"
git show "v$version:version.rev" | grep -qx VERSION=2 || fail "the tag v$version names a commit of another version"
expected="#define DESCRIBE \"v$version\"
#define DIRTY 0
#define VERSION \"$version\"
#define CI 31"
[ "$(cat version.h)" = "$expected" ] || fail "the release build stamped: $(cat version.h)"
[ -z "$(git status --porcelain --untracked-files=no)" ] || fail "the release build left the tree changed"
echo "release recipe: v$version tagged and stamped clean"
