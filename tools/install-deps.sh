#!/usr/bin/env bash
# Brings the Debian packages the build, the tests and the benches need.
# As root: one apt-get update, then apt-get install of only the packages that are missing.
# As anyone else: names the missing packages and fails when a required one is among them.
#   --bench   also the bench tools (time, python3 and script for the pseudo-terminal drivers; hyperfine when the archive has it)
#   --format  also clang-format
#   --package also what make deb and its checks use (dpkg-dev, lintian, mandoc)
#   --ftn     also binkd and crashmail, for the test network of the wall's echo (skipped without)
#   --browser also chromium and Debian's default monospace font, for the end-to-end checks of the
#             wall's web page (skipped without them)
set -euo pipefail

required=(cmake g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
          libvterm-dev pkg-config make libtelnet-dev telnet libansilove-dev python3)
optional=()
for arg in "$@"; do
    case "$arg" in
        --bench) optional+=(time hyperfine python3 util-linux) ;;
        --format) optional+=(clang-format) ;;
        --package) optional+=(dpkg-dev lintian mandoc groff-base) ;;
        --ftn) optional+=(binkd crashmail) ;;
        --browser) optional+=(chromium fonts-dejavu-core) ;;
        *) echo "install-deps.sh: unknown option $arg" >&2; exit 2 ;;
    esac
done

installed() {
    [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" == "install ok installed" ]]
}

missing_required=()
for p in "${required[@]}"; do installed "$p" || missing_required+=("$p"); done
missing_optional=()
for p in "${optional[@]}"; do installed "$p" || missing_optional+=("$p"); done

if (( ${#missing_required[@]} == 0 && ${#missing_optional[@]} == 0 )); then
    exit 0
fi

if (( EUID != 0 )); then
    (( ${#missing_required[@]} )) && echo "missing packages: ${missing_required[*]}" >&2
    (( ${#missing_optional[@]} )) && echo "missing optional packages: ${missing_optional[*]}" >&2
    echo "run as root to install them: sudo $0 $*" >&2
    (( ${#missing_required[@]} == 0 ))
    exit
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
if (( ${#missing_required[@]} )); then
    apt-get install -y -q --no-install-recommends "${missing_required[@]}"
fi
# The optional ones one by one: an archive without one of them must not stop the rest.
for p in "${missing_optional[@]}"; do
    apt-get install -y -q --no-install-recommends "$p" || echo "optional package $p not installed" >&2
done
