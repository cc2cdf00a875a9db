# A fresh Debian root for the checks that need a machine with nothing but
# apt (the package's install and removal, the main job from a bare system).
# Sourced; run as root. The root is made once per build tree with mmdebstrap
# (--variant=apt) as a tarball and unpacked anew for every use, so the stages
# of one run share its download and its making but never each other's
# changes.
#
#     debian_root_make ROOT     unpack a fresh root at ROOT (made anew)
#     debian_root_mount ROOT    /proc, /sys and /dev inside it, undone at exit
#     debian_root_run ROOT CMD  CMD inside it as root, with a clean environment
#
# DEB_CHECK_SUITE names the suite (default bookworm); the mirror is the one
# this machine's apt uses.

debian_root_suite=${DEB_CHECK_SUITE:-bookworm}
debian_root_mirror=$(grep -hm1 '^URIs:' /etc/apt/sources.list.d/debian.sources 2>/dev/null |
    awk '{print $2}') || true
debian_root_mirror=${debian_root_mirror:-http://deb.debian.org/debian}
debian_root_cache=${DEBIAN_ROOT_CACHE:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build-root}
debian_root_mounts=()

debian_root_unmount_all() {
    local status=$? index
    for ((index = ${#debian_root_mounts[@]} - 1; index >= 0; index--)); do
        umount -l "${debian_root_mounts[$index]}" 2>/dev/null || true
    done
    debian_root_mounts=()
    return "$status"
}

# Mounts a killed run left below FOLDER go first, so that a removal never
# crosses into another file system (the machine's /dev).
debian_root_clear() {
    local folder=$1
    { grep -F " $folder/" /proc/mounts || true; } | awk '{print $2}' | sort -r |
        while read -r mount_point; do
            umount -l "$(printf '%b' "$mount_point")" || true
        done
    rm -rf --one-file-system "$folder"
}

debian_root_make() {
    local root=$1
    local tarball=$debian_root_cache/$debian_root_suite-apt.tar
    if [ ! -s "$tarball" ]; then
        mkdir -p "$debian_root_cache"
        echo "Making a $debian_root_suite root from $debian_root_mirror..."
        local start
        start=$(date +%s)
        # Apt's lists stay, so installing needs no second download of them;
        # the dates of the mirror's release files are not checked, as on this
        # machine.
        mmdebstrap --quiet --variant=apt --format=tar --skip=cleanup/apt/lists \
            --aptopt='Acquire::Check-Valid-Until "false"' --aptopt='Acquire::Check-Date "false"' \
            "$debian_root_suite" "$tarball.part" "$debian_root_mirror"
        mv "$tarball.part" "$tarball"
        echo "root made in $(($(date +%s) - start)) s"
    else
        echo "Unpacking the $debian_root_suite root made earlier in this build tree"
    fi
    debian_root_clear "$root"
    mkdir -p "$root"
    tar -C "$root" --numeric-owner -xpf "$tarball"
    cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
}

debian_root_mount() {
    local root=$1 fs
    for fs in proc sys dev; do
        mkdir -p "$root/$fs"
        case $fs in
            proc) mount -t proc proc "$root/proc" ;;
            sys) mount -t sysfs sysfs "$root/sys" ;;
            dev) mount --bind /dev "$root/dev" ;;
        esac
        debian_root_mounts+=("$root/$fs")
    done
}

debian_root_run() {
    local root=$1
    shift
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"
}
