#!/usr/bin/env bash
# The behaviour transcripts: builds vask_transcripts (tests/transcripts) in a
# build directory of its own and writes one transcript per scenario into
# OUTDIR, NAME.txt each. Two trees that behave alike give directories that
# `diff -r` finds equal: take the transcripts before a change and after it,
# and every difference is a change of behaviour.
#
#   scripts/transcripts.sh OUTDIR [NAME...]   the scenarios named, or all
#   scripts/transcripts.sh --list             their names and what each plays
#   scripts/transcripts.sh --diff BEFORE AFTER [NAME...]
#                                             writes AFTER, then diffs it with BEFORE
#
# BUILD_DIR (default build-transcripts/ in the tree) is configured with
# -DVASK_TRANSCRIPTS=ON; the other build directories are left as they are.
# Exits 1 when a scenario ends with another exit status than it was written
# for, or (--diff) when the transcripts differ.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-transcripts}

usage() {
    echo "usage: scripts/transcripts.sh OUTDIR [NAME...] | --list | --diff BEFORE AFTER [NAME...]" >&2
    exit 2
}

(($# > 0)) || usage
before=
case $1 in
    --list) ;;
    --diff)
        (($# >= 3)) || usage
        before=$2
        shift 2
        [[ -d $before ]] || { echo "no transcripts in $before" >&2; exit 2; }
        ;;
    -*) usage ;;
esac

if [[ ! -f $build/CMakeCache.txt ]] || ! grep -q '^VASK_TRANSCRIPTS:BOOL=ON' "$build/CMakeCache.txt"; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
        -DVASK_TRANSCRIPTS=ON >/dev/null
fi
cmake --build "$build" --target vask_transcripts -j "${JOBS:-4}" >/dev/null

if [[ $1 == --list ]]; then
    exec "$build/vask_transcripts" --list
fi

out=$1
shift
mkdir -p "$out"
# Transcripts of an earlier run would pass for this one's.
if (($# == 0)); then
    find "$out" -maxdepth 1 -name '*.txt' -delete
fi
status=0
"$build/vask_transcripts" "$out" "$@" || status=$?
if [[ -n $before ]]; then
    if (($# == 0)); then
        diff -r "$before" "$out" || status=1
    else
        for name in "$@"; do diff "$before/$name.txt" "$out/$name.txt" || status=1; done
    fi
fi
exit $status
