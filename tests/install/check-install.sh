#!/usr/bin/env bash
# Installs a build the way the Debian package is made (prefix /usr, --strip) into a scratch
# DESTDIR and checks what lands there:
#   check-install.sh BUILD_DIR CONFIG PROJECT_VERSION
# - exactly the expected files, with the permissions a package needs;
# - stripped binaries; plug-ins that export only their format's entry points and do not link
#   the audio codec libraries;
# - a valid desktop entry whose command and icon are installed, icons of the sizes their folders
#   name, manual pages that format without warnings, the copyright file and a changelog whose
#   latest entry is this version.
set -euo pipefail

build="$1"
config="$2"
version="$3"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

DESTDIR="$work/root" cmake --install "$build" --config "$config" --prefix /usr --strip > "$work/install.log"
root="$work/root"
usr="$root/usr"

failures=0
fail()
{
    echo "check-install: $*" >&2
    failures=$((failures + 1))
}

#==============================================================================
lv2Binary="lib/lv2/K4L.lv2/$(find "$usr/lib/lv2/K4L.lv2" -name '*.so' -printf '%f')"
vst3Binary="lib/vst3/K4L.vst3/Contents/$(find "$usr/lib/vst3/K4L.vst3/Contents" -name '*.so' -printf '%P')"

expected=(
    "bin/k4l 755"
    "bin/k4l-render 755"
    "$lv2Binary 644"
    "lib/lv2/K4L.lv2/manifest.ttl 644"
    "lib/lv2/K4L.lv2/dsp.ttl 644"
    "lib/lv2/K4L.lv2/ui.ttl 644"
    "$vst3Binary 644"
    "lib/vst3/K4L.vst3/Contents/Resources/moduleinfo.json 644"
    "share/applications/audio.nuvaro.k4l.desktop 644"
    "share/man/man1/k4l.1.gz 644"
    "share/man/man1/k4l-render.1.gz 644"
    "share/doc/k4l/copyright 644"
    "share/doc/k4l/changelog.gz 644"
)
iconSizes=(16 24 32 48 64 128 256)
for size in "${iconSizes[@]}"; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/audio.nuvaro.k4l.png 644")
done

printf '%s\n' "${expected[@]}" | sort > "$work/expected"
(cd "$usr" && find . -type f -printf '%P %m\n' -o ! -type d -printf '%P not-a-file\n') | sort > "$work/installed"

if ! diff -u "$work/expected" "$work/installed" > "$work/diff"; then
    fail "installed files differ from the expected ones (- expected, + installed):"
    sed -n '3,$p' "$work/diff" >&2
fi

if [ -n "$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)" ]; then
    fail "files outside the prefix: $(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)"
fi

if [ -n "$(find "$root" -type d ! -perm 755)" ]; then
    fail "folders without mode 755: $(find "$root" -type d ! -perm 755 -printf '%P ')"
fi

#==============================================================================
# The binaries.
for binary in bin/k4l bin/k4l-render "$lv2Binary" "$vst3Binary"; do
    [ -f "$usr/$binary" ] || continue

    if readelf -S "$usr/$binary" | grep -qE '\.symtab|\.debug_|\.comment'; then
        fail "$binary is not stripped"
    fi
done

checkPlugin()
{
    local binary="$1"
    shift
    [ -f "$usr/$binary" ] || return 0

    local exported
    exported="$(nm -D --defined-only "$usr/$binary" | awk '{ print $NF }' | sort | tr '\n' ' ')"
    local wanted
    wanted="$(printf '%s\n' "$@" | sort | tr '\n' ' ')"

    [ "$exported" = "$wanted" ] || fail "$binary exports '$exported', not only '$wanted'"

    local codecs
    codecs="$(readelf -d "$usr/$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -E '^lib(FLAC|vorbis|vorbisenc|vorbisfile|ogg)\.' || true)"
    [ -z "$codecs" ] || fail "$binary links the audio codecs: $codecs"
}

checkPlugin "$vst3Binary" GetPluginFactory ModuleEntry ModuleExit
checkPlugin "$lv2Binary" lv2_descriptor lv2ui_descriptor

#==============================================================================
# The desktop entry and its icon.
desktop="$usr/share/applications/audio.nuvaro.k4l.desktop"

if [ -f "$desktop" ]; then
    desktop-file-validate "$desktop" > "$work/desktop" 2>&1 || true
    [ ! -s "$work/desktop" ] || fail "desktop-file-validate: $(cat "$work/desktop")"

    command="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
    [ -f "$usr/bin/$command" ] || fail "the desktop entry runs '$command', which is not installed in bin"

    icon="$(sed -n 's/^Icon=//p' "$desktop")"
    [ -f "$usr/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "the desktop entry's icon '$icon' has no 48x48 picture"
fi

# A PNG's width and height are the big-endian words at bytes 16 and 20.
pngSize()
{
    od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }'
}

for size in "${iconSizes[@]}"; do
    picture="$usr/share/icons/hicolor/${size}x${size}/apps/audio.nuvaro.k4l.png"
    [ -f "$picture" ] || continue
    actual="$(pngSize "$picture")"
    [ "$actual" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $actual"
done

#==============================================================================
# Manual pages, the copyright file, the changelog.
for page in k4l k4l-render; do
    file="$usr/share/man/man1/$page.1.gz"
    [ -f "$file" ] || continue

    if ! zcat "$file" | groff -man -ww -z -Tutf8 > "$work/groff" 2>&1 || [ -s "$work/groff" ]; then
        fail "$page.1 does not format cleanly: $(cat "$work/groff")"
    fi

    zcat "$file" | grep -q "^\.TH .* \"K4L $version\"" || fail "$page.1 does not name K4L $version"
done

copyright="$usr/share/doc/k4l/copyright"
if [ -f "$copyright" ]; then
    head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
        || fail "the copyright file is not in Debian's machine-readable format"
    grep -q '^ *GNU AFFERO GENERAL PUBLIC LICENSE$' "$copyright" || fail "the copyright file lacks the AGPL's text"
    if grep -n '^$' "$copyright" | awk -F: 'NR > 1 && $1 == last + 1 { found = 1 } { last = $1 } END { exit !found }'; then
        fail "the copyright file has two empty lines in a row (a broken paragraph)"
    fi
fi

changelog="$usr/share/doc/k4l/changelog.gz"
if [ -f "$changelog" ]; then
    latest="$(zcat "$changelog" | head -n 1)"
    [[ "$latest" == "k4l ($version) "* ]] || fail "the changelog's latest entry is '$latest', not version $version (packaging/changelog.in)"
fi

if [ "$failures" -gt 0 ]; then
    echo "check-install: $failures problem(s); install log in the output above" >&2
    cat "$work/install.log" >&2
    exit 1
fi

echo "check-install: $(wc -l < "$work/installed") files installed as expected"
