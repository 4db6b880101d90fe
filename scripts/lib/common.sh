# shellcheck shell=bash
# common.sh -- what the scripts share, besides displays (display.sh), desktops
# (desktops.sh) and fresh roots (roots.sh): arguments and their usage line,
# Debian packages installed with the package lock waited for, waiting on a
# state, this machine's release with its architectures and its qemu, private
# apt setups (a foreign architecture's root, a package's source), the builds
# (CMakePresets.json), and the project's version. Sourced after the script
# sets USAGE, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# report_failed_step STATUS: said by the ERR trap below, for a step that
# ends its script: where it is and what it runs, with its status, so that a
# failure inside $(...) names its own step, not the command that read it.
# (A pipeline's command is its last one: the line shows the whole of it.)
report_failed_step() {
    local status=$1 file=${BASH_SOURCE[1]:-$0} line=${BASH_LINENO[0]}
    local function=${FUNCNAME[1]:-main} text
    text=$(sed -n "${line}{s/^[[:space:]]*//;p}" "$file" 2>/dev/null) || text=
    if [ "$function" = main ]; then function=; else function=" (in $function)"; fi
    echo "${0##*/}: the step at ${file#"$ROOT/"}:$line$function failed with status" \
        "$status: ${text:-$BASH_COMMAND}" >&2
}

# A script that stops at its first failure (set -e, with inherit_errexit, so
# that it stops at one inside $(...) too) names that failure, in its
# functions and subshells as well.
if [[ $- == *e* ]]; then
    set -E
    trap 'report_failed_step $?' ERR
fi

# fail_usage [PROBLEM]: the script's usage line (USAGE, which it sets before
# sourcing this file), after what was wrong, and status 2. Every script calls
# it for an argument it does not know, before it installs or builds anything.
fail_usage() {
    [ $# -eq 0 ] || echo "${0##*/}: $*" >&2
    echo "usage: ${USAGE:?the script sets its USAGE}" >&2
    exit 2
}

# refuse_options ARGUMENT...: fail_usage for the first ARGUMENT that is an
# option (begins with "-"), for a script that takes none there: a mistyped
# option must never be taken for a path or a name.
refuse_options() {
    local argument
    for argument in "$@"; do
        case $argument in
        -*) fail_usage "unknown option: $argument" ;;
        esac
    done
}

# quietly STEP COMMAND...: COMMAND, its output (stdout and stderr) out of
# sight, in a log that no one else can see and that goes with it, however it
# ends. If COMMAND fails, says so, naming STEP, with its status and the end
# of its output, and fails with its status: a hidden step never fails in
# silence.
quietly() {
    local step=$1 status=0 log fd
    shift
    log=$(mktemp)
    exec {fd}<>"$log"
    rm -f "$log"
    "$@" >&"$fd" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        echo "${0##*/}: $step failed with status $status; the end of its output:" >&2
        # the log is read anew, from its start, through the descriptor's link
        tail -n 40 "/proc/self/fd/$fd" | sed 's/^/    /' >&2
    fi
    exec {fd}>&-
    return "$status"
}

# require_root WHY: ends the script at once, saying why, unless it runs as root.
require_root() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "${0##*/} needs root: $*" >&2
        exit 1
    fi
}

# How long apt waits for another apt or dpkg (a daily upgrade, say) to let go
# of the package lock, in seconds.
APT_LOCK_SECONDS=900
APT_LOCK_WAIT=(-o "DPkg::Lock::Timeout=$APT_LOCK_SECONDS")

# is_package_name NAME: whether NAME is a Debian package name, with an
# optional :ARCH. apt reads a trailing "-" as "remove", so a name made from an
# empty value ("g++-") must never reach it.
is_package_name() {
    [[ $1 =~ ^[a-z0-9][a-z0-9+.-]*[a-z0-9+.](:[a-z0-9-]*[a-z0-9])?$ ]]
}

# missing_packages PACKAGES...: those of the named Debian packages that are
# not installed, a line each.
missing_packages() {
    local pkg
    for pkg in "$@"; do
        if ! is_package_name "$pkg"; then
            echo "not a package name: '$pkg'" >&2
            exit 1
        fi
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" ||
            echo "$pkg"
    done
}

# ensure_packages [--no-recommends] PACKAGES...: installs the named Debian
# packages that are not installed yet; with --no-recommends, without what they
# only recommend.
ensure_packages() {
    local missing=() options=()
    if [ "${1:-}" = --no-recommends ]; then
        options=(--no-install-recommends)
        shift
    fi
    local list
    list=$(missing_packages "$@") || exit 1
    [ -n "$list" ] || return 0
    mapfile -t missing <<<"$list"

    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || {
            echo "Missing packages: ${missing[*]}; run this as root or install sudo." >&2
            exit 1
        }
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    update_package_lists "${sudo[@]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get "${APT_LOCK_WAIT[@]}" install -y -q "${options[@]}" "${missing[@]}"
}

# update_package_lists [sudo]: apt-get update, once another apt has let go of
# the package lists: apt waits for dpkg's lock, not for that one, and fails at
# once while another apt-get update holds it. Says who holds it, and waits as
# long as apt waits for dpkg's.
update_package_lists() {
    local errors limit=$((SECONDS + APT_LOCK_SECONDS)) said=no
    until errors=$("$@" apt-get "${APT_LOCK_WAIT[@]}" update -q 2>&1 >/dev/null); do
        if ! grep -q 'Could not get lock' <<<"$errors" || [ $SECONDS -ge $limit ]; then
            echo "$errors" >&2
            return 1
        fi
        if [ $said = no ]; then
            echo "waiting for the package lists: $(grep -m 1 'Could not get lock' <<<"$errors")"
            said=yes
        fi
        sleep 1
    done
}

# The locks that keep a folder to one script at a time (hold_lock), for the
# folders of the checkout.
LOCKS=$ROOT/build-locks
declare -A HELD_LOCKS=()  # lock file -> the descriptor that holds it

# hold_lock FILE WHAT: takes the lock FILE for this script, until it ends or
# lets go of it (let_go), for WHAT it is about to do. While another holds it,
# says who holds it and for what, and waits, an hour at most.
hold_lock() {
    local file=$1 what=$2 fd
    [ -z "${HELD_LOCKS[$file]:-}" ] || return 0  # held here already
    mkdir -p "$(dirname "$file")"
    exec {fd}>>"$file"
    if ! flock -n "$fd"; then
        echo "waiting for $file, held by $(cat "$file" 2>/dev/null || echo "another script")" >&2
        if ! flock -w 3600 "$fd"; then
            echo "${0##*/}: $file still held after an hour: giving up" >&2
            exit 1
        fi
    fi
    # the lock goes with the open descriptor, not with this opening
    printf '%s (process %s): %s\n' "${0##*/}" "$$" "$what" >"$file"
    HELD_LOCKS[$file]=$fd
}

# let_go FILE: lets go of a lock that hold_lock took.
let_go() {
    local fd=${HELD_LOCKS[$1]:?not held: $1}
    exec {fd}>&-
    unset "HELD_LOCKS[$1]"
}

# wait_until SECONDS COMMAND...: runs COMMAND every tenth of a second until it
# succeeds (status 0), or until SECONDS have passed (status 1).
wait_until() {
    local limit=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $limit ] || return 1
        sleep 0.1
    done
}

# process_start PID: when the process PID started (in clock ticks since the
# machine's start, from /proc/PID/stat), or nothing if there is no such
# process. An id and its start name one process: once a process has been
# reaped, its id may be given to another, which starts later.
process_start() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    awk '{ print $20 }' <<<"${stat##*) }"
}

# process_gone PID [START]: whether the process PID (the one that started at
# START, if given) has ended.
process_gone() {
    if [ -n "${2:-}" ]; then
        [ "$(process_start "$1")" != "$2" ]
    else
        ! kill -0 "$1" 2>/dev/null
    fi
}

# signal_own PID START SIGNAL: sends SIGNAL to the process PID if it is still
# the one that started at START, and never to another given its id since.
signal_own() {
    if [ -n "$2" ] && [ "$(process_start "$1")" = "$2" ]; then
        kill "-$3" "$1" 2>/dev/null || true
    fi
}

# wait_for_job PID SECONDS WHAT: waits at most SECONDS for this shell's
# background job PID to end, and sets JOB_STATUS to its exit status. A job
# still running then is said to be so, named by WHAT, killed, and the wait
# fails.
# shellcheck disable=SC2034 # JOB_STATUS is for the caller
wait_for_job() {
    local pid=$1 seconds=$2 what=$3 start
    start=$(process_start "$pid")
    JOB_STATUS=0
    if ! wait_until "$seconds" process_gone "$pid" "$start"; then
        echo "$what: still running after $seconds s, and killed" >&2
        signal_own "$pid" "$start" KILL
        wait "$pid" 2>/dev/null || true
        return 1
    fi
    wait "$pid" || JOB_STATUS=$?
}

# what building the viewer needs, and what the tests and benchmarks add
VIEWER_PACKAGES=(g++ cmake make pkgconf liballegro4-dev libx11-dev libxext-dev libxrandr-dev)
# shellcheck disable=SC2034 # for the scripts that source this file
BUILD_PACKAGES=("${VIEWER_PACKAGES[@]}" googletest libgtest-dev libbenchmark-dev)
# what the end-to-end tests run beside the viewer
# shellcheck disable=SC2034 # for the scripts that source this file
E2E_PACKAGES=(xvfb xdotool x11-utils imagemagick)
# what building the Debian package here needs (debian/control's
# Build-Depends, and what dpkg-buildpackage takes for granted)
# shellcheck disable=SC2034 # for the scripts that source this file
DEB_BUILD_PACKAGES=("${VIEWER_PACKAGES[@]}" build-essential libgtest-dev googletest debhelper
    dpkg-dev)

# build_preset [--quiet] NAME [TARGET]: configures the build NAME of
# CMakePresets.json (its options given each time, so that none lingers from
# an earlier run) and builds its targets, or TARGET alone. The configuration
# says nothing unless it fails; with --quiet, nor does the build (quietly).
build_preset() {
    local quiet=no
    if [ "$1" = --quiet ]; then
        quiet=yes
        shift
    fi
    # the preset's folder is this script's until it ends: its tests run there
    # after the build
    hold_lock "$LOCKS/preset-$1.lock" "building and testing the preset $1"
    quietly "the configuration of the preset $1" env -C "$ROOT" cmake --preset "$1"
    local build=(env -C "$ROOT" cmake --build --preset "$1" -j "$(nproc)" ${2:+--target "$2"})
    if [ $quiet = yes ]; then
        quietly "the build of the preset $1" "${build[@]}"
    else
        "${build[@]}"
    fi
}

# The project's version, as CMakeLists.txt gives it.
project_version() {
    sed -n 's/^project(blockca VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt"
}

# The files of this machine's package sources, one a line: one-line style
# (.list) and deb822 style (.sources).
machine_source_files() {
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
        /etc/apt/sources.list.d/*.sources; do
        if [ -f "$file" ]; then echo "$file"; fi
    done
}

# The suites that this machine's package sources name, one a line.
machine_source_suites() {
    local file
    while IFS= read -r file; do
        case $file in
        *.sources) awk '/^Suites:/ { for (i = 2; i <= NF; i++) print $i }' "$file" ;;
        *) awk '$1 == "deb" { sub(/\[[^]]*\] */, ""); print $3 }' "$file" ;;
        esac
    done < <(machine_source_files)
}

# This machine's own Debian release: bookworm, trixie or sid, say. Unstable
# and testing both call themselves by the next release's name (forky/sid):
# unstable is the one whose package sources name sid or unstable, and it is
# called as they call it.
machine_suite() {
    local codename unstable
    # shellcheck disable=SC1091 # the machine's own file
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    if [[ $(cat /etc/debian_version) == */sid ]] &&
        unstable=$(machine_source_suites | grep -m 1 -xE 'sid|unstable'); then
        echo "$unstable"
    else
        echo "$codename"
    fi
}

# private_apt DIR [deb-src | ARCH]: an apt of its own in DIR, which reads
# this machine's package sources but keeps its own package lists, an empty
# list of installed packages and its own downloads, so that nothing it does
# touches the machine's packages. With deb-src it reads the sources' source
# indexes; with an architecture, that architecture's packages. Sets APT_CONFIG
# for the caller's apt commands.
private_apt() {
    local dir=$1 view=${2:-}
    mkdir -p "$dir/lists/partial" "$dir/archives/partial" "$dir/sources"
    : > "$dir/status"
    rm -f "$dir"/sources/*
    local file types=deb
    [ "$view" = deb-src ] && types="deb-src"
    while IFS= read -r file; do
        case $file in
        *.sources) sed "s/^Types: deb\$/Types: $types/" "$file" ;;
        *) sed -n "s/^deb /$types /p" "$file" ;;
        esac >"$dir/sources/$(basename "$file")"
    done < <(machine_source_files)
    {
        echo "Dir::Etc::SourceList \"/dev/null\";"
        echo "Dir::Etc::SourceParts \"$dir/sources\";"
        echo "Dir::State::Lists \"$dir/lists\";"
        echo "Dir::State::status \"$dir/status\";"
        echo "Dir::Cache::archives \"$dir/archives\";"
        echo "Dir::Cache::pkgcache \"\";"
        echo "Dir::Cache::srcpkgcache \"\";"
        if [ -n "$view" ] && [ "$view" != deb-src ]; then
            echo "APT::Architecture \"$view\";"
            echo "APT::Architectures { \"$view\"; };"
        fi
    } >"$dir/apt.conf"
    export APT_CONFIG=$dir/apt.conf
    quietly "the package lists of the apt in $dir" apt-get update -q
}

# foreign_root ARCH DIR PACKAGES...: Debian's packages for ARCH, with every
# dependency, unpacked (not installed) into DIR/root: the libraries and
# headers a cross build links with, and the root that qemu runs its programs
# in. Kept once complete.
foreign_root() {
    local arch=$1 dir=$2
    shift 2
    local root=$dir/root
    hold_architecture "$arch"
    [ -f "$root/.complete" ] && return 0
    echo "== downloading the $arch libraries into $root"
    rm -rf "$root"
    mkdir -p "$root"
    (
        private_apt "$dir/apt" "$arch"
        quietly "the download of $arch's libraries" \
            apt-get install -y -q --download-only --no-install-recommends "$@"
    )
    local deb link top
    for deb in "$dir"/apt/archives/*.deb; do
        dpkg-deb -x "$deb" "$root"
    done
    # From Debian 13 on, packages ship nothing in /lib and /bin, which a
    # system has as links into /usr (merged /usr), and programs name their
    # loader there (/lib/ld-linux-riscv64-lp64d.so.1): the root gets the links
    for top in bin sbin lib lib64; do
        if [ ! -e "$root/$top" ] && [ -d "$root/usr/$top" ]; then
            ln -s "usr/$top" "$root/$top"
        fi
    done
    # a link to an absolute path (ppc64el's loader, say) would leave the root
    # for this machine's own files: make each one relative, inside the root
    while IFS= read -r link; do
        ln -rsfn "$root$(readlink "$link")" "$link"
    done < <(find "$root" -type l -lname '/*')
    touch "$root/.complete"
}

# hold_architecture ARCH: build-ARCH/ (ARCH's libraries, their private apt,
# the cross build and its tests) is this script's until it ends.
hold_architecture() {
    hold_lock "$LOCKS/build-$1.lock" "$1's libraries and builds in build-$1/"
}

# What a cross build links with: Allegro, X11 and GoogleTest for the other
# architecture, and the runtime its programs run with.
CROSS_ROOT_PACKAGES=(liballegro4-dev libx11-dev libxext-dev libxrandr-dev libgtest-dev libstdc++6 libc6)

# The releases whose architectures the scripts know, as apt names them.
# shellcheck disable=SC2034 # for the scripts that source this file
KNOWN_RELEASES=(bookworm trixie sid)

# release_archs SUITE: the release architectures of SUITE besides amd64 (this
# machine's), as the release's own Release file lists them, a line each;
# fails for a release that the scripts do not know. Each has a cross build,
# cross-ARCH, in CMakePresets.json; arm64 comes first, with the end-to-end
# tests. Debian 13 (trixie) adds riscv64 and drops mips64el; unstable adds
# loong64 and drops armel.
release_archs() {
    case $1 in
    bookworm) printf '%s\n' arm64 i386 armhf armel ppc64el s390x mips64el ;;
    trixie) printf '%s\n' arm64 i386 armhf armel ppc64el s390x riscv64 ;;
    sid | unstable) printf '%s\n' arm64 i386 armhf ppc64el s390x riscv64 loong64 ;;
    *) return 1 ;;
    esac
}

# is_release_arch ARCH [SUITE]: whether ARCH is one of the release
# architectures of SUITE (this machine's release by default) besides amd64.
# (Not through a pipe: grep -q ends at its match, and under pipefail the
# writer's SIGPIPE would fail the pipe now and then.)
is_release_arch() {
    grep -qx -- "$1" <<<"$(release_archs "${2:-$(machine_suite)}")"
}

# The package of qemu-user's programs, which run the other processors'
# programs: static ones, since the end-to-end tests preload a library of the
# emulated processor's, which a dynamically linked qemu's own loader would
# try to load too, and say so on stderr. Debian 12 has them in
# qemu-user-static, as qemu-CPU-static; from Debian 13 on, qemu-user's own
# programs are static, as qemu-CPU, and unstable has no qemu-user-static.
qemu_user_package() {
    case $(machine_suite) in
    bookworm) echo qemu-user-static ;;
    *) echo qemu-user ;;
    esac
}

# cross_build ARCH: cross-builds blockca and its tests for ARCH, one of this
# machine's release architectures (release_archs), with the preset cross-ARCH
# (build-ARCH/cmake), the release's own cross compiler and
# cmake/debian-cross.cmake, against ARCH's libraries of the release unpacked
# into build-ARCH/root. The build's programs run under qemu-user; ctest runs
# them so.
cross_build() {
    local arch=$1 gnu_type
    is_release_arch "$arch" || {
        echo "not a release architecture of $(machine_suite): '$arch'" >&2
        exit 1
    }
    # dpkg-architecture names the cross compiler, here and in the toolchain file
    ensure_packages dpkg-dev
    gnu_type=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE)
    ensure_packages "g++-$gnu_type" "$(qemu_user_package)" cmake make pkgconf file
    foreign_root "$arch" "$ROOT/build-$arch" "${CROSS_ROOT_PACKAGES[@]}"
    # what the configuration leaves out, and why, is all it says here
    (cd "$ROOT" && cmake --preset "cross-$arch") | { grep -E '^-- .* left out' || true; }
    (cd "$ROOT" && cmake --build --preset "cross-$arch" -j "$(nproc)")
    file -b "$ROOT/build-$arch/cmake/bin/blockca"
}

# The line that a script's output begins with where it runs a test once
# more, in the state of a known fault that is not blockca's (the desktop
# layer's first key on sway): .ci/run's table counts them.
# shellcheck disable=SC2034 # for the scripts that source this file
SECOND_TRY_MARK="=== a second try:"

# The file that marks a root that the scripts made (new_root, in roots.sh),
# in which they run: they may change it as they would never change a machine
# of the user's, since it is thrown away after them, and in_root has made its
# mounts private to it.
THROWAWAY_MARK=/etc/blockca-throwaway-root

# in_throwaway_root: whether this machine is such a root.
in_throwaway_root() {
    [ -f "$THROWAWAY_MARK" ]
}

# The package's version, which debian/changelog gives: the project's own, with
# a Debian revision.
package_version() {
    local version
    version=$(dpkg-parsechangelog -l "$ROOT/debian/changelog" -S Version)
    if [ "${version%-*}" != "$(project_version)" ]; then
        echo "debian/changelog says $version but CMakeLists.txt says $(project_version)" >&2
        return 1
    fi
    echo "$version"
}

# built_deb [ARCH]: where scripts/package leaves the package for ARCH (this
# machine's architecture by default).
built_deb() {
    local version arch=${1:-}
    # each in a step of its own: a failure inside a command's own words
    # would not stop the script
    version=$(package_version)
    [ -n "$arch" ] || arch=$(dpkg --print-architecture)
    echo "$ROOT/dist/blockca_${version}_$arch.deb"
}

# source_tree DIR: the repository's last commit as Debian builds it: the
# upstream tarball DIR/blockca_<version>.orig.tar.gz, made with git archive
# without debian/, and unpacked into DIR/blockca-<version> with the commit's
# debian/ beside it. DIR is made new. Prints the tree's path.
source_tree() {
    local dir=$1 version tree
    version=$(project_version)
    tree=$dir/blockca-$version
    if [ -n "$(git -C "$ROOT" status --porcelain --untracked-files=no)" ]; then
        echo "note: the package is built from the last commit; uncommitted changes are not in it" >&2
    fi
    rm -rf "$dir"
    mkdir -p "$tree"
    # in two steps, so that a failure names the one that failed
    git -C "$ROOT" archive --format=tar --prefix="blockca-$version/" \
        --output="$dir/blockca_$version.orig.tar" HEAD -- . ':(exclude)debian'
    gzip -n "$dir/blockca_$version.orig.tar"
    tar -C "$dir" -xzf "$dir/blockca_$version.orig.tar.gz"
    git -C "$ROOT" archive --format=tar HEAD debian | tar -C "$tree" -xf -
    echo "$tree"
}

# qemu_for ARCH: the qemu-user program that runs ARCH's programs, named after
# the processor as qemu names it (cmake/qemu-cpus, which the cross builds read
# too): qemu-CPU-static where there is one (qemu_user_package), else qemu-CPU.
qemu_for() {
    local cpu qemu_cpu
    cpu=$(dpkg-architecture -a"$1" -qDEB_HOST_ARCH_CPU)
    qemu_cpu=$(awk -v cpu="$cpu" '$1 == cpu { print $2 }' "$ROOT/cmake/qemu-cpus")
    command -v "qemu-${qemu_cpu:-$cpu}-static" || command -v "qemu-${qemu_cpu:-$cpu}"
}
