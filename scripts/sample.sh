#!/usr/bin/env bash
# Sets up everything a first look at VASK needs and starts it on a sample:
#   1. installs dosfstools and mtools when they are missing (Debian/Ubuntu),
#      and what the build needs (cmake, g++, ninja-build, liburing-dev,
#      libssl-dev, pkg-config);
#   2. builds the program into build/ (only what changed, when it exists),
#      showing the build's progress; a build/ that CI configured (with its
#      tests) is used as it is, and CI turns the tests on again in a build/
#      made here;
#   3. makes sample/floppy.img, a 1.44 MB FAT12 floppy volume with a label,
#      a few files and a directory (kept when it exists already);
#   4. runs build/vask with the sample mapped as drive A: and sample/ as C:.
# Without arguments it opens the full-screen interface with A: as source and
# C:\SAMPLE.IMG (sample/sample.img) as target: G, Enter makes the backup, Q,
# Enter quits. Any arguments are passed to the program instead, after the two
# drive options:
#   scripts/sample.sh /i- A: C:\SAMPLE.IMG      the same backup in batch mode
#   scripts/sample.sh /i- C:\SAMPLE.IMG A:      restores the backup
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export MTOOLS_SKIP_CHECK=1

as_root() { if ((EUID == 0)); then "$@"; else sudo "$@"; fi; }

# mkfs.fat lives in /sbin, which a user's PATH on Debian leaves out.
export PATH="$PATH:/usr/sbin:/sbin"

# What is missing of the sample's tools and, when the program is to be built,
# of what the build needs and the program links (liburing for the chunks of a
# copy with compare on their way, OpenSSL's libcrypto for the hashes), in one
# install.
packages=(dosfstools mtools)
build=0
if [[ ! -x build/vask || -f build/build.ninja || -f build/Makefile ]]; then
    build=1
    packages+=(cmake g++ ninja-build liburing-dev libssl-dev pkg-config)
fi
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]} != 0)); then
    echo "== installing ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

if ((build)); then
    if [[ -f build/build.ninja || -f build/Makefile ]]; then
        echo "== building build/vask (only what changed)"
    else
        # Ninja, as CI builds build/: a cache of another generator would stop
        # it. A configure that failed before (no build.ninja) is run again.
        echo "== building build/vask (the first time takes a minute or two)"
        cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
    fi
    cmake --build build --target vask -j "$(nproc)"
fi

mkdir -p sample
if [[ ! -f sample/floppy.img ]]; then
    echo "== making sample/floppy.img"
    mkfs.fat -C -n SAMPLE sample/floppy.img 1440 >/dev/null
    staging=$(mktemp -d)
    printf 'This floppy was made by scripts/sample.sh for a first try of VASK.\r\n' >"$staging/readme.txt"
    seq 1 20000 >"$staging/numbers.txt"
    head -c 150000 /dev/urandom >"$staging/random.bin"
    printf '@echo off\r\necho Hello from drive A:\r\n' >"$staging/hello.bat"
    mmd -i sample/floppy.img ::/DOCS ::/DOCS/NOTES
    mcopy -i sample/floppy.img "$staging/readme.txt" ::/README.TXT
    mcopy -i sample/floppy.img "$staging/hello.bat" ::/HELLO.BAT
    mcopy -i sample/floppy.img "$staging/numbers.txt" ::/DOCS/NUMBERS.TXT
    mcopy -i sample/floppy.img "$staging/random.bin" ::/DOCS/NOTES/RANDOM.BIN
    rm -rf "$staging"
fi

args=("$@")
((${#args[@]})) || args=(A: 'C:\SAMPLE.IMG')
command=(build/vask --drive A=sample/floppy.img --drive C=sample "${args[@]}")
echo "== the sample volume:"
mdir -/ -i sample/floppy.img ::
echo "== running: ${command[*]}"
exec "${command[@]}"
