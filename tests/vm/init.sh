#!/bin/busybox sh
# The guest's first process (the initramfs's /init, under busybox): loads the
# kernel modules listed in /modules (in the order modprobe gave), mounts the
# host's root read-only over 9p with /proc, /sys, /dev, /dev/pts and a fresh
# /tmp and /run on it, mounts the writable share at the host's own path of
# it, runs the share's guest.sh chrooted into the host's userland, writes its
# exit status into the share and powers the machine off. Any failure before
# the script runs powers off too: the host then finds no status.
/bin/busybox mkdir -p /bin /proc /sys /dev /newroot
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

share=
for word in $(cat /proc/cmdline); do
    case $word in vask_share=*) share=${word#vask_share=} ;; esac
done

halt_now() {
    echo "vm-init: $*" >/dev/console
    sync
    poweroff -f
}

while read -r module options; do
    insmod "/modules/$module" $options 2>/dev/console || echo "vm-init: insmod $module failed" >/dev/console
done </modules.list

mount -t 9p -o ro,trans=virtio,version=9p2000.L,msize=262144,cache=loose hostroot /newroot ||
    halt_now "the host's root cannot be mounted"
mount -t proc proc /newroot/proc
mount -t sysfs sysfs /newroot/sys
mount -t devtmpfs devtmpfs /newroot/dev
mkdir -p /newroot/dev/pts /newroot/dev/shm
ln -s /proc/self/fd /newroot/dev/fd
ln -s /proc/self/fd/0 /newroot/dev/stdin
ln -s /proc/self/fd/1 /newroot/dev/stdout
ln -s /proc/self/fd/2 /newroot/dev/stderr
mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /newroot/dev/pts
mount -t tmpfs -o mode=1777 tmpfs /newroot/dev/shm
mount -t tmpfs -o mode=1777 tmpfs /newroot/tmp
mount -t tmpfs -o mode=755 tmpfs /newroot/run
[ -n "$share" ] || halt_now "no vask_share= on the kernel command line"
mkdir -p "/newroot$share" 2>/dev/null
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 share "/newroot$share" ||
    halt_now "the share cannot be mounted"

# The block devices the script needs settle before it starts: the USB stick
# shows up some time after its controller's module is loaded.
for wait in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
    [ -e "/newroot$share/devices" ] || break
    missing=
    for device in $(cat "/newroot$share/devices"); do
        [ -b "/newroot/dev/$device" ] || missing=$device
    done
    [ -z "$missing" ] && break
    sleep 0.5
done

chroot /newroot /usr/bin/env -i HOME=/tmp PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin LC_ALL=C \
    TERM=xterm VASK_SHARE="$share" /bin/bash "$share/guest.sh" >"/newroot$share/guest.log" 2>&1
echo $? >"/newroot$share/guest.status"
sync
umount "/newroot$share"
poweroff -f
