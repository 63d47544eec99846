#!/usr/bin/env bash
# The include check passes on the tree and fails on a copy of it with one
# include across a layer added.
set -u
root=${1:?usage: test_layers.sh SOURCE_ROOT}
check=$root/scripts/check_layers.sh
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$(bash "$check" "$root") || fail "the tree breaks the include rules:
$out"

work=$(mktemp -d "${TMPDIR:-/tmp}/vask-layers.XXXXXX")
trap 'rm -rf "$work"' EXIT
# file, include to add
cases=(
    "host/console.cpp|engine/run.h"
    "host/linux_services.cpp|state/program.h"
    "dos/services.h|volume/paths.h"
    "ui/input.cpp|volume/identify.h"
    "ui/messages.cpp|engine/chunk.h"
    "ui/error_dialog.h|dialogs/interrupt.h"
)
for c in "${cases[@]}"; do
    file=${c%%|*} include=${c#*|}
    rm -rf "$work/tree" && mkdir -p "$work/tree" && cp -r "$root/src" "$root/scripts" "$work/tree/"
    sed -i "0,/^#include/s||#include \"$include\"\n#include|" "$work/tree/src/$file"
    grep -q "#include \"$include\"" "$work/tree/src/$file" || fail "could not add the include to $file"
    if out=$(bash "$work/tree/scripts/check_layers.sh" "$work/tree"); then
        fail "$file including $include passed the check"
    fi
    grep -qF "src/$file" <<<"$out" || fail "the check did not name $file: $out"
    echo "-- $file including $include: refused"
done
echo "PASS: test_layers.sh"
