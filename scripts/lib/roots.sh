# shellcheck shell=bash
# roots.sh -- freshly made Debian roots for the scripts, of this machine's
# own release or of another (trixie, sid), made with mmdebstrap from the
# archive that this machine's apt already uses: a bare minbase root of each
# release made once and kept as a tarball, fresh copies of it, and commands
# run as root inside one, in mount and process namespaces of their own, so
# that nothing stays mounted. Sourced after common.sh, not run; sourcing it
# does nothing else.

# shellcheck disable=SC2153 # ROOT comes from common.sh
ROOTS_WORK=$ROOT/build-roots
ROOTS_MADE=()

# Removes every root made here; never through a mount, which the namespaces
# should have taken with them.
remove_roots() {
    local root
    for root in "${ROOTS_MADE[@]}"; do
        if grep -q "^$root" <<<"$(findmnt -rn -o TARGET)"; then
            echo "still mounted under $root: left in place" >&2
            continue
        fi
        rm -rf "$root"
    done
    ROOTS_MADE=()
}

# The archive that serves this machine's own release, as its package sources
# name it (a mirror or a proxy, it may be).
machine_archive_uri() {
    local suite file
    suite=$(machine_suite)
    while IFS= read -r file; do
        case $file in
        *.sources)
            # the URIs of a stanza whose Suites hold the release itself
            awk -v suite="$suite" '
                /^URIs:/ { uri = $2 }
                /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) found = uri }
                /^$/ { uri = "" }
                END { if (found != "") print found }' "$file"
            ;;
        *) awk -v suite="$suite" '$1 == "deb" { sub(/\[[^]]*\] */, ""); if ($3 == suite) print $2 }' \
            "$file" ;;
        esac
    done < <(machine_source_files) | head -n 1
}

# Where the bare roots are kept between runs: where the machine keeps caches,
# if this user may write there, else beside the roots.
roots_cache() {
    local cache=/var/cache/blockca-test-roots
    if ! { mkdir -p "$cache" 2>/dev/null && [ -w "$cache" ]; }; then
        cache=$ROOTS_WORK/cache
        mkdir -p "$cache"
    fi
    echo "$cache"
}

# bare_root SUITE: the tarball of a bare minbase root of SUITE, made from this
# machine's archive and download settings if it is not there yet. Prints its
# path.
bare_root() {
    local suite=$1 cache tarball
    cache=$(roots_cache)
    tarball=$cache/$suite-minbase.tar.zst
    # one script at a time makes it, the others wait for it
    hold_lock "$cache/$suite-minbase.lock" "making a $suite minbase root" >&2
    if [ -s "$tarball" ]; then
        let_go "$cache/$suite-minbase.lock"
        echo "$tarball"
        return 0
    fi
    ensure_packages mmdebstrap zstd util-linux >&2
    echo "== making a $suite minbase root" >&2
    # the files of apt settings that only say how to download
    local options=() conf uri
    for conf in /etc/apt/apt.conf.d/*; do
        if grep -q '^Acquire' "$conf" &&
            ! grep -vqE '^(Acquire|[[:space:]]*(//|#)|[[:space:]]*$)' "$conf"; then
            options+=(--aptopt="$conf")
        fi
    done
    uri=$(machine_archive_uri)
    [ -n "$uri" ] || { echo "no archive found for $(machine_suite) in apt's sources" >&2; return 1; }
    local sources=("deb $uri $suite main")
    case $suite in
    sid | unstable) ;;  # the development release has no updates suite
    *) sources+=("deb $uri $suite-updates main") ;;
    esac
    local part=$cache/$suite-minbase.part.tar.zst
    rm -f "$part"
    mmdebstrap --variant=minbase --quiet "${options[@]}" "$suite" "$part" "${sources[@]}" >&2
    mv "$part" "$tarball"
    let_go "$cache/$suite-minbase.lock"
    echo "$tarball"
}

# new_root NAME [SUITE]: a fresh copy of the bare root of SUITE (this
# machine's own release by default) in $ROOTS_WORK/NAME, set up to reach the
# archive as this machine does, and marked as thrown away after use.
new_root() {
    local root=$ROOTS_WORK/$1 suite=${2:-$(machine_suite)} tarball
    hold_lock "$LOCKS/root-$1.lock" "a fresh $suite root in $root"
    tarball=$(bare_root "$suite")
    ROOTS_MADE+=("$root")
    rm -rf "$root"
    mkdir -p "$root"
    tar -C "$root" --zstd -xf "$tarball"
    cp /etc/resolv.conf /etc/hosts "$root/etc/"
    echo "made by blockca's scripts, and thrown away after them" >"$root$THROWAWAY_MARK"
}

# new_root_with_clone NAME SUITE: new_root NAME SUITE, with a clone of the
# repository's last commit in its /root/blockca, where in_clone runs
# commands. Sets NEW_ROOT to the root.
new_root_with_clone() {
    ensure_packages git
    new_root "$1" "$2"
    NEW_ROOT=$ROOTS_WORK/$1
    git clone --quiet --no-local "$ROOT" "$NEW_ROOT/root/blockca"
}

# in_root ROOT COMMAND [ARGS...]: runs COMMAND with its ARGS as root inside
# ROOT, with /proc, /sys, /dev, a /dev/pts of its own and a /dev/shm mounted
# in a mount and process namespace of its own (helpers/enter-root), and a
# plain environment.
in_root() {
    local root=$1
    shift
    unshare --mount --pid --fork --kill-child --propagation private \
        "$ROOT/scripts/helpers/enter-root" "$root" / "$@"
}

# in_clone ROOT COMMAND [ARGS...]: COMMAND, run as root in the clone of
# new_root_with_clone inside ROOT.
in_clone() {
    local root=$1
    shift
    unshare --mount --pid --fork --kill-child --propagation private \
        "$ROOT/scripts/helpers/enter-root" "$root" /root/blockca "$@"
}

# autopkgtest_in ROOT DEB TREE: the package's own tests (TREE/debian/tests)
# run against DEB inside ROOT, as Debian's CI runs them
# (helpers/autopkgtest-testbed, the tree's own copy). DEB and TREE are paths
# as the root sees them.
autopkgtest_in() {
    in_root "$1" "$3/scripts/helpers/autopkgtest-testbed" "$2" "$3"
}
