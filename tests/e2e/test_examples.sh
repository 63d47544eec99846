#!/usr/bin/env bash
# Every example command of README.md, the manual page and --help, run as
# written, each wanting status 0; docs/testing.md (The examples) says how
# they are marked and run. Standard input is at its end, so a question the
# line does not answer is declined.
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/terminal_lib.sh"
e2e_setup "$@"

for tool in sha256sum ddrescuelog sfdisk; do
    command -v "$tool" >/dev/null || fail "the tool $tool is missing (coreutils, gddrescue, fdisk)"
done
mkdir bin
ln -s "$VASK" bin/vask
export PATH="$WORK/bin:$PATH"
unset VASK_DRIVES

have_tmux=1
command -v tmux >/dev/null || have_tmux=0
((have_tmux)) && terminal_setup "tmux is missing"
((have_tmux)) || skip "tmux is missing: the examples that open the interface are not run"

# fixtures DIR DEVICES: the files the examples name, in DIR, and in DEVICES
# what stands for the paths of devices and directories a test machine lacks
# (the substitutions below).
fixtures() {
    local dir=$1 devices=$2 disk
    mkdir -p "$dir" "$devices/images"
    make_volume "$dir/floppy.img" floppy1440 -n FLOPPY
    fill_volume "$dir/floppy.img"
    make_volume "$dir/copy.img" floppy1440 -n COPY
    make_volume "$devices/fd0" floppy1440 -n DISK1
    fill_volume "$devices/fd0"
    # Disk images as an emulator has them: 16 heads, 63 sectors a track, a
    # FAT16 first partition.
    for disk in win98.img other.img; do
        truncate -s $((64 * 16 * 63 * 512)) "$dir/$disk"
        printf 'label: dos\nstart=63, size=%d, type=6, bootable\n' $((64 * 16 * 63 - 63)) |
            sfdisk -q "$dir/$disk" >/dev/null 2>&1 || fail "sfdisk $disk"
        mkfs.fat -F 16 --offset 63 -n DOSDISK "$dir/$disk" $(((64 * 16 * 63 - 63) / 2)) >"$WORK/mkfs.out" 2>&1 ||
            fail "mkfs.fat $disk: $(cat "$WORK/mkfs.out")"
    done
    fill_volume "$dir/win98.img@@$((63 * 512))" 10
}

# substitute LINE DEVICES: the line with the paths a test machine lacks
# replaced by what stands for them.
substitute() {
    local line=$1 devices=$2
    line=${line//\/dev\/fd0/$devices/fd0}
    line=${line//\/srv\/images/$devices/images}
    printf '%s' "$line"
}

# A line that runs vask without /i- and without a host option that ends
# before the interface opens.
opens_interface() {
    [[ " $1 " == *" vask "* ]] || return 1
    [[ " $1 " =~ \ /[bfiosBFIOS+-]*[iI]-[^\ ]*\  ]] && return 1
    [[ " $1 " =~ \ (--verify|--list|--help|-h|--version|-V|\?)\  ]] && return 1
    return 0
}

# The examples read from their sources, one a line; a line "#block" between
# blocks.
readme_examples() {
    awk '
        /^<!-- not run:/ { skip = 1; next }
        /^```sh$/ { inside = 1; print "#block"; next }
        /^```/ { if (inside) skip = 0; inside = 0; next }
        inside && !skip && NF { print }
    ' "$ROOT/README.md"
}
man_examples() {
    awk '
        /^\.\\" not run:/ { skip = 1; next }
        /^\.EX$/ { inside = 1; print "#block"; next }
        /^\.EE$/ { inside = 0; skip = 0; next }
        inside && !skip { print }
    ' "$ROOT/man/vask.1" | sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\(dq/"/g' -e 's/\\e/\\/g' -e 's/\\&//g'
}
help_examples() {
    echo "#block"
    "$VASK" --help | sed -n '/^Examples:/,/^$/p' | sed -e 's/^Examples://' -e 's/^ *//' | grep .
}

# run_examples NAME: the examples on standard input, run in $WORK/NAME.
run_examples() {
    local name=$1 dir=$WORK/$1 devices=$WORK/$1.devices line block=0 script program=$VASK
    fixtures "$dir" "$devices"
    run_block() {
        [[ -s $script ]] || return 0
        bash "$script" </dev/null >"$WORK/$name.out" 2>&1 ||
            fail "$name, block $block:
$(tail -25 "$WORK/$name.out")"
    }
    script=$WORK/$name.block
    : >"$script"
    while IFS= read -r line; do
        if [[ $line == "#block" ]]; then
            run_block
            ((block += 1))
            printf 'cd %q\n' "$dir" >"$script"
            continue
        fi
        line=$(substitute "$line" "$devices")
        if opens_interface "$line"; then
            run_block
            printf 'cd %q\n' "$dir" >"$script"
            check "$name: $line (in tmux, left with Esc)"
            ((have_tmux)) || continue
            VASK=bash
            terminal_start -c "cd $(printf %q "$dir") && $line"
            VASK=$program
            wait_for_screen "Quit" "$name: $line"
            keys Escape
            expect_clean_end "$name: $line"
            continue
        fi
        check "$name: $line"
        printf '%s\n' "$line" >>"$script"
        printf 'rc=$?; ((rc == 0)) || { echo "status $rc: "%q; exit 1; }\n' "$line" >>"$script"
    done
    run_block
}

# Each source gives examples (an extraction that finds none is a failure of
# its own), and every one of them ends with status 0.
for source in readme man help; do
    "${source}_examples" >"$source.examples"
    n=$(grep -vc '^#block$' "$source.examples")
    ((n >= 3)) || fail "$source: only $n examples found:
$(cat "$source.examples")"
    run_examples "$source" <"$source.examples"
done
pass
