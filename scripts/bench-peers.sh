#!/usr/bin/env bash
# Side-by-side speed of K4L and the compressors Debian packages as LV2, in one run.
#
# Installs the peers from Debian (lsp-plugins-lv2, calf-plugins, x42-plugins, zam-plugins,
# ardour-lv2-plugins) with the build packages, builds the K4L LV2 bundle, the offline host
# k4l_lv2host and the programme maker, makes a 60 s stereo 48 kHz programme (pink noise and a
# tremolo sine, -12 dBFS peak) and runs it through every plug-in in the same host, which counts
# the CPU time spent inside the plug-in's run call only. Each plug-in runs --runs times (rounds
# interleaved, so a slow spell of the machine is shared out); the table gives the median, the
# spread, the real-time factor and the ratio to K4L at 1x, and each plug-in's gain reduction
# (input RMS, after any fixed input gain the settings add, minus output RMS, from 1 s on).
#
#   scripts/bench-peers.sh                 3 runs, table on stdout
#   scripts/bench-peers.sh --runs 5        more runs
#   scripts/bench-peers.sh --block 256     another host block size (default 512)
#
# The measurements hold the shared build lock (/tmp/k4l-build.lock), so no build runs beside
# them. K4L_BUILD_DIR overrides the build folder (default ./build).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${K4L_BUILD_DIR:-$root/build}"
lock=/tmp/k4l-build.lock
runs=3
block=512
seconds=60

while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        --block) block="$2"; shift 2 ;;
        --seconds) seconds="$2"; shift 2 ;;
        -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
        *) echo "bench-peers: unknown option $1" >&2; exit 2 ;;
    esac
done

K4L_EXTRA_PACKAGES="lsp-plugins-lv2 calf-plugins x42-plugins zam-plugins ardour-lv2-plugins" "$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
flock "$lock" cmake --build "$build" -j2 --target K4L_LV2 k4l_lv2host k4l_bench_signal >/dev/null

host="$build/tests/hosting/k4l_lv2host"
signal="$build/bench/k4l_bench_signal"
export LV2_PATH="$build/K4L_artefacts/Release/LV2:/usr/lib/lv2"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$signal" make "$work/programme.wav" "$seconds"
inputRms="$("$signal" rms "$work/programme.wav")"

k4l=https://nuvaro.audio/plugins/k4l

# name | URI | host options | fixed input gain of these settings (dB)
plugins=(
    "K4L 1x|$k4l|-p $k4l:peakReduction=3.5 -p $k4l:oversampling=0|0"
    "K4L 2x|$k4l|-p $k4l:peakReduction=3.5 -p $k4l:oversampling=1|0"
    "K4L 4x|$k4l|-p $k4l:peakReduction=3.5 -p $k4l:oversampling=2|0"
    "LSP Compressor Stereo|http://lsp-plug.in/plugins/lv2/compressor_stereo|-c al=0.0316 -c cr=4|0"
    "Calf Compressor|http://calf.sourceforge.net/plugins/Compressor|-c threshold=0.0316 -c ratio=4|0"
    "x42 darc stereo|http://gareus.org/oss/lv2/darc#stereo|-c inputgain=10 -c threshold=-10 -c Ratio=1|10"
    "ZamCompX2|urn:zamaudio:ZamCompX2|-c thr=-30 -c rat=4|0"
    "ACE a-comp stereo|urn:ardour:a-comp#stereo|-c thr=-30 -c rat=4|0"
    "Calf Limiter 4x|http://calf.sourceforge.net/plugins/Limiter|-c limit=0.0884 -c oversampling=4 -c auto_level=0|0"
    "LSP Limiter Stereo 4x|http://lsp-plug.in/plugins/lv2/limiter_stereo|-c th=0.177 -c ovs=15 -c boost=0|0"
)

settingsText()
{
    local options="$1"
    options="${options//-p $k4l:/}"
    options="${options//-c /}"
    echo "${options//-p /}"
}

# One run of a plug-in: prints its CPU seconds; the first run also checks the output.
runOne()
{
    local index="$1" round="$2"
    IFS='|' read -r name uri options gain <<< "${plugins[$index]}"
    local out="$work/out-$index.wav"
    # shellcheck disable=SC2086
    "$host" -b "$block" $options -i "$work/programme.wav" -o "$out" "$uri" > "$work/printed-$index-$round" \
        || { echo "bench-peers: $name failed" >&2; cat "$work/printed-$index-$round" >&2; exit 1; }
    sed -n 's/.*run_cpu=\([0-9.]*\)s.*/\1/p' "$work/printed-$index-$round"
}

# The measurements: no build may run beside them.
exec 9> "$lock"
flock 9

declare -A cpu
for ((round = 1; round <= runs; ++round)); do
    for index in "${!plugins[@]}"; do
        cpu[$index]+="$(runOne "$index" "$round") "
    done
    echo "bench-peers: round $round of $runs done" >&2
done

flock -u 9

# K4L's oversampling choice must really have taken effect: the latency it reports.
latency()
{
    sed -n 's/^out latency = \([0-9]*\)$/\1/p' "$work/printed-$1-1"
}

lat1="$(latency 0)" lat2="$(latency 1)" lat4="$(latency 2)"

if [ "$lat1" != 0 ] || [ -z "$lat2" ] || [ "$lat2" = 0 ] || [ -z "$lat4" ] || [ "$lat4" -le "$lat2" ]; then
    echo "bench-peers: K4L's oversampling did not take effect (latency 1x '$lat1', 2x '$lat2', 4x '$lat4')" >&2
    exit 1
fi

median()
{
    tr ' ' '\n' <<< "$1" | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

spread()
{
    tr ' ' '\n' <<< "$1" | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f-%.3f", v[1], v[NR] }'
}

declare -A med
for index in "${!plugins[@]}"; do
    med[$index]="$(median "${cpu[$index]}")"
done

k4l1="${med[0]}"

echo
echo "Programme: $seconds s stereo 48 kHz, $(printf '%.2f' "$inputRms") dBFS RMS, -12 dBFS peak; block $block; median of $runs runs"
echo "K4L latency reported: 1x $lat1, 2x $lat2, 4x $lat4 samples"
instantiate="$(cat "$work"/printed-[012]-* | sed -n 's/.*instantiate=\([0-9.]*\)ms.*/\1/p' | tr '\n' ' ')"
echo "K4L LV2 instantiation (lilv_plugin_instantiate, wall clock): median $(median "$instantiate") ms, spread $(spread "$instantiate" | sed 's/\.[0-9]*//g') ms"
echo
echo "| Plug-in | Settings | Reduction (dB) | CPU s (median) | Spread (s) | x real time | CPU / K4L 1x |"
echo "|---|---|---:|---:|---:|---:|---:|"

for index in "${!plugins[@]}"; do
    IFS='|' read -r name uri options gain <<< "${plugins[$index]}"
    outRms="$("$signal" rms "$work/out-$index.wav")"
    awk -v name="$name" -v settings="$(settingsText "$options")" -v inp="$inputRms" -v gain="$gain" -v out="$outRms" \
        -v c="${med[$index]}" -v k="$k4l1" -v s="$seconds" -v sp="$(spread "${cpu[$index]}")" \
        'BEGIN { printf "| %s | %s | %.1f | %.3f | %s | %.0f | %.2f |\n", name, settings, inp + gain - out, c, sp, s / c, c / k }'
done

echo
awk -v k1="${med[0]}" -v k4="${med[2]}" -v lsp="${med[3]}" -v calfLim="${med[8]}" -v lspLim="${med[9]}" -v s="$seconds" '
function verdict (ok) { return ok ? "met" : "NOT met" }
BEGIN {
    printf "Goals:\n"
    printf "  K4L 1x at least 350x real time:               %.0fx  %s\n", s / k1, verdict (s / k1 >= 350)
    printf "  K4L 1x at most 1.6x LSP Compressor Stereo:    %.2fx  %s\n", k1 / lsp, verdict (k1 / lsp <= 1.6)
    printf "  K4L 4x at least 70x real time:                %.0fx  %s\n", s / k4, verdict (s / k4 >= 70)
    printf "  K4L 4x at most 2x Calf Limiter 4x:            %.2fx  %s\n", k4 / calfLim, verdict (k4 / calfLim <= 2)
    printf "  K4L 4x at most 2x LSP Limiter Stereo 4x:      %.2fx  %s\n", k4 / lspLim, verdict (k4 / lspLim <= 2)
}'
