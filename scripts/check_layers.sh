#!/usr/bin/env bash
# The include rules that keep the tree's layers apart. Prints every include
# that breaks one and exits 1; exits 0 when there is none.
#
# Each folder of src/ is one layer and includes only itself and the folders
# below it. Bottom up:
#   dos      the DOS and BIOS service interface and the types both machines share
#   state    the program's state                      includes dos
#   host     the Linux layer, beside the program      includes dos
#   ui       the interface kit                        includes dos, state
#   volume   volumes, images, paths, validation       includes dos, state: it gives its
#            failures as values, and the engine and the dialogs report them
#   engine   the run                                  includes volume and below
#   dialogs  the dialogs, beside the engine           includes volume and below
#   shell    the main screen and the event loop       includes engine, dialogs and below
#   startup  start-up, the command line, the catalogue of codes: everything but host;
#            the entry point (startup/main.cpp) alone also meets the Linux layer
# The engine and the dialogs never include each other.
#
# host/ is in folders by concern, ordered the same way among themselves:
#   base       the descriptor owner, the signal registry       includes nothing of host
#   terminal   the console, the full screen, the terminal      includes base
#   transfers  the write path, read-ahead, chunks in flight    includes base
#   files      the directory drive, the files a run writes     includes transfers, base
#   disks      sector volumes, devices, partitions, floppies   includes files and below
#   integrity  SHA-256, checksum files, the rescue's files     includes files and below
#   options    the host options and the drive map              includes disks and below
#   (the files at the top of host/: the services, tying the folders together; any)
# Disks and integrity never include each other. Outside host/ nothing
# includes a C or POSIX header (<name.h>) or <csignal>: the program reaches
# the system only through the DOS services.
# Usage: check_layers.sh [SOURCE_ROOT]   (default: the tree this script is in)
set -u
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root/src" || exit 2

declare -A below=(
    [dos]=""
    [state]="dos"
    [host]="dos"
    [ui]="dos state"
    [volume]="dos state"
    [engine]="dos state ui volume"
    [dialogs]="dos state ui volume"
    [shell]="dos state ui volume engine dialogs"
    [startup]="dos state ui volume engine dialogs shell"
)
declare -A host_below=(
    [base]=""
    [terminal]="base"
    [transfers]="base"
    [files]="base transfers"
    [disks]="base transfers files"
    [integrity]="base transfers files"
    [options]="base transfers files disks"
)
ENTRY_POINT=startup/main.cpp
# Includes let through until their file follows the rule, each "FILE TARGET";
# one that is no longer made is refused too, so the entry goes with it.
# The side's sectors report their transfers' failures until they give them
# as values (with the chunk transfer's restructuring).
PENDING=("volume/side_sectors.cpp ui/messages.h")
status=0

refuse() {  # FILE LINE TARGET WHY
    local entry
    for entry in "${PENDING[@]}"; do [[ $entry == "$1 ${3//\"/}" ]] && return; done
    echo "src/$1:$2: includes $3: $4"
    status=1
}

while IFS= read -r file; do
    layer=${file%%/*}
    if [[ ! -v below[$layer] ]]; then
        echo "src/$file: the folder $layer/ has no place in the layer order (scripts/check_layers.sh)"
        status=1
        continue
    fi
    allowed=" $layer ${below[$layer]} "
    [[ $file == "$ENTRY_POINT" ]] && allowed+="host "
    # The folder of host/ a file is in; empty for the top of host/ and outside it.
    sub=
    if [[ $layer == host && $file == host/*/* ]]; then
        sub=${file#host/}
        sub=${sub%%/*}
        if [[ ! -v host_below[$sub] ]]; then
            echo "src/$file: the folder host/$sub/ has no place in the host order (scripts/check_layers.sh)"
            status=1
            continue
        fi
    fi
    while IFS= read -r line; do
        number=${line%%:*}
        if [[ $line =~ ^[0-9]+:#include\ \"([^\"]+)\" ]]; then
            target=${BASH_REMATCH[1]}
            if [[ $target != */* ]]; then
                # A file beside this one, in the same folder.
                [[ -e $(dirname "$file")/$target ]] && continue
                refuse "$file" "$number" "\"$target\"" "not beside it; name the folder"
            elif [[ $allowed != *" ${target%%/*} "* ]]; then
                refuse "$file" "$number" "\"$target\"" \
                    "$layer/ includes only itself and the folders below it: ${below[$layer]:-none}"
            elif [[ -n $sub && $target == host/* ]]; then
                target_sub=${target#host/}
                # A file at the top of host/ is no folder's: "/" is in no list.
                [[ $target_sub == */* ]] && target_sub=${target_sub%%/*} || target_sub=/
                if [[ " $sub ${host_below[$sub]} " != *" $target_sub "* ]]; then
                    refuse "$file" "$number" "\"$target\"" \
                        "host/$sub/ includes only itself and the host folders below it: ${host_below[$sub]:-none}"
                fi
            fi
        elif [[ $layer != host && $line =~ ^[0-9]+:#include\ \<([^\>]+)\> ]]; then
            target=${BASH_REMATCH[1]}
            if [[ $target == *.h || $target == csignal ]]; then
                refuse "$file" "$number" "<$target>" "nothing of POSIX or the terminal outside host/"
            fi
        fi
    done < <(grep -nE '^#include ' "$file")
done < <(find . -name '*.h' -o -name '*.cpp' | sed 's#^\./##' | sort)

for pending in "${PENDING[@]}"; do
    read -r file target <<<"$pending"
    if ! grep -qxF "#include \"$target\"" "$file" 2>/dev/null; then
        echo "src/$file: no longer includes $target: take it out of PENDING (scripts/check_layers.sh)"
        status=1
    fi
done

exit $status
