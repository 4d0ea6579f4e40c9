#!/usr/bin/env bash
# Tries the Debian package on a clean system. Builds the package (cpack -G DEB) and lintian's
# verdict on it, makes a fresh minimal Debian 12 root with debootstrap --variant=minbase,
# installs the package there with apt (so its dependencies come from the archive), and inside
# that root:
#   1. runs k4l-render --help, renders its demo and levels the demo's input into a FLAC file;
#   2. loads the LV2 plug-in from /usr/lib/lv2 in the repository's small LV2 host and renders;
#   3. loads the VST3 (and LV2) plug-in from /usr/lib through the test host, which checks its
#      parameters, programs, state, latency and bypass and that it sounds like the processor;
#   4. formats the manual pages with man.
# Needs root (debootstrap, chroot, mounts) and a few minutes: run by hand, not in CI. The Debian
# archive is the one this machine's apt is configured with (and its proxy, if any).
#
#   sudo scripts/check-package.sh      K4L_BUILD_DIR overrides the build folder (default ./build)
#   K4L_KEEP_ROOT=1                    keeps the Debian root afterwards and prints where it is
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${K4L_BUILD_DIR:-$root/build}"
suite=bookworm

if [ "$(id -u)" -ne 0 ]; then
    echo "check-package: needs root (debootstrap, chroot): sudo $0" >&2
    exit 2
fi

step() { printf '\n== %s\n' "$*"; }

K4L_EXTRA_PACKAGES="debootstrap lintian" "$root/scripts/setup.sh"

# shellcheck source=scripts/apt-archive.sh
. "$root/scripts/apt-archive.sh"
archive="$(k4l_debian_archive)"
k4l_apt_proxy_to_environment

#==============================================================================
step "building the package"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target K4L_All k4l-render k4l_lv2host k4l_host_tests k4l_direct_renderer \
    > "$build/check-package-build.log" 2>&1 || { tail -n 40 "$build/check-package-build.log" >&2; exit 1; }
(cd "$build" && rm -f k4l_*.deb && cpack -G DEB | tail -n 1)
deb="$(ls "$build"/k4l_*.deb)"
dpkg-deb --field "$deb"

step "lintian $(basename "$deb")"
lintian --display-info --pedantic "$deb" 2>&1 | grep -v 'running with root privileges' || true
if lintian "$deb" 2>/dev/null | grep -q '^E:'; then
    echo "check-package: lintian reports errors" >&2
    exit 1
fi
echo "lintian: no errors"

# The processor driven directly: the test host compares the installed plug-ins with it.
references="$build/tests/hosting/direct"
"$build/tests/hosting/k4l_direct_renderer" "$references" >/dev/null

#==============================================================================
step "a fresh Debian 12 ($suite, minbase) from $archive"
debian="$(mktemp -d /tmp/k4l-debian.XXXXXX)"
chmod 755 "$debian" # its root folder: apt's and man's own users must get through it
mounted=()

cleanup()
{
    for ((i = ${#mounted[@]} - 1; i >= 0; --i)); do
        umount -R -l "${mounted[$i]}" 2>/dev/null || true
    done

    if [ "${K4L_KEEP_ROOT:-0}" = 1 ]; then
        echo "check-package: the Debian root stays in $debian"
    else
        rm -rf --one-file-system "$debian"
    fi
}
trap cleanup EXIT

mkdir -p "$build/debootstrap-cache"
debootstrap --variant=minbase --cache-dir="$build/debootstrap-cache" "$suite" "$debian" "$archive" \
    > "$build/debootstrap.log" 2>&1 || { tail -n 30 "$build/debootstrap.log" >&2; exit 1; }
tail -n 1 "$build/debootstrap.log"

mount -t proc proc "$debian/proc" && mounted+=("$debian/proc")
mount --rbind /dev "$debian/dev" && mounted+=("$debian/dev")
mount --make-rslave "$debian/dev"
cp /etc/resolv.conf "$debian/etc/resolv.conf"

inside() { chroot "$debian" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
                  DEBIAN_FRONTEND=noninteractive ${http_proxy:+http_proxy="$http_proxy"} \
                  ${https_proxy:+https_proxy="$https_proxy"} "$@"; }

#==============================================================================
step "apt install ./$(basename "$deb")"
cp "$deb" "$debian/tmp/"
aptLog="$build/check-package-apt.log"

aptInside()
{
    inside apt-get "$@" > "$aptLog" 2>&1 || { cat "$aptLog" >&2; exit 1; }
}

aptInside update
aptInside install -y --no-install-recommends "/tmp/$(basename "$deb")"
sed -n '/^The following NEW packages/,/^[^ ]/p' "$aptLog" | sed '$d'
# shellcheck disable=SC2016
inside dpkg-query -W -f='${Package} ${Version}: ${Status}\n' k4l
inside dpkg -L k4l | grep -E '^/usr/(bin|lib)/.*[^/]$' | grep -vE '^/usr/lib/(lv2|vst3)$' | sort

# What the checks below bring in on top: man, and the LV2 host's libraries.
aptInside install -y --no-install-recommends man-db liblilv-0-0 libsndfile1

work=/tmp/k4l-check
mkdir -p "$debian$work"
cp "$build/tests/hosting/k4l_lv2host" "$build/tests/hosting/k4l_host_tests_artefacts/Release/k4l_host_tests" "$debian$work/"
# The test host reads the direct renders where the build put them.
mkdir -p "$debian$references"
cp -a "$references/." "$debian$references/"

#==============================================================================
step "k4l-render --help"
inside k4l-render --help | head -n 8

step "k4l-render: the demo, then its input levelled into a FLAC file"
inside sh -c "cd $work && k4l-render"
inside sh -c "cd $work && k4l-render --program 'Vocal Ride' --set peakReduction=6 k4l-demo-dry.wav levelled.flac"
inside sh -c "cd $work && ls -l k4l-demo-dry.wav k4l-demo.wav k4l-demo.png levelled.flac"

step "the LV2 plug-in from /usr/lib/lv2 in the small LV2 host"
inside ls /usr/lib/lv2
inside sh -c "cd $work && ./k4l_lv2host -p https://nuvaro.audio/plugins/k4l:peakReduction=6 -i k4l-demo-dry.wav -o lv2host.wav https://nuvaro.audio/plugins/k4l"
inside sh -c "cd $work && test -s lv2host.wav && ls -l lv2host.wav"

step "the installed plug-ins through the test host (VST3 from /usr/lib/vst3, LV2 from /usr/lib/lv2)"
# Everything but the editor (no display here) and the external LV2 host (run above).
inside env K4L_VST3_PATH=/usr/lib/vst3/K4L.vst3 K4L_LV2_PATH=/usr/lib/lv2/K4L.lv2 \
    "$work/k4l_host_tests" --gtest_brief=1 --gtest_filter='-*EditorOpens*:ExternalLv2Host.*'

step "man k4l-render"
inside env MANWIDTH=80 man k4l-render | head -n 20
inside env MANWIDTH=80 man k4l | head -n 12

step "check-package: the package installs and works on a fresh Debian 12"
