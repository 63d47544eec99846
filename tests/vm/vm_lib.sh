# The test rig of a Linux guest: QEMU (TCG) boots Debian's kernel from /boot
# with a small initramfs of busybox that loads the modules the devices need,
# mounts this machine's root read-only over 9p and runs a script chrooted into
# it, so the program under test, mtools and the rest run unchanged on a
# kernel of their own with real device drivers: a floppy controller, an IDE
# disk, a USB stick. Each guest gets a writable share (a directory of the
# test's, mounted in the guest at the same path), where its script leaves
# its results for the host to judge once the guest is off.
#
# A test sources tests/e2e/lib.sh and this file, calls `e2e_setup "$@"` and
# `vm_setup`, then for each boot:
#
#   vm_new NAME                      a new guest; its share is $VM_SHARE
#   vm_floppy UNIT IMAGE [OPTIONS]   devices (see each one below)
#   vm_ide IMAGE [BAD_SECTOR...]
#   vm_usb IMAGE
#   vm_guest <<'EOF' ... EOF         guest script text (bash, sourced after
#                                    tests/vm/guest_lib.sh); may be repeated
#   vm_run                           boots, runs, waits for the power-off
#
# and judges what the share and the device images hold afterwards. A guest
# that does not power off within VM_TIMEOUT_SECONDS is killed; so is every
# guest still up when the test ends, whatever way it ends.

# The seconds a boot may last, start to power-off.
VM_TIMEOUT_SECONDS=${VM_TIMEOUT_SECONDS:-300}
VM_MEMORY_MB=1024
VM_CPUS=2

VM_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
VM_KERNEL=
VM_INITRAMFS=
VM_NAME=
VM_SHARE=
VM_ARGS=()
VM_FLOPPY_TYPES=()
VM_DEVICES=()
VM_PID=

# The modules the guest loads, each with what it needs before it (modprobe
# --show-depends gives the order): the floppy controller, the IDE disk, the
# USB stick behind an xHCI controller, 9p over virtio.
VM_MODULES=(floppy ata_piix sd_mod xhci_pci usb-storage virtio_pci 9pnet_virtio 9p)

# vm_setup: ends the test with a SKIP line (status 0) when this machine cannot
# run a guest (no QEMU, no kernel in /boot with its modules); otherwise finds
# the kernel and builds the initramfs.
vm_setup() {
    local tool version candidate
    for tool in qemu-system-x86_64 busybox modprobe; do
        if ! command -v "$tool" >/dev/null; then
            skip "$tool is missing (install qemu-system-x86, busybox-static, kmod): no Linux guest"
            pass
            exit 0
        fi
    done
    # The newest kernel in /boot whose modules are installed.
    for candidate in $(ls -v /boot/vmlinuz-* 2>/dev/null | tac); do
        version=${candidate#/boot/vmlinuz-}
        if [[ -r $candidate && -f /lib/modules/$version/modules.dep ]]; then
            VM_KERNEL=$candidate
            break
        fi
    done
    if [[ -z $VM_KERNEL ]]; then
        skip "no readable /boot/vmlinuz-* with its /lib/modules (install linux-image-amd64): no Linux guest"
        pass
        exit 0
    fi
    for tool in mcopy fsck.fat cmp; do
        command -v "$tool" >/dev/null || fail "the tool $tool is missing"
    done
    vm_build_initramfs "${VM_KERNEL#/boot/vmlinuz-}"
}

# vm_build_initramfs VERSION: $WORK/vm-initramfs.cpio.gz: busybox (static),
# the init script, and the modules with their dependencies in loading order
# (a compressed module is unpacked, so busybox's insmod takes it).
vm_build_initramfs() {
    local version=$1 root=$WORK/vm-initramfs module path name
    local -A loaded=()
    rm -rf "$root"
    mkdir -p "$root/bin" "$root/modules"
    cp "$(command -v busybox)" "$root/bin/busybox"
    ldd "$root/bin/busybox" >/dev/null 2>&1 && fail "busybox is dynamically linked (install busybox-static)"
    cp "$VM_DIR/init.sh" "$root/init"
    chmod 755 "$root/init" "$root/bin/busybox"
    : >"$root/modules.list"
    for module in "${VM_MODULES[@]}"; do
        while read -r path; do
            [[ -n ${loaded[$path]:-} ]] && continue
            loaded[$path]=1
            name=$(basename "$path")
            case $name in
                *.ko) cp "$path" "$root/modules/$name" ;;
                *.ko.xz) name=${name%.xz} && busybox xzcat "$path" >"$root/modules/$name" ;;
                *.ko.gz) name=${name%.gz} && busybox zcat "$path" >"$root/modules/$name" ;;
                *.ko.zst) name=${name%.zst} && zstd -qdc "$path" >"$root/modules/$name" ;;
                *) fail "a module in a form the initramfs cannot take: $path" ;;
            esac || fail "cannot unpack $path"
            echo "$name" >>"$root/modules.list"
        done < <(modprobe -S "$version" --show-depends "$module" 2>/dev/null | awk '$1 == "insmod" { print $2 }')
        grep -q . "$root/modules.list" || fail "modprobe -S $version --show-depends $module gave nothing"
    done
    (cd "$root" && find . | sort | busybox cpio -o -H newc 2>/dev/null | gzip -1 >"$WORK/vm-initramfs.cpio.gz") ||
        fail "cannot pack the initramfs"
    VM_INITRAMFS=$WORK/vm-initramfs.cpio.gz
}

# vm_new NAME: starts the description of a new guest, with a fresh share in
# $VM_SHARE ($WORK/NAME).
vm_new() {
    VM_NAME=$1
    VM_SHARE=$WORK/$1
    VM_ARGS=()
    VM_FLOPPY_TYPES=()
    VM_DEVICES=()
    rm -rf "$VM_SHARE"
    mkdir -p "$VM_SHARE/monitor"
    : >"$VM_SHARE/guest.sh"
}

# vm_floppy UNIT IMAGE [ro] [type=144|288|120]: floppy drive UNIT (0 is A:,
# /dev/fd0; 1 is B:), of the drive type given (1.44 MB by default), holding
# IMAGE (none: "" gives an empty drive; QEMU picks the format from its size),
# write-protected with ro. The monitor names the drive floppyUNIT.
vm_floppy() {
    local unit=$1 image=$2 option readonly=off type=144
    shift 2
    for option in "$@"; do
        case $option in
            ro) readonly=on ;;
            type=144 | type=288 | type=120) type=${option#type=} ;;
            *) fail "vm_floppy: unknown option $option" ;;
        esac
    done
    # The drive's type on the device itself: isa-fdc's fdtypeA and fdtypeB
    # are lost on a drive that starts empty (it comes up as a 2.88 MB one).
    if [[ -n $image ]]; then
        VM_ARGS+=(-drive "if=none,id=floppy$unit,format=raw,file=$image,readonly=$readonly")
    else
        VM_ARGS+=(-drive "if=none,id=floppy$unit,readonly=$readonly")
    fi
    VM_ARGS+=(-device "floppy,unit=$unit,drive=floppy$unit,drive-type=$type")
    VM_DEVICES+=("fd$unit")
}

# vm_ide IMAGE [BAD_SECTOR...]: an IDE disk (/dev/sda, the first disk the
# guest finds) holding IMAGE; each read that covers a BAD_SECTOR (in 512-byte
# sectors from the disk's start) fails with EIO, every time (blkdebug; its
# rules apply to every kind of request unless iotype narrows them). Writes
# there succeed.
vm_ide() {
    local image=$1 sector config
    shift
    if (($# == 0)); then
        VM_ARGS+=(-drive "if=ide,index=0,media=disk,format=raw,file=$image")
    else
        config=$VM_SHARE/../$VM_NAME.blkdebug
        : >"$config"
        for sector in "$@"; do
            printf '[inject-error]\nevent = "read_aio"\niotype = "read"\nerrno = "5"\nsector = "%s"\n\n' "$sector" >>"$config"
        done
        VM_ARGS+=(-drive "if=ide,index=0,media=disk,format=raw,file=blkdebug:$config:$image")
    fi
    VM_DEVICES+=(sda)
}

# vm_usb IMAGE: a USB stick (removable, behind an xHCI controller) holding
# IMAGE; the guest sees it as the disk after the IDE one (/dev/sdb with one).
vm_usb() {
    local image=$1
    VM_ARGS+=(-device qemu-xhci,id=xhci
        -drive "if=none,id=usbstick,format=raw,file=$image"
        -device usb-storage,bus=xhci.0,drive=usbstick,removable=on)
    VM_DEVICES+=(sdb)
}

# vm_guest: appends standard input to the guest's script.
vm_guest() { cat >>"$VM_SHARE/guest.sh"; }

# vm_run: boots the guest described, serves the monitor requests of its
# script (guest_lib.sh's `monitor`) and waits until it powers off. Fails when
# it does not within VM_TIMEOUT_SECONDS (QEMU killed), or when its script
# ended with a status other than 0 (the script's log shown). The seconds the
# boot took are in VM_SECONDS.
vm_run() {
    local share=$VM_SHARE started now qmp=$VM_SHARE/../$VM_NAME.qmp status
    printf '%s\n' "${VM_DEVICES[@]}" >"$share/devices"
    {
        echo "source '$VM_DIR/guest_lib.sh'"
        printf 'VASK=%q\nVASK_TESTS=%q\n' "$VASK" "$(dirname "$VM_DIR")"
        cat "$share/guest.sh"
    } >"$share/guest.sh.tmp"
    mv "$share/guest.sh.tmp" "$share/guest.sh"
    rm -f "$qmp.in" "$qmp.out"
    mkfifo "$qmp.in" "$qmp.out"
    started=$SECONDS
    # timeout ends QEMU a little after the deadline even when this script is
    # killed itself and its clean-up never runs.
    timeout -k 5 $((VM_TIMEOUT_SECONDS + 10)) qemu-system-x86_64 \
        -machine pc,accel=tcg -cpu max -smp "$VM_CPUS" -m "$VM_MEMORY_MB" \
        -nodefaults -no-user-config -display none -vga none -no-reboot \
        -kernel "$VM_KERNEL" -initrd "$VM_INITRAMFS" \
        -append "console=ttyS0 panic=-1 quiet loglevel=4 vask_share=$share" \
        -serial "file:$share/../$VM_NAME.console" \
        -chardev "pipe,id=qmp,path=$qmp" -mon chardev=qmp,mode=control \
        -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap" \
        -virtfs "local,path=$share,mount_tag=share,security_model=none,multidevs=remap" \
        "${VM_ARGS[@]}" </dev/null >"$share/../$VM_NAME.qemu" 2>&1 &
    VM_PID=$!
    on_cleanup "kill $VM_PID"
    vm_monitor_start "$qmp"
    while kill -0 "$VM_PID" 2>/dev/null; do
        now=$SECONDS
        if ((now - started > VM_TIMEOUT_SECONDS)); then
            kill "$VM_PID" 2>/dev/null
            wait "$VM_PID" 2>/dev/null
            vm_monitor_stop
            fail "the guest $VM_NAME did not power off within $VM_TIMEOUT_SECONDS seconds; its console ends:
$(tail -30 "$share/../$VM_NAME.console" 2>/dev/null)
its script's log ends:
$(tail -30 "$share/guest.log" 2>/dev/null)"
        fi
        vm_monitor_serve
        sleep 0.1
    done
    wait "$VM_PID" 2>/dev/null
    VM_SECONDS=$((SECONDS - started))
    vm_monitor_stop
    echo "   (guest $VM_NAME: $VM_SECONDS s)"
    [[ -s $share/guest.status ]] || fail "the guest $VM_NAME ended before its script did; QEMU said:
$(tail -20 "$share/../$VM_NAME.qemu")
its console ends:
$(tail -40 "$share/../$VM_NAME.console" 2>/dev/null)
its script's log ends:
$(tail -30 "$share/guest.log" 2>/dev/null)"
    status=$(cat "$share/guest.status")
    [[ $status == 0 ]] || fail "the guest $VM_NAME's script ended with status $status; its log ends:
$(tail -40 "$share/guest.log")"
}

# ------------------------------------------------------------ the monitor
#
# The guest asks for a monitor command by leaving monitor/request.N in its
# share; the host runs it through QMP's human-monitor-command (the commands
# of QEMU's monitor: change, eject) and leaves the monitor's answer in
# monitor/reply.N.

VM_MONITOR_FD=
VM_MONITOR_READER=
VM_MONITOR_LOG=
VM_MONITOR_NEXT=1

vm_monitor_start() {
    local qmp=$1
    VM_MONITOR_LOG=$qmp.log
    : >"$VM_MONITOR_LOG"
    cat "$qmp.out" >>"$VM_MONITOR_LOG" &
    VM_MONITOR_READER=$!
    on_cleanup "kill $VM_MONITOR_READER"
    exec {VM_MONITOR_FD}<>"$qmp.in"
    VM_MONITOR_NEXT=1
    vm_monitor_send '{"execute":"qmp_capabilities"}' >/dev/null
}

vm_monitor_stop() {
    [[ -n $VM_MONITOR_FD ]] && exec {VM_MONITOR_FD}>&-
    VM_MONITOR_FD=
    kill "$VM_MONITOR_READER" 2>/dev/null
    wait "$VM_MONITOR_READER" 2>/dev/null
    return 0
}

# vm_monitor_send JSON: sends one QMP command and prints its answer (the
# line of "return" or "error" that follows it; events are passed over).
vm_monitor_send() {
    local before i answer
    before=$(grep -c -E '^\{"(return|error)"' "$VM_MONITOR_LOG")
    printf '%s\n' "$1" >&"$VM_MONITOR_FD"
    for ((i = 0; i < 300; i++)); do
        answer=$(grep -E '^\{"(return|error)"' "$VM_MONITOR_LOG" | sed -n "$((before + 1))p")
        [[ -n $answer ]] && break
        sleep 0.05
    done
    answer=${answer%$'\r'}  # QMP ends its lines with CR LF
    printf '%s\n' "${answer:-no answer}"
}

vm_monitor_serve() {
    local request=$VM_SHARE/monitor/request.$VM_MONITOR_NEXT command json answer
    [[ -e $request ]] || return 0
    answer=
    while IFS= read -r command; do
        [[ -n $command ]] || continue
        json=$(printf '%s' "$command" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g')
        answer+=$(vm_monitor_send "{\"execute\":\"human-monitor-command\",\"arguments\":{\"command-line\":\"$json\"}}")$'\n'
    done <"$request"
    printf '%s' "$answer" >"$VM_SHARE/monitor/reply.$VM_MONITOR_NEXT.tmp"
    mv "$VM_SHARE/monitor/reply.$VM_MONITOR_NEXT.tmp" "$VM_SHARE/monitor/reply.$VM_MONITOR_NEXT"
    rm -f "$request"
    ((VM_MONITOR_NEXT++))
}
