#!/usr/bin/env bash
# Long fuzzing runs, outside CI: builds the libFuzzer targets with clang
# (AddressSanitizer and UndefinedBehaviorSanitizer over the whole library) in
# a build folder of their own, runs each target in turn for 5,000,000
# executions or an hour, whichever comes first, and prints per target the
# executions, the coverage libFuzzer reached (cov and ft of its last line),
# the crash, leak and timeout inputs saved, and the sanitizer reports.
#
#   scripts/fuzz-long.sh [target ...]      (default: every target)
#
# Settings through the environment:
#   FUZZ_BUILD    the build folder (build-fuzz-long)
#   FUZZ_RUNS     executions per target (5000000)
#   FUZZ_SECONDS  the longest run per target, in seconds (3600)
#   FUZZ_UNTIL    a UTC time (HH:MM) by which every run must have ended: the
#                 time left is shared among the targets still to run, and a
#                 run that would pass it is shortened (the script says so)
#
# Each target keeps its corpus in $FUZZ_BUILD/corpus/<target> (the seeds of
# fuzz/ are read too), its log in $FUZZ_BUILD/logs/<target>.log and the
# inputs that failed in $FUZZ_BUILD/artifacts/<target>/. Run it with
# `nice -n 19` on a shared machine. An input counts as hanging after 60
# seconds (CI's short runs take 10): on a busy machine a low-priority process
# can stall for more than 10 seconds in one iteration that alone takes
# milliseconds. The exit status is 1 when any target saved a failing input
# or printed a sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${FUZZ_BUILD:-build-fuzz-long}
RUNS=${FUZZ_RUNS:-5000000}
SECONDS_MAX=${FUZZ_SECONDS:-3600}
ALL=(fuzz_open fuzz_index fuzz_journal fuzz_memo fuzz_import fuzz_picture)
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=("${ALL[@]}")

# The seed folder and the longest input of each target.
seeds() {
    case $1 in
        fuzz_open) echo fuzz/corpus ;;
        *) echo "fuzz/${1#fuzz_}-corpus" ;;
    esac
}
maxLength() {
    case $1 in
        fuzz_index) echo 12000 ;;
        fuzz_picture) echo 1024 ;;
        *) echo 4096 ;;
    esac
}

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DTABULO_FUZZ=ON -DTABULO_SANITIZE=ON \
    -DTABULO_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j2 --target "${TARGETS[@]}" >/dev/null

export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
failed=0
summary=()
for ((k = 0; k < ${#TARGETS[@]}; ++k)); do
    target=${TARGETS[k]}
    seconds=$SECONDS_MAX
    if [ -n "${FUZZ_UNTIL:-}" ]; then
        left=$(( $(date -u -d "$FUZZ_UNTIL" +%s) - $(date -u +%s) ))
        share=$(( left / (${#TARGETS[@]} - k) ))
        if [ "$share" -lt "$seconds" ]; then
            seconds=$(( share > 10 ? share : 10 ))
            echo "$target: max_total_time shortened to ${seconds}s to end by $FUZZ_UNTIL UTC"
        fi
    fi
    corpus=$BUILD/corpus/$target
    artifacts=$BUILD/artifacts/$target
    log=$BUILD/logs/$target.log
    mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
    echo "$target: running (runs=$RUNS, max_total_time=$seconds) since $(date -u +%H:%M:%S) UTC"
    set +e
    "$BUILD/$target" -runs="$RUNS" -max_total_time="$seconds" -max_len="$(maxLength "$target")" \
        -timeout=60 -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$corpus" "$(seeds "$target")" >"$log" 2>&1
    status=$?
    set -e
    executions=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    seconds_used=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | grep -o 'in [0-9]*' | grep -o '[0-9]*' || true)
    last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
    cov=$(grep -o 'cov: [0-9]*' <<<"$last" | grep -o '[0-9]*' || true)
    ft=$(grep -o 'ft: [0-9]*' <<<"$last" | grep -o '[0-9]*' || true)
    crashes=$(find "$artifacts" -maxdepth 1 -type f \
        \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    reports=$(grep -cE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$log" || true)
    line="$target: executions ${executions:-?} in ${seconds_used:-?} s, cov ${cov:-?}, ft ${ft:-?}, crashes $crashes, sanitizer reports $reports, exit $status"
    echo "$line"
    summary+=("$line")
    if [ "$crashes" -gt 0 ] || [ "$reports" -gt 0 ] || [ "$status" -ne 0 ]; then failed=1; fi
done
echo
echo "Summary ($(date -u +%Y-%m-%d\ %H:%M) UTC):"
printf '  %s\n' "${summary[@]}"
exit $failed
