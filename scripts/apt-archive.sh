# shellcheck shell=bash
# Sourced by setup.sh and check-package.sh: the Debian archive this machine's apt uses.
#
# apt itself reads its configuration (/etc/apt/sources.list and /etc/apt/sources.list.d/*.list
# and deb822 *.sources, with whatever Dir::Etc settings the machine has) and lists the indexes
# it would fetch; the first entry for this machine's release (or one of Debian's suite names),
# component main, is the archive: the user's own mirror or proxy if they configured one.
# Nothing here names an archive host.

# Prints the archive's URI without a trailing slash; fails with a message when apt knows none.
k4l_debian_archive()
{
    local codename="" uri

    if [ -r /etc/os-release ]; then
        # shellcheck disable=SC1091
        codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
    fi

    # shellcheck disable=SC2016
    uri="$(apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 2>/dev/null \
        | awk -v codename="$codename" '
            $3 == "main" && ($2 == codename || $2 ~ /^(stable|oldstable|testing|unstable|sid)$/) { print $1; exit }')"

    if [ -z "$uri" ]; then
        echo "no Debian archive found in apt's sources (/etc/apt/sources.list, /etc/apt/sources.list.d/*.list" \
             "or *.sources): add an entry for your Debian mirror with the suite ${codename:-of your release}" \
             "and the component main" >&2
        return 1
    fi

    echo "${uri%/}"
}

# Exports http_proxy / https_proxy from apt's Acquire::http(s)::Proxy settings for programs that
# fetch on their own (debootstrap), unless the environment already sets them.
k4l_apt_proxy_to_environment()
{
    local aptHttpProxy="" aptHttpsProxy=""
    eval "$(apt-config shell aptHttpProxy Acquire::http::Proxy aptHttpsProxy Acquire::https::Proxy)"

    if [ -n "$aptHttpProxy" ] && [ "$aptHttpProxy" != DIRECT ] && [ -z "${http_proxy:-}" ]; then
        export http_proxy="$aptHttpProxy"
    fi

    if [ -n "$aptHttpsProxy" ] && [ "$aptHttpsProxy" != DIRECT ] && [ -z "${https_proxy:-}" ]; then
        export https_proxy="$aptHttpsProxy"
    fi
}
