#!/usr/bin/env bash
# Sets up a fresh machine if needed, builds everything and runs the whole test suite:
#   1. the release build (plug-in formats, tests, benchmarks) and its tests, then the engine
#      cross-built for 64-bit Arm with its tests under qemu-aarch64 (NEON and portable loop);
#   2. the tests again under AddressSanitizer + UndefinedBehaviorSanitizer (preset asan; with
#      --all also a VST3 host built with them that unloads the release build's plug-in);
#   3. bounded runs of the saved-state fuzzers (libFuzzer, same build): the block reader alone,
#      then the whole restore.
#
#   scripts/test.sh             steps 1-3 (K4L_BUILD_DIR overrides the release folder, default ./build;
#                               the Arm build goes next to it, default ./build-aarch64)
#   scripts/test.sh --all       also the sanitized unload stress, the ThreadSanitizer suite (preset
#                               tsan) and long fuzz runs: ten million inputs through the reader,
#                               30 minutes of whole restores
#   scripts/test.sh --sanitizers-only
#                               steps 2-3 only (with --all: and the ThreadSanitizer suite)
#   K4L_FUZZ_SECONDS=N          length of each fuzz run (default 30, or 1800 with --all)
#   K4L_FUZZ_SEED=N             the fuzzers' random seed (default 1, so a plain run explores the
#                               same inputs each time; with --all 0, a new seed every run)
#   K4L_SOAK=N                  runs every hostile-host case N times longer (default 1)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${K4L_BUILD_DIR:-$root/build}"
jobs="$(nproc)"
all=0
release=1

for arg in "$@"; do
    case "$arg" in
        --all) all=1 ;;
        --sanitizers-only) release=0 ;;
        *) echo "test.sh: unknown option $arg" >&2; exit 2 ;;
    esac
done

fuzz_seconds="${K4L_FUZZ_SECONDS:-$([ "$all" -eq 1 ] && echo 1800 || echo 30)}"
# With --all the reader's run is counted in inputs instead of seconds.
reader_runs="$([ "$all" -eq 1 ] && echo 10000000 || echo -1)"
fuzz_seed="${K4L_FUZZ_SEED:-$([ "$all" -eq 1 ] && echo 0 || echo 1)}"

"$root/scripts/setup.sh"
cd "$root"

# JUCE builds its juceaide helper in a nested build while configuring: let that use every core too.
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"

# The editor tests and the hosting tests need a display: give them a virtual one.
with_display() { xvfb-run -a -s "-screen 0 1920x1080x24" "$@"; }

# Every sanitizer report fails the test that caused it; leaks of the system's X11 and font
# libraries are not ours.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

if [ "$release" -eq 1 ]; then
    echo "== release build and tests"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
    cmake --build "$build" -j "$jobs"
    with_display ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600

    # The engine as the Audio Unit's main platform runs it: every engine test, with the NEON
    # lanes and with the portable loop, must give the same bits as on x86.
    echo "== engine for 64-bit Arm: cross build, tests under qemu-aarch64"
    cmake -S "$root" -B "$build-aarch64" -DCMAKE_BUILD_TYPE=Release -DK4L_ENGINE_ONLY=ON -DK4L_BUILD_BENCH=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake"
    cmake --build "$build-aarch64" -j "$jobs"
    ctest --test-dir "$build-aarch64" --output-on-failure -j "$jobs" --timeout 900
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
# The sanitizer build's unload stress (--all) loads the release build's VST3.
cmake --preset asan -DK4L_BUILD_UNLOAD_STRESS="$([ "$all" -eq 1 ] && echo ON || echo OFF)" \
    -DK4L_STRESS_VST3="$build/K4L_artefacts/Release/VST3/K4L.vst3" >/dev/null
cmake --build --preset asan -j "$jobs"

if [ "$all" -eq 1 ]; then
    cmake --build build-asan --target k4l_vst3_unload_stress -j "$jobs"
fi

seeds="$root/build-asan/fuzz-seeds"
rm -rf "$seeds"
build-asan/tests/fuzz/k4l_state_seeds "$seeds"

# fuzz NAME OPTIONS...: runs k4l_state_NAME_fuzzer from the seeds, its own corpus and the past
# findings; stops the script on a finding.
fuzz()
{
    local name="$1"
    shift
    local corpus="$root/build-asan/fuzz-corpus-$name" log="$root/build-asan/fuzz-$name.log"
    mkdir -p "$corpus"
    echo "== saved-state fuzzer: $name ($*)"

    if ! "build-asan/tests/fuzz/k4l_state_${name}_fuzzer" "$@" -seed="$fuzz_seed" -max_len=4096 -timeout=10 \
            -rss_limit_mb=2048 -dict="$root/tests/fuzz/state.dict" -print_final_stats=1 \
            -artifact_prefix="$root/build-asan/fuzz-$name-" "$corpus" "$seeds" "$root/tests/fuzz/findings" >"$log" 2>&1; then
        cat "$log"
        echo "test.sh: the $name fuzzer found a fault; the input is in build-asan/fuzz-$name-*" >&2
        exit 1
    fi

    grep -E "^(#[0-9]+ +DONE|Done [0-9]+ runs|stat::)" "$log" || tail -n 5 "$log"
}

if [ "$reader_runs" -gt 0 ]; then
    fuzz reader -runs="$reader_runs"
else
    fuzz reader -max_total_time="$fuzz_seconds"
fi

fuzz restore -max_total_time="$fuzz_seconds"

if [ "$all" -eq 1 ]; then
    echo "== ThreadSanitizer build and tests"
    cmake --preset tsan >/dev/null
    cmake --build --preset tsan -j "$jobs"
    with_display ctest --preset tsan -j "$jobs"
fi

echo "== tests under AddressSanitizer + UndefinedBehaviorSanitizer"
with_display ctest --preset asan -j "$jobs"
