#!/usr/bin/env bash
# Validates an LV2 bundle's data with lv2_validate (sord_validate against the installed LV2
# schema data). Fails on any error, or when the bundle has no data to check.
#
# One kind of finding is allowed, and counted: JUCE describes a choice with lv2:portProperty
# lv2:enumeration on the lv2:Parameter itself, which the LV2 1.18 schema only defines for ports.
# Hosts read it (JUCE's LV2 host turns it into a discrete parameter with its choice names), so it
# stays. (The on/off parameters say theirs with rdfs:range atom:Bool instead of lv2:toggled.)
#   validate-lv2.sh BUNDLE.lv2 PLUGIN_URI
set -euo pipefail

bundle="${1:?usage: validate-lv2.sh BUNDLE.lv2 PLUGIN_URI}"
uri="${2:?usage: validate-lv2.sh BUNDLE.lv2 PLUGIN_URI}"
shopt -s nullglob
files=("$bundle"/*.ttl)

if [ ${#files[@]} -eq 0 ]; then
    echo "no .ttl files in $bundle" >&2
    exit 1
fi

report="$(lv2_validate "${files[@]}" 2>&1 || true)"
echo "$report"

# Each error is a line "error: MESSAGE" followed by indented lines: subject, predicate, object.
read -r allowed others < <(awk -v uri="$uri" '
    function finish() {
        if (message == "") return
        if (message == "Subject not in domain <http://lv2plug.in/ns/lv2core#Port>" \
            && index(subject, uri ":") == 1 \
            && predicate == "http://lv2plug.in/ns/lv2core#portProperty" \
            && object == "http://lv2plug.in/ns/lv2core#enumeration")
            allowed++
        else
            others++
        message = ""
    }
    /^error: / { finish(); message = substr($0, 8); n = 0; subject = predicate = object = ""; next }
    /^ +[^ ]/ && message != "" {
        gsub(/^ +| +$/, "")
        n++
        if (n == 1) subject = $0; else if (n == 2) predicate = $0; else if (n == 3) object = $0
        next
    }
    /^Found [0-9]+ errors/ { finish(); total = $2 }
    END { finish(); print allowed + 0, others + 0 }
' <<<"$report")

if ! grep -qE "^Found [0-9]+ errors|^Found no errors|checked [0-9]+ restrictions" <<<"$report"; then
    echo "lv2_validate did not run to the end" >&2
    exit 1
fi

echo "lv2_validate: ${#files[@]} files; $allowed parameter port properties (kept for hosts), $others other errors"

if [ "$others" -ne 0 ]; then
    echo "lv2_validate found errors in $bundle" >&2
    exit 1
fi
