#!/bin/sh
# The guest's first process (busybox sh in a small initramfs). Loads the
# modules that a stock kernel keeps outside itself, mounts the host's root
# read-only and the case folder read-write over 9p, and runs the case script
# inside the host's root, so that the binaries built on the host run
# unchanged. The machine powers off when the case script ends, whatever it
# did.
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in /modules/*.ko; do insmod "$module" || echo "guest: insmod $module failed"; done

# Parameters come on the kernel command line: tessivon.script=,
# tessivon.work=, tessivon.project=
script=
work=
project=
for word in $(cat /proc/cmdline); do
    case "$word" in
        tessivon.script=*) script=${word#tessivon.script=} ;;
        tessivon.work=*) work=${word#tessivon.work=} ;;
        tessivon.project=*) project=${word#tessivon.project=} ;;
    esac
done

# The guest writes to a /tmp and /run of its own; the project is put back
# in place on top of them, since a checkout may well live under /tmp.
root=/host
mkdir -p /project
mount -t 9p -o trans=virtio,version=9p2000.L,ro hostroot "$root" &&
    mount --bind "$root$project" /project &&
    mount -t tmpfs tmpfs "$root/tmp" &&
    mount -t tmpfs tmpfs "$root/run" &&
    { [ -d "$root$project" ] || mkdir -p "$root$project"; } &&
    mount --bind /project "$root$project" &&
    mount -t 9p -o trans=virtio,version=9p2000.L,rw,cache=none work "$root$work" &&
    mount --bind /dev "$root/dev" &&
    mount --bind /proc "$root/proc" &&
    mount --bind /sys "$root/sys" || echo "guest: mounts failed"

echo "guest: up after $(cut -d' ' -f1 /proc/uptime) s, running $script"
chroot "$root" /bin/bash "$script" "$work" > /dev/console 2>&1
echo "guest: case script ended with $? after $(cut -d' ' -f1 /proc/uptime) s"
sync
poweroff -f
