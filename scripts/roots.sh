# shellcheck shell=bash
# roots.sh -- freshly made Debian 12 (bookworm) roots for the scripts, made
# with mmdebstrap from the archive that this machine's apt already uses: a
# bare minbase root made once and kept as a tarball, fresh copies of it, and
# commands run as root inside one, in mount and process namespaces of their
# own, so that nothing stays mounted. Sourced after common.sh, not run.

# shellcheck disable=SC2153 # ROOT comes from common.sh
ROOTS_WORK=$ROOT/build-roots
# the bare root's tarball is kept where the machine keeps caches, if it may
ROOTS_CACHE=/var/cache/blockca-test-roots
mkdir -p "$ROOTS_CACHE" 2>/dev/null && [ -w "$ROOTS_CACHE" ] || ROOTS_CACHE=$ROOTS_WORK/cache
BARE_ROOT=$ROOTS_CACHE/bookworm-minbase.tar.zst

ROOTS_MADE=()

# Removes every root made here; never through a mount, which the namespaces
# should have taken with them.
remove_roots() {
    local root
    for root in "${ROOTS_MADE[@]}"; do
        if findmnt -rn -o TARGET | grep -q "^$root"; then
            echo "still mounted under $root: left in place" >&2
            continue
        fi
        rm -rf "$root"
    done
    ROOTS_MADE=()
}

# The bare root's tarball, made from this machine's own package sources and
# download settings if it is not there yet.
make_bare_root() {
    ensure_packages mmdebstrap zstd util-linux
    [ -s "$BARE_ROOT" ] && return 0
    echo "== making a bookworm minbase root"
    mkdir -p "$ROOTS_CACHE"
    # the files of apt settings that only say how to download
    local options=() conf
    for conf in /etc/apt/apt.conf.d/*; do
        if grep -q '^Acquire' "$conf" &&
            ! grep -vqE '^(Acquire|[[:space:]]*(//|#)|[[:space:]]*$)' "$conf"; then
            options+=(--aptopt="$conf")
        fi
    done
    local part=$ROOTS_CACHE/bookworm-minbase.part.tar.zst sources
    rm -f "$part"
    mapfile -t sources < <(machine_source_files)
    cat "${sources[@]}" | mmdebstrap --variant=minbase --quiet "${options[@]}" bookworm "$part" -
    mv "$part" "$BARE_ROOT"
}

# new_root NAME: a fresh copy of the bare root in $ROOTS_WORK/NAME, set up to
# reach the archive as this machine does.
new_root() {
    local root=$ROOTS_WORK/$1
    make_bare_root >&2
    ROOTS_MADE+=("$root")
    rm -rf "$root"
    mkdir -p "$root"
    tar -C "$root" --zstd -xf "$BARE_ROOT"
    cp /etc/resolv.conf /etc/hosts "$root/etc/"
}

# in_root ROOT COMMAND: runs COMMAND (bash) as root inside ROOT, with /proc,
# /sys, /dev, a /dev/pts of its own and a /dev/shm mounted in a mount and
# process namespace of its own.
in_root() {
    local root=$1 command=$2
    # shellcheck disable=SC2016 # expanded by the inner shell, inside the namespace
    unshare --mount --pid --fork --kill-child --propagation private \
        bash -euo pipefail -c '
            root=$1
            mount -t proc proc "$root/proc"
            mount --rbind /sys "$root/sys"
            mount --bind /dev "$root/dev"
            mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
            mount -t tmpfs tmpfs "$root/dev/shm"
            chroot "$root" /usr/bin/env -i HOME=/root \
                PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin:/usr/games \
                LANG=C.UTF-8 CI="${CI:-}" DEBIAN_FRONTEND=noninteractive bash -euo pipefail -c "$2"
        ' in_root "$root" "$command"
}
