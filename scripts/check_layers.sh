#!/usr/bin/env bash
# The include rules that keep the tree's layers apart. Prints every include
# that breaks one and exits 1; exits 0 when there is none.
#   - src/host (the Linux layer) gives the DOS services: it includes only
#     src/dos and its own files, never the program's logic or state.
#   - src/dos and src/state sit at the bottom: they include nothing above them.
#   - the interface kit (screen set-up, drawing, input, messages, error
#     dialogs and key prompts) includes neither the engine, the volumes nor
#     the dialogs, so every part of the program can use it.
# Usage: check_layers.sh [SOURCE_ROOT]   (default: the tree this script is in)
set -u
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root/src" || exit 2

KIT='ui/(screen|draw|input|messages|error_dialog)[^/]*\.(h|cpp)$'
status=0

# forbid DIR_OR_FILE_REGEX ALLOWED_PREFIXES_REGEX WHY
forbid() {
    local files=$1 allowed=$2 why=$3 file line target
    while IFS= read -r file; do
        while IFS= read -r line; do
            target=$(sed -E 's/^[0-9]+:#include "([^"]+)".*/\1/' <<<"$line")
            [[ $target =~ $allowed ]] && continue
            # An include of a file beside this one (same folder) is fine.
            [[ -e $(dirname "$file")/$target && $target != */* ]] && continue
            echo "src/$file:${line%%:*}: includes \"$target\": $why"
            status=1
        done < <(grep -nE '^#include "' "$file")
    done < <(find . -name '*.h' -o -name '*.cpp' | sed 's#^\./##' | grep -E "$files" | sort)
}

forbid '^host/' '^(dos|host)/' "the Linux layer must not include the program's logic"
forbid '^dos/' '^dos/' "the service interface includes nothing above it"
forbid '^state/' '^(dos|state)/' "program state includes only the service types"
forbid "$KIT" '^(dos/|state/|ui/(screen|draw|input|messages|error_dialog))' \
    "the interface kit must not include the engine, volumes, dialogs or the rest of the interface"

exit $status
