# Sourced by the tests that are shell scripts: how they fail, and how they skip (exit 77, which
# CTest reads as SKIP_RETURN_CODE) when a tool they need is missing. In CI (CI set), where .ci/run
# installs every tool, a missing one fails the test instead.

fail() { echo "FAIL: $*" >&2; exit 1; }

# Ends the test for want of a tool: a skip, or in CI a failure.
lack() {
  [ -n "${CI:-}" ] && fail "$1 is missing (CI installs it: .ci/run)"
  echo "SKIP: $1 is not installed" >&2
  exit 77
}

need() {
  for tool; do
    command -v "$tool" >/dev/null || lack "$tool"
  done
}
