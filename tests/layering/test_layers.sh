#!/usr/bin/env bash
# The include check passes on the tree and fails on a copy of it with one
# include planted against the order: at every layer an include of a layer
# above it, the engine and the dialogs of each other, the Linux layer from the
# program, a system header outside host/, and a folder the order does not know;
# in each folder of host/ an include of a host folder above it or beside it, or
# of the services at the top of host/, and a host folder the order does not know.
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
    "host/terminal/console.cpp|engine/run.h"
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
    "engine/run.cpp|host/disks/sector_volume.h"
    "ui/draw.cpp|<unistd.h>"
    "volume/paths.cpp|<sys/stat.h>"
    "engine/run.cpp|<csignal>"
    "dialogs/help.cpp|chunk.h"
    "host/base/signals.cpp|host/terminal/console.h"
    "host/base/unique_fd.h|host/transfers/buffered_io.h"
    "host/terminal/console.cpp|host/files/directory_drive.h"
    "host/terminal/renderer.cpp|host/transfers/read_ahead.h"
    "host/transfers/buffered_io.cpp|host/files/staged_file.h"
    "host/transfers/verified_writes.h|host/terminal/session.h"
    "host/files/directory_drive.cpp|host/integrity/checksum_file.h"
    "host/files/file_handles.h|host/disks/sector_volume.h"
    "host/disks/sector_volume.cpp|host/options/drive_map.h"
    "host/disks/new_volume.cpp|host/integrity/rescue_files.h"
    "host/integrity/checksum_file.cpp|host/disks/partition_table.h"
    "host/integrity/sha256_stream.h|host/linux_services.h"
    "host/options/drive_map.cpp|host/entry.h"
    "host/options/host_options.h|host/terminal/console.h"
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

# A folder outside the order is refused until the check gives it a place,
# and so is a folder of host/ outside the host order.
for folder in misc host/misc; do
    fresh_tree
    mkdir "$work/tree/src/$folder" && printf '#pragma once\n' >"$work/tree/src/$folder/helper.h"
    if out=$(bash "$work/tree/scripts/check_layers.sh" "$work/tree"); then
        fail "the folder $folder/, outside the order, passed the check"
    fi
    grep -qF "src/$folder/helper.h" <<<"$out" || fail "the check did not name the unknown folder $folder/: $out"
    echo "-- the folder $folder/, outside the order: refused"
done
echo "PASS: test_layers.sh"
