#!/usr/bin/env bash
# Checks a built tessivon-updater .deb the way a user meets it: in a fresh
# Debian root made with mmdebstrap, the package is installed with apt (its
# dependencies come from the mirror), run, removed (nothing of it may stay)
# and installed again, used, removed (the data stays) and purged (the data
# goes). Run as root:
#
#     bash packaging/linux/check-deb.sh PACKAGE.deb [WORK_FOLDER]
#
# The work folder (default: beside the package) holds the Debian root and
# the file lists; it is made anew on every run.
set -euo pipefail

if [ $# -lt 1 ] || [ ! -f "$1" ]; then
    echo "usage: $0 PACKAGE.deb [WORK_FOLDER]" >&2
    exit 2
fi
deb=$(realpath "$1")
work=$(realpath -m "${2:-$(dirname "$deb")/deb-check}")
package=tessivon-updater
data_folder="/var/lib/Tessivon Updater"
root=$work/root
. "$(dirname "$0")/../../tests/support/checks.sh"
. "$(dirname "$0")/../../tests/support/debian-root.sh"
trap debian_root_unmount_all EXIT

in_root() { debian_root_run "$root" "$@"; }
apt_in_root() { in_root apt-get -q -y -o Dpkg::Use-Pty=0 "$@"; }

# Every path of the root, without the kernel's file systems, apt's and
# dpkg's own state, caches and logs.
list_root() {
    (cd "$root" && find . -xdev -mindepth 1 | sed 's|^\.||' |
        grep -vE '^/(proc|sys|dev|run|tmp)(/|$)|^/var/(lib/(apt|dpkg)|cache|log)(/|$)|^/etc/ld\.so\.cache$' |
        LC_ALL=C sort)
}

# --- A fresh Debian root ------------------------------------------------------
debian_root_clear "$work"
mkdir -p "$work"
debian_root_make "$root"
debian_root_mount "$root"
cp "$deb" "$root/tmp/$package.deb"
# The root runs no udev; a stand-in that records its calls and fails shows
# that the package asks udev to reload where it runs, and that a failing
# udev never fails the package.
# (In /usr/sbin: apt gives dpkg a PATH without /usr/local.)
if [ -e "$root/usr/sbin/udevadm" ] || [ -e "$root/usr/bin/udevadm" ]; then
    echo "the fresh root already has udevadm" >&2
    exit 1
fi
mkdir -p "$root/run/udev"
printf '#!/bin/sh\necho "$*" >>/run/udevadm-calls\nexit 1\n' >"$root/usr/sbin/udevadm"
chmod 755 "$root/usr/sbin/udevadm"
list_root >"$work/files-before.txt"

# --- First install: it runs and is set up as designed ---------------------------
echo "Installing the package and what it depends on..."
start=$(date +%s)
apt_in_root install --no-install-recommends "/tmp/$package.deb" >"$work/install-1.log" 2>&1 ||
    { cat "$work/install-1.log"; exit 1; }
echo "installed in $(($(date +%s) - start)) s"
in_root dpkg -L "$package" | LC_ALL=C sort >"$work/package-files.txt"

check "install asked udev to reload its rules" grep -qx "control --reload-rules" "$root/run/udevadm-calls"

help_text=$(in_root tessivon-updater --help 2>&1) || true
check "--help describes the program" grep -q "Firmware updater for card printers on USB" <<<"$help_text"
check "--help names the commands" bash -c 'grep -qw list <<<"$1" && grep -qw update <<<"$1" && grep -qw history <<<"$1"' _ "$help_text"
list_status=0
list_text=$(in_root timeout 60 tessivon-updater list --simulate 2>&1) || list_status=$?
echo "$list_text"
check "list --simulate ends with 0" test "$list_status" -eq 0
check "list --simulate shows the simulated printer ready with its version" \
    grep -qE '^SIM0001 +Card Printer 1 +ready +E1\.05$' <<<"$list_text"
# Even with a display named, a command never opens the dialog's module, so
# no Qt library is loaded (the dynamic loader names every file it maps).
loaded_files=$(in_root env QT_QPA_PLATFORM=offscreen LD_DEBUG=files \
    timeout 60 tessivon-updater list --simulate 2>&1 >/dev/null) || true
check "list with a display named loads no Qt library" \
    bash -c '! grep -q "file=libQt6" <<<"$1" && grep -q "file=libusb" <<<"$1"' _ "$loaded_files"

# Names as the root knows them: its group numbers are not the machine's.
folder_state=$(in_root stat -c '%U:%G %a %F' "$data_folder" 2>&1) || true
echo "data folder: $folder_state"
check "the data folder is root:tessivon, mode 2775" test "$folder_state" = "root:tessivon 2775 directory"
check "the group is a system group of its own" bash -c \
    'gid=$(chroot "$1" getent group tessivon | cut -d: -f3) && [ -n "$gid" ] && [ "$gid" -lt 1000 ]' _ "$root"
check "the rule is in udev's folder" test -s "$root/usr/lib/udev/rules.d/70-tessivon-printer.rules"
check "the language file is shared data" test -s "$root/usr/share/$package/language.ini"
check "the manual page has the hand-off, the files and the exit status" bash -c \
    'zcat "$1" | grep -q "^\.SH \"\?HAND-OFF" && zcat "$1" | grep -q "^\.SH \"\?FILES" && zcat "$1" | grep -q "^\.SH \"EXIT STATUS\""' \
    _ "$root/usr/share/man/man1/$package.1.gz"
check "the desktop entry and its icon are there" bash -c \
    'test -s "$1/usr/share/applications/tessivon-updater.desktop" && test -s "$1/usr/share/icons/hicolor/scalable/apps/tessivon-updater.svg"' \
    _ "$root"
check "the menu entry opens the printers window, not the hand-off flow" \
    grep -qx "Exec=tessivon-updater window" "$root/usr/share/applications/tessivon-updater.desktop"

# --- The graphical front end, when the package has the Qt module -------------
module=$(grep -E '/tessivon-qt-frontend\.so$' "$work/package-files.txt" || true)
if [ -z "$module" ]; then
    echo "skipped: the dialog through the Qt module (the package has no tessivon-qt-frontend.so)"
else
    mkdir -p "$root/tmp/dialog"
    printf 'E2.10\r\nfirmware.bin\r\n' >"$root/tmp/dialog/Updatefile.txt"
    printf '*Card Printer 1\r\nGerman\r\n/usr/share/%s' "$package" >"$root$data_folder/printer.txt"
    # Perl (essential in every Debian root) starts the program and tells a
    # handled SIGTERM (exit code 143) from a death by the signal, which a
    # shell would report as 143 too.
    chroot "$root" /usr/bin/perl -e '
        my $pid = fork() // die "fork: $!";
        if ($pid == 0) { chdir "/tmp/dialog" or die; exec @ARGV or die "exec: $!"; }
        open(my $out, ">", "/tmp/dialog/pid.tmp") or die; print $out $pid; close $out;
        rename "/tmp/dialog/pid.tmp", "/tmp/dialog/pid";
        waitpid($pid, 0);
        open($out, ">", "/tmp/dialog/status") or die;
        print $out (($? & 127) ? "signal " . ($? & 127) : "exit code " . ($? >> 8)); close $out;
    ' /usr/bin/env -i PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen \
        tessivon-updater --simulate >"$work/dialog.log" 2>&1 &
    runner_pid=$!
    loaded=no
    dialog_pid=
    for _ in $(seq 300); do
        if [ -z "$dialog_pid" ]; then dialog_pid=$(cat "$root/tmp/dialog/pid" 2>/dev/null) || true; fi
        if [ -n "$dialog_pid" ]; then
            maps=$(cat "/proc/$dialog_pid/maps" 2>/dev/null) || break
            if grep -q 'libQt6Widgets' <<<"$maps" && grep -qF "$module" <<<"$maps"; then
                loaded=yes
                break
            fi
        fi
        sleep 0.1
    done
    check "a dialog run maps libQt6Widgets and $module" test "$loaded" = yes
    if [ -n "$dialog_pid" ]; then
        kill -TERM "$dialog_pid" 2>/dev/null || true
        # An updater that does not end within 10 s is a failure, not a hang.
        for _ in $(seq 100); do
            if [ -e "$root/tmp/dialog/status" ]; then break; fi
            sleep 0.1
        done
        kill -KILL "$dialog_pid" 2>/dev/null || true
    fi
    wait "$runner_pid" || true
    dialog_end=$(cat "$root/tmp/dialog/status" 2>/dev/null) || dialog_end="no end recorded"
    check "SIGTERM ends the dialog with exit code 143 (it ended with $dialog_end)" \
        test "$dialog_end" = "exit code 143"
    if [ "$loaded" != yes ] || [ "$dialog_end" != "exit code 143" ]; then cat "$work/dialog.log"; fi
    rm -rf "$root/tmp/dialog" "$root$data_folder/printer.txt"
fi

# --- Removal leaves nothing of the package ---------------------------------------
apt_in_root remove "$package" >"$work/remove-1.log" 2>&1 || { cat "$work/remove-1.log"; exit 1; }
list_root >"$work/files-after.txt"
# What the dependencies that stay installed brought is theirs.
in_root sh -c 'dpkg-query -W -f "\${Status} \${binary:Package}\n" |
    awk "\$3 == \"installed\" { print \$4 }" | xargs dpkg -L' 2>/dev/null |
    # dpkg names files below /lib, /bin and /sbin where the merged /usr keeps them.
    sed -E 'p; s@^/(lib|lib64|bin|sbin)/@/usr/\1/@' | LC_ALL=C sort -u >"$work/dependency-files.txt"
LC_ALL=C comm -13 "$work/files-before.txt" "$work/files-after.txt" |
    LC_ALL=C comm -23 - "$work/dependency-files.txt" >"$work/files-new.txt"
LC_ALL=C comm -12 "$work/files-new.txt" "$work/package-files.txt" >"$work/left-behind.txt"
grep -iE "tessivon|^/usr/share/$package(/|$)" "$work/files-new.txt" >>"$work/left-behind.txt" || true
check "remove leaves no file of the package" test ! -s "$work/left-behind.txt"
check "remove of an unused install leaves no data folder" test ! -e "$root$data_folder"
check "remove asked udev to reload its rules again" \
    test "$(grep -cx "control --reload-rules" "$root/run/udevadm-calls")" -eq 2
check "remove keeps the group tessivon" bash -c 'chroot "$1" getent group tessivon >/dev/null' _ "$root"
if [ -s "$work/left-behind.txt" ]; then sort -u "$work/left-behind.txt"; fi
echo "other new paths after the removal, made by the dependencies' own scripts: $(wc -l <"$work/files-new.txt") (listed in $work/files-new.txt)"

# --- Data survives remove, not purge ----------------------------------------------
apt_in_root install --no-install-recommends "/tmp/$package.deb" >"$work/install-2.log" 2>&1 ||
    { cat "$work/install-2.log"; exit 1; }
printf 'Card Printer 1~updated' >"$root$data_folder/FWoutput.txt"
apt_in_root remove "$package" >"$work/remove-2.log" 2>&1 || { cat "$work/remove-2.log"; exit 1; }
check "remove keeps a used data folder and its file" test -f "$root$data_folder/FWoutput.txt"
apt_in_root purge "$package" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; exit 1; }
check "purge removes the data folder with its file" test ! -e "$root$data_folder"
check "purge leaves the package unknown to dpkg" \
    bash -c '! chroot "$1" dpkg-query -W -f "\${Status}" tessivon-updater >/dev/null 2>&1' _ "$root"

checks_end
