#!/usr/bin/env bash
# CI fails on a build without tests and never tests a build configured
# without them: every ctest of .ci/run passes --no-tests=error (and this
# ctest honours it: an empty build directory fails), and every build it
# configures turns the tests on, whatever a cache that scripts/sample.sh made
# says.
set -u
root=${1:?usage: test_ci_script.sh SOURCE_ROOT}
fail() { echo "FAIL: $*" >&2; exit 1; }
ci=$root/.ci/run

runs=$(grep -E '^[[:space:]]*ctest ' "$ci") || fail ".ci/run runs no ctest"
while IFS= read -r line; do
    [[ $line == *--no-tests=error* ]] || fail ".ci/run runs ctest without --no-tests=error: $line"
done <<<"$runs"

configures=$(grep -E '^[[:space:]]*cmake -S ' "$ci") || fail ".ci/run configures no build"
while IFS= read -r line; do
    [[ $line == *-DBUILD_TESTING=ON* ]] || fail ".ci/run configures a build without -DBUILD_TESTING=ON: $line"
done <<<"$configures"

empty=$(mktemp -d "${TMPDIR:-/tmp}/vask-ci.XXXXXX")
trap 'rm -rf "$empty"' EXIT
ctest --test-dir "$empty" --no-tests=error >/dev/null 2>&1 &&
    fail "ctest --no-tests=error passes on a build directory without tests"
echo "PASS: test_ci_script.sh"
