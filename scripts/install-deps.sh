#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Each file in
# scripts/deps/ lists one group; pass group names to install only those
# (default: all groups). Run as root (CI does); skips apt when nothing is
# missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
groups=("$@")
if [ ${#groups[@]} -eq 0 ]; then
    for f in "$here"/deps/*.txt; do groups+=("$(basename "$f" .txt)"); done
fi
packages=()
for g in "${groups[@]}"; do
    while read -r line; do
        line=${line%%#*}
        for p in $line; do packages+=("$p"); done
    done < "$here/deps/$g.txt"
done
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
