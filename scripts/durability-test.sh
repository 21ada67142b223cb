#!/usr/bin/env bash
# The full durability test: every path that writes, killed at each of its
# writes, syncs, renames, removes and truncates, and run out of disk at every
# byte offset, counting every byte or only bytes past a file's end
# (tests/durability_test.cc; the test suite runs a spread of budgets). Prints
# a line per path and model. TABULO_DURABILITY_PENDING=1 adds the cases that
# still lose data.
#   scripts/durability-test.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
cmake --build "$build" -j2 --target tabulo_tests >/dev/null
TABULO_DURABILITY_FULL=1 "$build/tabulo_tests" --gtest_filter='*Durability.*'
