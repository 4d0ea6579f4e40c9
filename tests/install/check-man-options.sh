#!/usr/bin/env bash
# The long options a program's --help lists and those its manual page lists must be the same:
#   check-man-options.sh PROGRAM MANPAGE.1
# Any word that starts with two dashes counts, in the usage lines, the option list and the
# prose alike, so a new option needs no change here, only its place in both texts. Short
# aliases (-h) are the manual page's own business.
set -euo pipefail

program="$1"
page="$2"
name="$(basename "$program")"

longOptions() { grep -oE -- '--[a-z][a-z0-9-]*' | sort -u; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$program" --help | longOptions > "$work/help"
# roff writes a dash as \- and may switch fonts inside a word (\fB, \fR, \fI, \fP).
sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$page" | longOptions > "$work/page"

if [ ! -s "$work/help" ]; then
    echo "check-man-options: $name --help lists no options" >&2
    exit 1
fi

onlyHelp="$(comm -23 "$work/help" "$work/page")"
onlyPage="$(comm -13 "$work/help" "$work/page")"

words() { tr '\n' ' ' <<< "$1"; }

if [ -n "$onlyHelp" ] || [ -n "$onlyPage" ]; then
    [ -z "$onlyHelp" ] || echo "check-man-options: in $name --help but not in $(basename "$page"): $(words "$onlyHelp")" >&2
    [ -z "$onlyPage" ] || echo "check-man-options: in $(basename "$page") but not in $name --help: $(words "$onlyPage")" >&2
    exit 1
fi

echo "check-man-options: $name --help and $(basename "$page") both list $(words "$(cat "$work/help")")"
