#!/usr/bin/env bash
# Installs the Debian packages K4L builds with and fetches JUCE 8.0.6 from Debian's
# archive (the trixie source package, with Debian's patches applied) into .deps/juce.
# Idempotent: a second run installs and downloads nothing.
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
    libflac-dev libvorbis-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    liblilv-dev libsndfile1-dev lv2-dev sordi serdi
    xvfb xauth fonts-dejavu-core
    clang-14 libclang-rt-14-dev llvm-14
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
# A private apt configuration keeps the system's own sources untouched.
if [ ! -f "$deps/juce/.k4l-complete" ]; then
    echo "setup: fetching JUCE $juce_version from Debian's archive"
    work="$deps/juce-download"
    rm -rf "$work" "$deps/juce"
    mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main" \
        > "$work/sources.list"
    apt_opts=(-o "Dir::Etc::sourcelist=$work/sources.list" -o "Dir::Etc::sourceparts=-"
              -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
              -o "APT::Sandbox::User=root")
    apt-get "${apt_opts[@]}" -qq update
    (cd "$work" && apt-get "${apt_opts[@]}" -qq source --download-only "juce=$juce_version")
    (cd "$work" && dpkg-source -x "juce_$juce_version.dsc" "$deps/juce" >/dev/null 2>&1)
    touch "$deps/juce/.k4l-complete"
    rm -rf "$work"
fi
