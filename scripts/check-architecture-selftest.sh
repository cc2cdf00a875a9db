#!/usr/bin/env bash
# Runs scripts/check-architecture.sh over small trees and libraries made in a
# temporary folder, each with one known fault (or none), and checks that the
# check fails exactly where it should and says where.
set -euo pipefail
check=$(cd "$(dirname "$0")" && pwd)/check-architecture.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cxx=${CXX:-c++}

failures=0
passes=0

# file path, then its lines
put() {
    local path=$1
    shift
    mkdir -p "$(dirname "$path")"
    printf '%s\n' "$@" >"$path"
}

# A library of the logic built from one source text.
archive() {  # build dir, library name, source text
    local dir=$1 name=$2 text=$3
    mkdir -p "$dir"
    printf '%s\n' "$text" >"$dir/$name.cpp"
    "$cxx" -std=c++17 -fPIE -O1 -c "$dir/$name.cpp" -o "$dir/$name.o"
    ar rcs "$dir/lib$name.a" "$dir/$name.o"
    rm "$dir/$name.cpp" "$dir/$name.o"
}

# A tree in the layered shape, with nothing wrong in it.
clean_tree() {
    local root=$1
    put "$root/common/error.h" '#pragma once' '#include <string>'
    put "$root/platform/types.h" '#include "common/error.h"'
    put "$root/platform/portable/clock.cpp" '#include "platform/types.h"'
    put "$root/platform/linux/bus.cpp" '#include "platform/portable/clock.h"' \
        '#include <sys/types.h>' 'pid_t child = 0;  // a process id is no USB id'
    put "$root/platform/linux/tests/bus_test.cpp" '#include "tests/support/frames.h"' '#include "gtest/gtest.h"'
    put "$root/link/port.cpp" '#include "link/port.h"' '#include "platform/types.h"'
    put "$root/protocol/frames.cpp" '#include "link/port.h"'
    put "$root/app/session.cpp" '#include "protocol/frames.h"' '#include "localization/texts.h"'
    put "$root/localization/texts.h" '#include "platform/types.h"'
    put "$root/update/result.h" '#include "protocol/frames.h"'
    put "$root/trust/keys.h" '#include "common/error.h"'
    put "$root/catalog/catalog.h" '#include "common/error.h"'
    put "$root/platform/windows/paths.h" '#include "platform/types.h"'
    put "$root/platform/sim/bus.h" '#include "platform/windows/paths.h"'
    put "$root/platform/win32/io.cpp" '#include "platform/windows/paths.h"'
    put "$root/platform/recording/capture.cpp" '#include "platform/sim/bus.h"' '#include "trust/keys.h"'
    put "$root/frontends/frontend.h" '#include "platform/types.h"'
    put "$root/frontends/console/console.cpp" '#include "frontends/frontend.h"' \
        '#include "localization/texts.h"'
    put "$root/frontends/qt/dialog.cpp" '#include "frontends/frontend.h"'
    put "$root/frontends/win32/dialog.cpp" '#include "frontends/frontend.h"'
    put "$root/fuzz/fuzz_frames.cpp" '#include "protocol/frames.h"'
    put "$root/bench/bench_frames.cpp" '#include "protocol/frames.h"'
    put "$root/main/main.cpp" '#include "frontends/console/console.h"'
    put "$root/tests/support/frames.h" '#include "protocol/frames.h"'
    archive "$root/build/platform" tessivon_platform \
        'constexpr int kTable[] = {1, 2, 3};
         const char* const kNames[] = {"one", "two"};
         int Pick(int i) { return kTable[i]; }
         const char* Name(int i) { return kNames[i]; }'
    # The tests' own libraries may hold what they like.
    archive "$root/build/tests" tessivon_test_support 'int calls;'
}

# expect NAME pass|fail SOURCE BUILD [text the output must hold]...
expect() {
    local name=$1 want=$2 source=$3 build=$4
    shift 4
    local output status=0
    output=$(bash "$check" --source "$source" "$build" 2>&1) || status=$?
    local ok=1
    if [ "$want" = pass ] && [ "$status" -ne 0 ]; then ok=0; fi
    if [ "$want" = fail ] && [ "$status" -ne 1 ]; then ok=0; fi
    local text
    for text in "$@"; do
        grep -qF -- "$text" <<<"$output" || { ok=0; echo "  missing: $text"; }
    done
    if [ "$ok" -eq 1 ]; then
        passes=$((passes + 1))
        echo "ok: $name (exit $status)"
    else
        failures=$((failures + 1))
        echo "FAILED: $name: expected $want, got exit $status; output:"
        sed 's/^/  | /' <<<"$output"
    fi
}

tree=$work/clean
clean_tree "$tree"
expect "clean tree" pass "$tree" "$tree/build" "architecture check: clean"

tree=$work/circle
clean_tree "$tree"
put "$tree/link/port.h" '#include "protocol/frames.h"'
expect "circle between two folders" fail "$tree" "$tree/build" \
    "architecture: circle link -> protocol -> link" \
    'link/port.h includes "protocol/frames.h"' \
    'protocol/frames.cpp includes "link/port.h"'

tree=$work/long-circle
clean_tree "$tree"
put "$tree/common/text.h" '#include "localization/texts.h"'
put "$tree/localization/texts.cpp" '#include "platform/types.h"'
expect "circle through three folders" fail "$tree" "$tree/build" \
    "architecture: circle common -> localization -> platform -> common" \
    "common must not include localization"

tree=$work/forbidden
clean_tree "$tree"
put "$tree/update/result.cpp" '#include "app/session.h"'
expect "include against the layers, no circle" fail "$tree" "$tree/build" \
    "architecture: update must not include app (update may include protocol, link, trust, catalog, platform, common)" \
    'update/result.cpp includes "app/session.h"'
if bash "$check" --source "$tree" "$tree/build" 2>&1 | grep -q "circle"; then
    failures=$((failures + 1))
    echo "FAILED: a forbidden include without a circle was reported as a circle"
fi

tree=$work/unplaced
clean_tree "$tree"
put "$tree/platform/freebsd/bus.cpp" '#include "platform/types.h"'
expect "back end without a row" fail "$tree" "$tree/build" \
    "architecture: folder platform/freebsd has no row in the layer table"

tree=$work/front-end-into-logic
clean_tree "$tree"
put "$tree/frontends/qt/dialog.cpp" '#include "frontends/frontend.h"' '#include "app/session.h"'
expect "a front end including the logic" fail "$tree" "$tree/build" \
    "architecture: frontends/qt must not include app (frontends/qt may include frontends, localization, platform)" \
    'frontends/qt/dialog.cpp includes "app/session.h"'

tree=$work/removed-folder
clean_tree "$tree"
rm -rf "$tree/trust"
expect "a row and a scanned folder for a folder that is gone" fail "$tree" "$tree/build" \
    "architecture: the layer table has a row for trust, which does not exist" \
    "architecture: scanned folder trust does not exist"

tree=$work/removed-target
clean_tree "$tree"
rm -rf "$tree/platform/windows"
put "$tree/platform/sim/bus.h" '#include "platform/types.h"'
put "$tree/platform/win32/io.cpp" '#include "platform/types.h"'
expect "a row allowing a folder that is gone" fail "$tree" "$tree/build" \
    "architecture: the layer table has a row for platform/windows, which does not exist" \
    "architecture: the layer table's row for platform/sim allows platform/windows, which does not exist"

tree=$work/sim-into-logic
clean_tree "$tree"
put "$tree/link/fake.cpp" '#include "platform/sim/bus.h"'
put "$tree/platform/sim/bus.h" '#include "platform/windows/setup.h"'
expect "logic reaching into a back end" fail "$tree" "$tree/build" \
    "architecture: link must not include platform/sim"

tree=$work/windows-forms
clean_tree "$tree"
put "$tree/platform/linux/path.cpp" \
    'const char16_t* kPath = u"\\\\?\\usb#vid_5e2a&pid_0031#SIM#{a5dcbf10}";' \
    'auto key = u"SYSTEM\\CurrentControlSet\\Enum\\USB";'
put "$tree/platform/linux/tests/bus_test.cpp" 'EXPECT_EQ(Read(u"\\PIPE01"), 0);'
expect "Windows forms in the Linux back end" fail "$tree" "$tree/build" \
    "platform/linux/path.cpp:1 spells the Windows form '\\\\\\\\?\\\\'" \
    "platform/linux/path.cpp:1 spells the Windows form 'vid_'" \
    "platform/linux/path.cpp:1 spells the Windows form 'pid_'" \
    "platform/linux/path.cpp:1 spells the Windows form '#{'" \
    "platform/linux/path.cpp:2 spells the Windows form 'CurrentControlSet'" \
    "platform/linux/tests/bus_test.cpp:1 spells the Windows form 'PIPE01'"

tree=$work/counter
clean_tree "$tree"
archive "$tree/build/logic" tessivon_logic 'int counter; int Next() { return ++counter; }'
expect "a mutable global in a library" fail "$tree" "$tree/build" \
    "architecture: mutable global counter in logic/libtessivon_logic.a(tessivon_logic.o), section .bss"

tree=$work/initialised
clean_tree "$tree"
archive "$tree/build/logic" tessivon_logic 'int retries = 3; int Next() { return --retries; }'
expect "a mutable global with a start value" fail "$tree" "$tree/build" \
    "architecture: mutable global retries in logic/libtessivon_logic.a(tessivon_logic.o), section .data"

tree=$work/constant-string
clean_tree "$tree"
archive "$tree/build/logic" tessivon_logic '#include <string>
namespace { const std::u16string kCaption = u"Card Printer"; }
std::size_t Length() { return kCaption.size(); }
std::size_t Status() { static const std::u16string kStatus = u"STA"; return kStatus.size(); }'
expect "constants built at run time" fail "$tree" "$tree/build" \
    "architecture: mutable global (anonymous namespace)::kCaption" \
    "architecture: mutable global Status()::kStatus" \
    "make it a constexpr array or string view"
if bash "$check" --source "$tree" "$tree/build" 2>&1 | grep -q "guard variable"; then
    failures=$((failures + 1))
    echo "FAILED: the compiler's guard variable was reported as a global"
fi

tree=$work/no-libraries
clean_tree "$tree"
rm -rf "$tree/build"
expect "nothing built" fail "$tree" "$tree/build" "architecture: no library libtessivon_*.a under"

layers=$(bash "$check" --print-layers)
for row in "common             -> (nothing)" \
    "app                -> update, protocol, link, trust, catalog, localization, platform, common" \
    "platform/sim       -> platform/windows, platform/portable, platform, common"; do
    if grep -qxF -- "$row" <<<"$layers"; then
        passes=$((passes + 1))
    else
        failures=$((failures + 1))
        echo "FAILED: --print-layers lacks the row: $row"
    fi
done

echo "architecture self-test: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
