#!/usr/bin/env python3
"""What the Windows installer holds, read with msitools: a 64-bit,
per-machine package of this version that puts the program, the language
file and the banner where the calling program's hand-off expects them,
creates the shared data folder without touching its permissions, and
replaces an older version of itself.

The program ships alone, so it must need no DLL but the system's.

Usage: msi_contents.py MSI VERSION UPDATER_EXE LANGUAGE_FILE BANNER_FILE [OBJDUMP]
Exits 77 (skipped) when wixl or msitools is not installed.
"""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

UPGRADE_CODE = "{78C7BD3A-489D-4C37-95D3-10245F97C6C3}"
# Summary information: the platform and language, and the word count whose
# bit 3 marks a package that installs without elevation (per user).
PID_TEMPLATE = "7"
PID_WORDCOUNT = "15"
NO_ELEVATION = 8
COMPONENT_64BIT = 256
# DLLs every Windows has; anything else (the C++ runtime, winpthread) would
# have to be installed beside the program.
SYSTEM_DLLS = {"advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll",
               "msvcrt.dll", "ole32.dll", "oleaut32.dll", "setupapi.dll", "shell32.dll",
               "shlwapi.dll", "user32.dll", "ws2_32.dll"}
UPGRADE_ONLY_DETECT = 2

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def export(msi, table):
    """The rows of one table as lists of fields, or None when it is absent."""
    result = subprocess.run(["msiinfo", "export", msi, table], capture_output=True, text=True)
    if result.returncode != 0:
        return None
    # Three header lines: the column names, their types and the keys.
    lines = result.stdout.replace("\r\n", "\n").split("\n")[3:]
    return [line.split("\t") for line in lines if line]


def long_name(default_dir):
    # A DefaultDir may carry a target and a source name ("target:source"),
    # each as "short|long".
    target = default_dir.split(":")[0]
    return target.split("|")[-1]


def directory_paths(msi):
    """Each directory's path from the root, as the folder properties and
    the names below them ("ProgramFiles64Folder/Tessivon Updater")."""
    rows = {row[0]: (row[1], long_name(row[2])) for row in export(msi, "Directory")}

    def path(directory):
        parent, name = rows[directory]
        if not parent or parent == directory:
            return ""
        above = path(parent)
        if name == ".":
            # A folder with no name of its own is the folder its property
            # names when it sits right under the root.
            return above or directory
        return f"{above}/{name}" if above else name

    return {directory: path(directory) for directory in rows}


def imported_dlls(objdump, exe):
    output = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
    return {line.split(":", 1)[1].strip().lower() for line in output.splitlines()
            if line.strip().startswith("DLL Name:")}


def main():
    if len(sys.argv) not in (6, 7):
        print(__doc__, file=sys.stderr)
        return 2
    msi, version, updater_exe, language_file, banner_file = sys.argv[1:6]
    objdump = sys.argv[6] if len(sys.argv) == 7 else None
    missing = [tool for tool in ("wixl", "msiinfo", "msiextract") if not shutil.which(tool)]
    if missing:
        print(f"{', '.join(missing)} not installed: skipped")
        return 77
    if not os.path.isfile(msi):
        print(f"no installer at {msi} (target msi)", file=sys.stderr)
        return 1

    summary = {row[0]: row[1] for row in export(msi, "_SummaryInformation")}
    check(summary.get(PID_TEMPLATE, "").split(";")[0] == "x64",
          f"platform is not x64: template {summary.get(PID_TEMPLATE)!r}")
    check(not int(summary.get(PID_WORDCOUNT, "0")) & NO_ELEVATION,
          f"word count {summary.get(PID_WORDCOUNT)} marks a per-user package")

    properties = {row[0]: row[1] for row in export(msi, "Property")}
    check(properties.get("ALLUSERS") == "1", f"ALLUSERS is {properties.get('ALLUSERS')!r}, not 1")
    check("MSIINSTALLPERUSER" not in properties, "MSIINSTALLPERUSER is set")
    check(properties.get("ProductVersion") == version,
          f"ProductVersion {properties.get('ProductVersion')!r}, project version {version!r}")
    check(properties.get("Manufacturer") == "Tessivon", "Manufacturer is not Tessivon")
    check(properties.get("ProductName") == "Tessivon Updater", "ProductName is not Tessivon Updater")
    check(properties.get("UpgradeCode") == UPGRADE_CODE, f"UpgradeCode {properties.get('UpgradeCode')}")

    # Where each file goes: file -> component -> directory -> path.
    paths = directory_paths(msi)
    components = {row[0]: row for row in export(msi, "Component")}
    installed = {}
    for row in export(msi, "File"):
        name = long_name(row[2])
        installed[f"{paths[components[row[1]][2]]}/{name}"] = row[1]
    program = "ProgramFiles64Folder/Tessivon Updater"
    expected_files = {
        f"{program}/tessivon-updater.exe",
        f"{program}/language.ini",
        f"{program}/Banner/Banner_Small.bmp",
    }
    check(set(installed) == expected_files, f"files installed as {sorted(installed)}")
    for component in components.values():
        check(int(component[3]) & COMPONENT_64BIT, f"component {component[0]} is not 64-bit")

    # The data folder and the configuration's empty key folder are created,
    # and nothing sets permissions on anything. No policy and no key is
    # installed: trust is the administrator's to give.
    created = sorted(paths[row[0]] for row in export(msi, "CreateFolder"))
    check(created == ["CommonAppDataFolder/Tessivon Updater", f"{program}/trusted-keys"],
          f"folders created: {created}")
    for table in ("LockPermissions", "MsiLockPermissionsEx"):
        rows = export(msi, table)
        check(not rows, f"{table} has rows: {rows}")

    # The major upgrade: older versions of this upgrade code are removed,
    # newer ones only detected (they stop the installation).
    upgrades = [row for row in export(msi, "Upgrade") if row[0] == UPGRADE_CODE]
    removes_older = [row for row in upgrades
                     if not int(row[4]) & UPGRADE_ONLY_DETECT and row[2] == version]
    detects_newer = [row for row in upgrades
                     if int(row[4]) & UPGRADE_ONLY_DETECT and row[1] == version]
    check(removes_older and detects_newer, f"no major upgrade rule: {upgrades}")
    actions = {row[0] for row in export(msi, "InstallExecuteSequence")}
    check({"FindRelatedProducts", "RemoveExistingProducts", "CreateFolders"} <= actions,
          "the upgrade or the data folder is not in the install sequence")
    launch = [row[0] for row in export(msi, "LaunchCondition")]
    check(any(row[-1] in condition for row in detects_newer for condition in launch),
          f"a newer version does not stop the installation: {launch}")

    # The files themselves, as msiextract lays them out below the program
    # folder: the very bytes of the build.
    with tempfile.TemporaryDirectory() as extracted:
        subprocess.run(["msiextract", "-C", extracted, msi], check=True, stdout=subprocess.DEVNULL)
        found = sorted(os.path.relpath(os.path.join(folder, name), extracted)
                       for folder, _, names in os.walk(extracted) for name in names)
        check(found == ["Tessivon Updater/Banner/Banner_Small.bmp", "Tessivon Updater/language.ini",
                        "Tessivon Updater/tessivon-updater.exe"], f"extracted {found}")
        for name, source in (("tessivon-updater.exe", updater_exe), ("language.ini", language_file),
                             ("Banner/Banner_Small.bmp", banner_file)):
            copy = os.path.join(extracted, "Tessivon Updater", name)
            check(os.path.isfile(copy) and filecmp.cmp(copy, source, shallow=False),
                  f"{name} differs from {source}")

    if objdump:
        dlls = imported_dlls(objdump, updater_exe)
        check(dlls and dlls <= SYSTEM_DLLS,
              f"the program needs DLLs Windows does not have: {sorted(dlls - SYSTEM_DLLS)}")

    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    if not failures:
        print(f"{msi}: x64, per machine, version {version}, {len(installed)} files, data folder")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
