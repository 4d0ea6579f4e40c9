#!/usr/bin/env bash
# Installs the Debian packages K4L builds with and fetches JUCE 8.0.6 from Debian's
# archive (the trixie source package, with Debian's patches applied) into .deps/juce.
# The archive is the one this machine's apt is configured with (its mirror, its proxy).
# Idempotent: a second run installs and downloads nothing; changing juce_version fetches anew.
#
#   scripts/setup.sh            build packages + JUCE
#   K4L_EXTRA_PACKAGES="a b"    more Debian packages to make sure of
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="$root/.deps"
juce_version="8.0.6+ds-2"

packages=(
    build-essential cmake pkg-config dpkg-dev ca-certificates debian-archive-keyring xz-utils
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxinerama-dev
    libxrandr-dev libxcursor-dev libxcomposite-dev libgl-dev libpng-dev libjpeg-dev zlib1g-dev
    libflac-dev libvorbis-dev libexpat1-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    # the install tests: desktop entry and man page checks
    desktop-file-utils groff-base
    liblilv-dev libsndfile1-dev lv2-dev sordi serdi
    xvfb xauth fonts-dejavu-core
    # applies K4L's changes to JUCE (scripts/juce-patches)
    patch
    clang-14 libclang-rt-14-dev llvm-14
    # k4l-render's loudness meter (ITU-R BS.1770 / EBU R128)
    libebur128-dev
    # The engine's 64-bit Arm cross build, its tests run under qemu-aarch64; GoogleTest is
    # built for it from the sources in the googletest package.
    g++-aarch64-linux-gnu qemu-user googletest
)
# shellcheck disable=SC2206
packages+=(${K4L_EXTRA_PACKAGES:-})

as_root()
{
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
    status="$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)"
    [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -qq
    as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# JUCE: Debian 12 ships JUCE 7 only, so take Debian's trixie source package of 8.0.6. apt checks
# the files against the archive's signed index; dpkg-source checks them against the .dsc.
# A private list of sources keeps the system's own untouched; the archive is the system's.
# The completion marker holds the version that was unpacked.
marker="$deps/juce/.k4l-complete"
if [ "$(cat "$marker" 2>/dev/null || true)" != "$juce_version" ]; then
    # shellcheck source=scripts/apt-archive.sh
    . "$root/scripts/apt-archive.sh"
    archive="$(k4l_debian_archive)" || { echo "setup: cannot fetch JUCE" >&2; exit 1; }
    echo "setup: fetching JUCE $juce_version from $archive"
    work="$deps/juce-download"
    rm -rf "$work" "$deps/juce"
    mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive trixie main" \
        > "$work/sources.list"
    apt_opts=(-o "Dir::Etc::sourcelist=$work/sources.list" -o "Dir::Etc::sourceparts=-"
              -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
              -o "APT::Sandbox::User=root")
    apt-get "${apt_opts[@]}" -qq update
    (cd "$work" && apt-get "${apt_opts[@]}" -qq source --download-only "juce=$juce_version")
    (cd "$work" && dpkg-source --no-copy -x "juce_$juce_version.dsc" "$deps/juce" >/dev/null 2>&1)
    echo "$juce_version" > "$marker"
    rm -rf "$work"
fi

# K4L's changes to JUCE (scripts/juce-patches, in name order), each applied once: a patch that is
# already in is left alone, one that neither applies nor is in stops the setup.
for p in "$root"/scripts/juce-patches/*.patch; do
    if patch -d "$deps/juce" -p1 -R --dry-run -s -f <"$p" >/dev/null 2>&1; then
        continue
    fi
    echo "setup: applying $(basename "$p") to JUCE"
    if ! patch -d "$deps/juce" -p1 -s -f --no-backup-if-mismatch <"$p"; then
        echo "setup: $(basename "$p") does not apply to $deps/juce" >&2
        exit 1
    fi
done
