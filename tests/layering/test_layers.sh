#!/usr/bin/env bash
# The include check passes on the tree and fails on a copy of it with one
# include planted against the order: at every layer an include of a layer
# above it, the engine and the dialogs of each other, the Linux layer from the
# program, a system header outside host/, and a folder the order does not know.
set -u
root=${1:?usage: test_layers.sh SOURCE_ROOT}
check=$root/scripts/check_layers.sh
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$(bash "$check" "$root") || fail "the tree breaks the include rules:
$out"

work=$(mktemp -d "${TMPDIR:-/tmp}/vask-layers.XXXXXX")
trap 'rm -rf "$work"' EXIT
# file | include to add ("a/b.h" is written in quotes, "<x>" as it stands)
cases=(
    "dos/services.h|state/program.h"
    "state/options.h|ui/screen.h"
    "host/console.cpp|engine/run.h"
    "host/linux_services.cpp|state/program.h"
    "ui/input.cpp|volume/identify.h"
    "ui/messages.cpp|engine/chunk.h"
    "ui/error_dialog.h|dialogs/bench.h"
    "ui/exit.cpp|shell/event_loop.h"
    "ui/progress_window.cpp|startup/error_codes.h"
    "volume/paths.cpp|engine/run.h"
    "volume/side_sectors.cpp|ui/error_dialog.h"
    "volume/image_file.cpp|ui/messages.h"
    "volume/identify.h|dialogs/help.h"
    "engine/run.cpp|dialogs/file_dialog.h"
    "dialogs/bench.cpp|engine/confirm.h"
    "engine/chunk.cpp|shell/main_screen.h"
    "dialogs/help.cpp|shell/event_loop.h"
    "shell/event_loop.cpp|startup/start_up.h"
    "startup/start_up.cpp|host/linux_services.h"
    "engine/run.cpp|host/sector_volume.h"
    "ui/draw.cpp|<unistd.h>"
    "volume/paths.cpp|<sys/stat.h>"
    "engine/run.cpp|<csignal>"
    "dialogs/help.cpp|chunk.h"
)
fresh_tree() {
    rm -rf "$work/tree" && mkdir -p "$work/tree" && cp -r "$root/src" "$root/scripts" "$work/tree/"
}
for c in "${cases[@]}"; do
    file=${c%%|*} include=${c#*|}
    [[ $include == \<* ]] || include="\"$include\""
    fresh_tree
    sed -i "0,/^#include/s||#include $include\n#include|" "$work/tree/src/$file"
    grep -qF "#include $include" "$work/tree/src/$file" || fail "could not add the include to $file"
    if out=$(bash "$work/tree/scripts/check_layers.sh" "$work/tree"); then
        fail "$file including $include passed the check"
    fi
    grep -qF "src/$file:" <<<"$out" || fail "the check did not name $file: $out"
    echo "-- $file including $include: refused"
done

# A folder outside the order is refused until the check gives it a place.
fresh_tree
mkdir "$work/tree/src/misc" && printf '#pragma once\n' >"$work/tree/src/misc/helper.h"
if out=$(bash "$work/tree/scripts/check_layers.sh" "$work/tree"); then
    fail "a folder outside the layer order passed the check"
fi
grep -qF "src/misc/helper.h" <<<"$out" || fail "the check did not name the unknown folder: $out"
echo "-- a folder outside the order: refused"
echo "PASS: test_layers.sh"
