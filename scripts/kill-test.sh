#!/usr/bin/env bash
# The full kill test: the tool killed with SIGKILL at 200 moments spread over a
# sort of 200,000 records (or as many as the first argument says), each
# followed by an open of the table with the library. Prints how many kills
# landed before, during and after the in-place write.
#   scripts/kill-test.sh [kills] [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${2:-build}"
cmake --build "$build" -j2 --target tabulo_tests tabulo >/dev/null
TABULO_KILLS="${1:-200}" "$build/tabulo_tests" --gtest_filter='*Kill.*'
