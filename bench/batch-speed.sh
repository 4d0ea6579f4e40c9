#!/usr/bin/env bash
# Batch speed of k4l-render: the README's demo (20 s of stereo through "Vocal Ride") rendered
# eight times in one call with --jobs 2, against eight one-file calls one after another. Prints
# the wall-clock times (medians over the rounds, which alternate which form goes first) and
# their ratio; the goal is a ratio of at most 0.6. The outputs of both forms are compared
# byte for byte.
#
#   bench/batch-speed.sh              3 rounds
#   bench/batch-speed.sh --runs 5     more rounds
#
# K4L_BUILD_DIR overrides the build folder (default ./build). The build and the measurements
# hold the shared build lock (K4L_BUILD_LOCK, default /tmp/k4l-build.lock), so no build runs
# beside them.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${K4L_BUILD_DIR:-$root/build}"
lock="${K4L_BUILD_LOCK:-/tmp/k4l-build.lock}"
runs=3
files=8
jobs=2

while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
        *) echo "batch-speed: unknown option $1" >&2; exit 2 ;;
    esac
done

flock "$lock" cmake --build "$build" -j2 --target k4l-render >/dev/null
tool="$build/tools/k4l-render/k4l-render"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$tool" >/dev/null)
inputs=()
for i in $(seq 1 "$files"); do
    cp "$work/k4l-demo-dry.wav" "$work/demo-$i.wav"
    inputs+=("$work/demo-$i.wav")
done
mkdir -p "$work/single" "$work/batch"

now() { date +%s.%N; }

one_file_calls()
{
    local start
    start="$(now)"
    for input in "${inputs[@]}"; do
        "$tool" --program "Vocal Ride" "$input" "$work/single/$(basename "$input")" >/dev/null
    done
    awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f\n", b - a }'
}

batch_call()
{
    local start
    start="$(now)"
    "$tool" --program "Vocal Ride" --jobs "$jobs" --overwrite --out-dir "$work/batch" "${inputs[@]}" >/dev/null
    awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f\n", b - a }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

single_times=()
batch_times=()

exec 9> "$lock"
flock 9
for round in $(seq 1 "$runs"); do
    if [ $((round % 2)) -eq 1 ]; then
        single_times+=("$(one_file_calls)")
        batch_times+=("$(batch_call)")
    else
        batch_times+=("$(batch_call)")
        single_times+=("$(one_file_calls)")
    fi
done
flock -u 9

for input in "${inputs[@]}"; do
    name="$(basename "$input")"
    cmp -s "$work/single/$name" "$work/batch/$name" || { echo "batch-speed: $name differs between the two forms" >&2; exit 1; }
done

single="$(printf '%s\n' "${single_times[@]}" | median)"
batch="$(printf '%s\n' "${batch_times[@]}" | median)"
ratio="$(awk -v a="$batch" -v b="$single" 'BEGIN { printf "%.2f", a / b }')"

echo "k4l-render batch speed: $files x the demo (20 s stereo, \"Vocal Ride\"), $(nproc) cores, $runs rounds"
printf '  %-22s %7.3f s   (rounds: %s)\n' "$files one-file calls" "$single" "${single_times[*]}"
printf '  %-22s %7.3f s   (rounds: %s)\n' "one call, --jobs $jobs" "$batch" "${batch_times[*]}"
printf '  %-22s %7s     (goal: at most 0.6; outputs identical)\n' "ratio" "$ratio"
awk -v r="$ratio" 'BEGIN { exit !(r <= 0.6) }' && echo "  goal met" || echo "  goal NOT met"
