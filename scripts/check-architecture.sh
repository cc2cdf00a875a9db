#!/usr/bin/env bash
# Keeps the source tree in its layered shape. Fails (exit 1), naming each
# offending file, when
#   - the folders include each other in a circle, or one folder includes a
#     folder its row of the layer table below does not allow;
#   - the layer table or the list of scanned folders names a folder that
#     does not exist;
#   - a built library of the logic, the platform or the front ends defines a
#     mutable global (anything in writable data the compiler did not make);
#   - the Linux back end spells a Windows device path or registry name.
#
# Usage: check-architecture.sh [--print-layers] [--source DIR] [--nm NM] [BUILD_DIR]
#   --print-layers  print the layer table and end
#   --source DIR    the source tree (default: the one holding this script)
#   --nm NM         the nm to read the libraries with (default: $NM or nm)
#   BUILD_DIR       where the libraries were built (default: build/ of the source)
set -euo pipefail

# The layer table: the one place that says which folder may include which.
# One row per folder: "folder -> allowed folders". A folder is a top-level
# folder, or a sub-folder of platform/ or frontends/ (their own files count
# as "platform" and "frontends"); a pattern with * ("platform/*") stands
# for every such folder it matches. "-> *" allows everything; only the program's
# assembly and the tests have it. Files under a tests/ folder anywhere, and
# tests/, fuzz/, bench/ themselves, may include anything. Each front end
# lists exactly the folders it includes. A folder without a row is an error,
# so a new back end has to be placed here first; so is a row for a folder
# that does not exist, so a removed folder leaves no permission behind.
LAYERS='
common            ->
platform          -> common
localization      -> platform common
link              -> platform common
protocol          -> link platform common
update            -> protocol link trust catalog platform common
trust             -> common
catalog           -> common
app               -> update protocol link trust catalog localization platform common
platform/portable -> platform common
platform/windows  -> platform common
platform/sim      -> platform/windows platform/portable platform common
platform/linux    -> platform/portable platform common
platform/win32    -> platform/windows platform/portable platform common
platform/recording -> platform/sim trust platform/portable platform common
frontends         -> localization platform
frontends/console -> frontends localization platform/portable platform common
frontends/qt      -> frontends localization platform
frontends/win32   -> frontends localization platform
main              -> *
tests             -> *
fuzz              -> *
bench             -> *
'
# (The simulator's printer model shares only the frame bytes with the
# protocol, from common/; should it come to share the protocol's helpers,
# add "protocol" to the platform/sim row.)

# Folders whose includes make up the graph.
SCANNED='common localization link protocol update trust catalog app platform frontends main'

# Words that only a Windows back end has a reason to spell.
LINUX_FORBIDDEN='\\?\ vid_ pid_ #{ PIPE00 PIPE01 CurrentControlSet DeviceInstanceId parentIdPrefix IRegistry IDeviceSetup IDeviceIo'

script_dir=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$script_dir/.." && pwd)
build_dir=
nm_tool=${NM:-nm}
print_layers=0
while [ $# -gt 0 ]; do
    case $1 in
        --print-layers) print_layers=1 ;;
        --source) source_dir=$2; shift ;;
        --source=*) source_dir=${1#--source=} ;;
        --nm) nm_tool=$2; shift ;;
        --nm=*) nm_tool=${1#--nm=} ;;
        -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "check-architecture: unknown option $1" >&2; exit 2 ;;
        *) build_dir=$1 ;;
    esac
    shift
done
[ -n "$build_dir" ] || build_dir=$source_dir/build

export LAYERS SCANNED LINUX_FORBIDDEN
exec python3 - "$print_layers" "$source_dir" "$build_dir" "$nm_tool" <<'PYTHON'
import fnmatch
import os
import re
import subprocess
import sys

print_layers = sys.argv[1] == "1"
source_dir, build_dir, nm_tool = sys.argv[2], sys.argv[3], sys.argv[4]


def parse_layers(text):
    rows = []
    for number, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not line:
            continue
        if "->" not in line:
            sys.exit(f"check-architecture: layer table row without '->': {line}")
        folder, allowed = line.split("->", 1)
        rows.append((folder.strip(), allowed.split()))
    return rows


LAYERS = parse_layers(os.environ["LAYERS"])

if print_layers:
    for folder, allowed in LAYERS:
        print(f"{folder:<18} -> {', '.join(allowed) if allowed else '(nothing)'}")
    sys.exit(0)

problems = []


def problem(text):
    problems.append(text)
    print(text)


# --- the table and the scanned folders name folders that exist ----------
def folders_matching(pattern):
    if "*" not in pattern:
        return [pattern] if os.path.isdir(os.path.join(source_dir, pattern)) else []
    parent = os.path.dirname(pattern)
    parent_dir = os.path.join(source_dir, parent)
    if not os.path.isdir(parent_dir):
        return []
    return [f"{parent}/{name}" for name in sorted(os.listdir(parent_dir))
            if os.path.isdir(os.path.join(parent_dir, name)) and fnmatch.fnmatchcase(f"{parent}/{name}", pattern)]


for folder, allowed in LAYERS:
    if not folders_matching(folder):
        problem(f"architecture: the layer table has a row for {folder}, which does not exist"
                " (scripts/check-architecture.sh)")
    for target in allowed:
        if target != "*" and not folders_matching(target):
            problem(f"architecture: the layer table's row for {folder} allows {target}, which does not exist"
                    " (scripts/check-architecture.sh)")
for top in os.environ["SCANNED"].split():
    if not os.path.isdir(os.path.join(source_dir, top)):
        problem(f"architecture: scanned folder {top} does not exist (scripts/check-architecture.sh)")


def row_of(node):
    # An exact row wins over a pattern ("platform/sim" before "platform/*").
    for folder, allowed in LAYERS:
        if folder == node:
            return allowed
    for folder, allowed in LAYERS:
        if "*" in folder and fnmatch.fnmatchcase(node, folder):
            return allowed
    return None


def allows(allowed, target):
    return any(fnmatch.fnmatchcase(target, pattern) for pattern in allowed)


TOP_LEVEL = {name for name in os.listdir(source_dir) if os.path.isdir(os.path.join(source_dir, name))}


def node_of(path):
    """The folder a file (or an included path) belongs to, or None when it is
    not part of the tree (a third-party header)."""
    parts = path.split("/")
    if len(parts) < 2 or parts[0] not in TOP_LEVEL:
        return None
    if "tests" in parts[:-1]:
        return "tests"
    if parts[0] in ("platform", "frontends") and len(parts) > 2:
        return parts[0] + "/" + parts[1]
    return parts[0]


# --- includes -----------------------------------------------------------
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
edges = {}  # (from, to) -> [(file, included)]
for top in os.environ["SCANNED"].split():
    root = os.path.join(source_dir, top)
    for directory, subdirs, files in os.walk(root):
        subdirs.sort()
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            file = os.path.relpath(os.path.join(directory, name), source_dir).replace(os.sep, "/")
            source = node_of(file)
            with open(os.path.join(directory, name), encoding="utf-8", errors="replace") as handle:
                for line in handle:
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = node_of(match.group(1))
                    if target is None or target == source:
                        continue
                    edges.setdefault((source, target), []).append((file, match.group(1)))

nodes = sorted({n for edge in edges for n in edge})
graph = {n: sorted({t for (s, t) in edges if s == n}) for n in nodes}


def edge_files(source, target):
    return "".join(f"\n      {file} includes \"{included}\"" for file, included in edges[(source, target)])


# Strongly connected components (Tarjan); every one of more than one folder
# holds at least one circle.
index, low, on_stack, stack, components = {}, {}, set(), [], []


def connect(node):
    index[node] = low[node] = len(index)
    stack.append(node)
    on_stack.add(node)
    for target in graph[node]:
        if target not in index:
            connect(target)
            low[node] = min(low[node], low[target])
        elif target in on_stack:
            low[node] = min(low[node], index[target])
    if low[node] == index[node]:
        component = []
        while True:
            member = stack.pop()
            on_stack.discard(member)
            component.append(member)
            if member == node:
                break
        components.append(sorted(component))


for node in nodes:
    if node not in index:
        connect(node)


def circles_in(component, limit=20):
    """The simple circles within one component, each once, shortest first."""
    members = set(component)
    found = []
    for start in component:
        # Circles through `start` over folders after it only, so each is found once.
        allowed = {m for m in component if m >= start}
        path = [start]

        def walk(node):
            for target in graph[node]:
                if target not in members or target not in allowed:
                    continue
                if target == start:
                    found.append(list(path))
                elif target not in path and len(found) < limit:
                    path.append(target)
                    walk(target)
                    path.pop()

        walk(start)
    return sorted(found, key=len)[:limit]


for component in components:
    if len(component) < 2:
        continue
    for circle in circles_in(component):
        chain = " -> ".join(circle + [circle[0]])
        detail = "".join(
            f"\n    {a} -> {b}:{edge_files(a, b)}" for a, b in zip(circle, circle[1:] + circle[:1])
        )
        problem(f"architecture: circle {chain}{detail}")

for node in nodes:
    if row_of(node) is None:
        problem(f"architecture: folder {node} has no row in the layer table (scripts/check-architecture.sh)")
for (source, target) in sorted(edges):
    allowed = row_of(source)
    if allowed is None or allows(allowed, target):
        continue
    may = ", ".join(allowed) if allowed else "nothing"
    problem(f"architecture: {source} must not include {target} ({source} may include {may}):"
            f"{edge_files(source, target)}")

# --- mutable globals ----------------------------------------------------
# Symbols the compiler or the runtime makes itself: one-time-initialisation
# guards, coverage counters, sanitizer bookkeeping, iostream's initialiser,
# the type information of classes, and section names.
COMPILER_MADE = re.compile(
    r"^(guard variable for |vtable for |construction vtable for |VTT for |typeinfo for |typeinfo name for "
    r"|__gcov|__llvm_gcov|__llvm_prf|__profc_|__profd_|__asan|___asan|__odr_asan|__ubsan|__sancov"
    r"|__sanitizer|__tsan|__msan|__lsan|std::|__gnu_cxx::|\.)"
)
CONSTANT_NAME = re.compile(r"(^|::)(k[A-Z0-9]\w*|[A-Z][A-Z0-9_]{2,})$")


def excluded_library(name):
    return any(word in name for word in ("test", "fuzz", "bench"))


libraries = []
if os.path.isdir(build_dir):
    for directory, subdirs, files in os.walk(build_dir):
        subdirs[:] = sorted(d for d in subdirs if d not in ("wineprefix", "googletest", "_deps"))
        for name in sorted(files):
            if name.startswith("libtessivon_") and name.endswith(".a") and not excluded_library(name):
                libraries.append(os.path.join(directory, name))
# A build folder kept from an older layout may still hold libraries no
# target makes any more: CMake's list of the build's targets tells them apart.
targets_file = os.path.join(build_dir, "CMakeFiles", "TargetDirectories.txt")
if os.path.isfile(targets_file):
    with open(targets_file) as listing:
        targets = {os.path.basename(line.strip())[: -len(".dir")] for line in listing
                   if line.strip().endswith(".dir")}
    libraries = [library for library in libraries
                 if os.path.basename(library)[len("lib"): -len(".a")] in targets]
if not libraries:
    problem(f"architecture: no library libtessivon_*.a under {build_dir}: build the program first")

for library in libraries:
    shown = os.path.relpath(library, build_dir)
    try:
        listing = subprocess.run(
            [nm_tool, "-C", "--defined-only", "--format=sysv", library],
            check=True, capture_output=True, text=True,
        ).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        problem(f"architecture: cannot read {shown} with {nm_tool}: {error}")
        continue
    member = "?"
    found = []
    for line in listing.splitlines():
        header = re.match(r"^Symbols from .*\[(.+)\]:$", line)
        if header:
            member = header.group(1)
            continue
        fields = [field.strip() for field in line.split("|")]
        if len(fields) < 7:
            continue
        name, kind, section = fields[0], fields[2], fields[6]
        if kind not in ("B", "b", "D", "d"):
            continue
        # Read-only once relocated: tables of pointers to constants.
        if section.startswith(".data.rel.ro"):
            continue
        if COMPILER_MADE.match(name):
            continue
        found.append((member, name, section))
    for member, name, section in found:
        hint = ""
        if section.startswith(".bss") and CONSTANT_NAME.search(name):
            hint = (" (a constant built at run time, such as a std::u16string, still takes writable"
                    " memory: make it a constexpr array or string view)")
        problem(f"architecture: mutable global {name} in {shown}({member}), section {section}{hint}")

# --- the Linux back end speaks Linux ------------------------------------
linux_root = os.path.join(source_dir, "platform", "linux")
words = os.environ["LINUX_FORBIDDEN"].split()
patterns = []
for word in words:
    if word in ("vid_", "pid_"):
        # A USB id in Windows form, or a literal that builds one; not pid_t.
        patterns.append((word, re.compile(re.escape(word) + r'(?:[0-9a-f]{4}(?![0-9a-z_])|["\'])', re.I)))
    else:
        patterns.append((word, re.compile(re.escape(word), re.I)))
if os.path.isdir(linux_root):
    for directory, subdirs, files in os.walk(linux_root):
        subdirs.sort()
        for name in sorted(files):
            path = os.path.join(directory, name)
            shown = os.path.relpath(path, source_dir).replace(os.sep, "/")
            with open(path, "rb") as handle:
                data = handle.read()
            if b"\0" in data:
                continue
            for number, line in enumerate(data.decode("utf-8", "replace").splitlines(), 1):
                for word, pattern in patterns:
                    if pattern.search(line):
                        problem(f"architecture: {shown}:{number} spells the Windows form {word!r}: {line.strip()}")

if problems:
    print(f"architecture check: {len(problems)} problem(s)")
    sys.exit(1)
print(f"architecture check: clean ({len(nodes)} folders, {len(edges)} folder dependencies, "
      f"{len(libraries)} libraries)")
PYTHON
