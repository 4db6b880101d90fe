# shellcheck shell=bash
# desktops.sh -- the desktops that the desktop tests run blockca on, each
# started headless in a session of its own: GNOME Shell and KDE Plasma (KWin
# with plasmashell) on Wayland with Xwayland, sway with Xwayland, and a real
# Xorg server with openbox, GNOME Shell or KDE Plasma. A started desktop's
# session file holds the entries that reach it (DISPLAY, XAUTHORITY,
# WAYLAND_DISPLAY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, SWAYSOCK).
# Sourced after common.sh and display.sh, not run; needs root, which Xorg
# asks for.

# shellcheck disable=SC2034 # for the scripts that source this file
DESKTOPS=(xorg-openbox xorg-gnome xorg-kde gnome-wayland kde-wayland sway)
# shellcheck disable=SC2034 # for the scripts that source this file
DESKTOP_PACKAGES=(xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils xinput openbox
    gnome-shell mutter kwin-x11 kwin-wayland plasma-workspace plasma-desktop sway xwayland grim dbus
    libglib2.0-bin wmctrl jq)
# what the desktop tests' own keyboards and helpers are built with
# shellcheck disable=SC2034 # for the scripts that source this file
DESKTOP_BUILD_PACKAGES=(libxxf86vm-dev libxtst-dev libglib2.0-dev libwayland-dev libwayland-bin
    plasma-wayland-protocols libxkbcommon-dev)

SESSIONS=$ROOT/tests/desktop/sessions
DESKTOP_OUTPUT=1920x1080
DESKTOP_BUILD=       # the build of the desktop tests (the preset desktop)
DESKTOP_GROUP=       # the running desktop's process group: its leader's id
DESKTOP_GROUP_START= # and when its leader started (process_start)
DESKTOP_OWN_FOLDER=  # a folder that only the running desktop uses, if any
GNOME_FORKS_MAY_HANG=no  # yes where GNOME Shell's start may hang in a fork (below)

# is_desktop NAME: whether NAME is one of DESKTOPS.
is_desktop() {
    [[ " ${DESKTOPS[*]} " == *" $1 "* ]]
}

# desktop_available NAME: whether this release has the desktop NAME: sid's
# GNOME Shell (mutter 49 and later) runs on Wayland only.
desktop_available() {
    case $1 in
    xorg-gnome) grep -q -- '--x11' <<<"$(gnome-shell --help 2>/dev/null)" ;;
    *) return 0 ;;
    esac
}

# in_new_group COMMAND...: COMMAND in the background, in a process group of
# its own, which stop_desktop ends whole.
in_new_group() {
    setsid "$@" &
    DESKTOP_GROUP=$!
    DESKTOP_GROUP_START=$(process_start "$DESKTOP_GROUP")
}

# desktop_gone: whether the running desktop's session has ended: the process
# that leads its group. (The group itself may not be there yet: the leader
# makes it once it runs.)
desktop_gone() {
    process_gone "$DESKTOP_GROUP" "$DESKTOP_GROUP_START"
}

# group_gone: whether every process of the desktop's group has ended.
group_gone() {
    ! kill -0 -- "-$DESKTOP_GROUP" 2>/dev/null
}

# file_written_or_gone FILE: whether FILE has been written, or the desktop
# has ended without writing it.
file_written_or_gone() {
    [ -s "$1" ] || desktop_gone
}

# desktop_failed WORK WHAT: says WHAT went wrong, with the end of the
# desktop's log, WORK/desktop.log, which tells why; status 1.
desktop_failed() {
    echo "$2:" >&2
    tail -n 20 "$1/desktop.log" >&2
    return 1
}

# wait_for_file FILE WORK: until the desktop has written FILE.
wait_for_file() {
    wait_until 120 file_written_or_gone "$1" || true
    if [ ! -s "$1" ]; then
        if desktop_gone; then
            desktop_failed "$2" "the desktop ended before it wrote $1"
        else
            desktop_failed "$2" "the desktop did not write $1 within 120 s"
        fi
    fi
}

# window_manager_running: whether a window manager manages DISPLAY's screen.
window_manager_running() {
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

# private_runtime_dir DIR: a new XDG_RUNTIME_DIR, 0700.
private_runtime_dir() {
    rm -rf "$1"
    mkdir -m 700 "$1"
}

# in_session WORK COMMAND...: COMMAND, a desktop's session, started as
# in_new_group on a session bus of its own, with WORK/runtime as its runtime
# folder and its output in WORK/desktop.log. It finds menu entries and icons,
# and the programs that the entries start, first in blockca's own, installed
# from the build into DESKTOP_BUILD/staged (scripts/test-desktop): a shell
# shows the entry's name and icon for the window that it matches to it, and
# only knows an entry whose program it finds.
in_session() {
    local work=$1 staged=$DESKTOP_BUILD/staged
    shift
    XDG_RUNTIME_DIR=$work/runtime XDG_DATA_DIRS=$staged/share:/usr/local/share:/usr/share \
        PATH=$staged/bin:$PATH in_new_group dbus-run-session -- "$@" >"$work/desktop.log" 2>&1
}

# xwayland_command: the command line of the Xwayland that the running desktop
# has started, once it has.
xwayland_command() {
    pgrep -g "$DESKTOP_GROUP" -a Xwayland
}

# xwayland_display_entries: DISPLAY and XAUTHORITY of the running desktop's
# Xwayland, from its command line; fails if that names neither.
xwayland_display_entries() {
    local entries
    entries=$(xwayland_command |
        sed -n 's/.* \(:[0-9]*\) .*-auth \([^ ]*\).*/DISPLAY=\1\nXAUTHORITY=\2/p')
    [ -n "$entries" ] && echo "$entries"
}

# start_xorg_desktop DESKTOP WORK: a real Xorg with the dummy driver, and
# openbox, GNOME Shell or KDE Plasma (KWin, then plasmashell) on it.
start_xorg_desktop() {
    local desktop=$1 work=$2 session
    start_xorg "$ROOT/tests/desktop/xorg-dummy.conf" "$work/xorg.log"
    case $desktop in
    xorg-openbox) session=(record-session openbox --sm-disable) ;;
    xorg-gnome) session=(gnome-shell-session gnome-shell --x11 --replace --sm-disable) ;;
    xorg-kde) session=(plasma-session kwin_x11 --replace) ;;
    esac
    in_session "$work" "$SESSIONS/${session[0]}" "$work/session.env" "${session[@]:1}"
    wait_for_file "$work/session.env" "$work"
    wait_until 60 while_shell_starts window_manager_running ||
        desktop_failed "$work" "no window manager took the screen within 60 s"
    [ "$desktop" != xorg-gnome ] || wait_for_overview "$work"
}

# xwayland_answers ENTRIES...: whether the X server of the DISPLAY and
# XAUTHORITY entries answers a client. A client waits for an X server that is
# still starting, so each try is bounded, and the wait as a whole with it.
xwayland_answers() {
    env "$@" timeout 10 xinput list >/dev/null 2>&1
}

# start_gnome_wayland WORK: GNOME Shell headless on Wayland, with Xwayland;
# the session file is written once Xwayland has started and answers clients.
# mutter starts Xwayland beside the shell, which may show its overview first.
# A keyboard that the seat gains while Xwayland still sets up its input (the
# tests' first key adds theirs) can leave Xwayland in its start for good,
# asking the compositor again and again for a seat event that has been and
# gone: seen here in 2 of 68 sessions, and found with gdb.
start_gnome_wayland() {
    local work=$1 display entries
    in_session "$work" "$SESSIONS/gnome-shell-session" "$work/buses.env" \
        gnome-shell --headless --wayland --virtual-monitor "$DESKTOP_OUTPUT" \
        --wayland-display=blockca-gnome
    wait_for_file "$work/buses.env" "$work"
    if ! wait_until 120 while_shell_starts xwayland_command >/dev/null; then
        desktop_failed "$work" "GNOME Shell started no Xwayland within 120 s"
        return 1
    fi
    if ! display=$(xwayland_display_entries); then
        desktop_failed "$work" "GNOME Shell's Xwayland names no display and -auth file: \
$(xwayland_command)"
        return 1
    fi
    mapfile -t entries <<<"$display"
    if ! wait_until 120 while_shell_starts xwayland_answers "${entries[@]}"; then
        desktop_failed "$work" "GNOME Shell's Xwayland took no client within 120 s"
        return 1
    fi
    printf '%s\nWAYLAND_DISPLAY=blockca-gnome\n%s\n' "$(cat "$work/buses.env")" "$display" \
        >"$work/session.env"
    wait_for_overview "$work"
}

# gnome_overview_shown SESSION-FILE: whether GNOME Shell shows its overview.
gnome_overview_shown() {
    env "$(grep '^DBUS_SESSION_BUS_ADDRESS=' "$1")" gdbus call --session --dest org.gnome.Shell \
        --object-path /org/gnome/Shell --method org.freedesktop.DBus.Properties.Get \
        org.gnome.Shell OverviewActive 2>/dev/null | grep -q true
}

# Debian 12's GNOME Shell (43.9) may hang for good in a fork of its own while
# it starts, and the layer ends such a fork, there alone: seen nowhere else.
# Where no systemd runs ibus, the shell starts ibus-daemon itself, with a
# setup function written in JavaScript that runs in the forked child before
# the exec; in about 1 of 10 starts beside two busy loops that child waits on
# a lock that another of the shell's threads held at the fork (gdb: a
# GObject type lock, in g_type_get_qdata), and the shell's main thread waits
# in g_spawn_async for the child's report, which never comes. Meanwhile the
# shell answers no one: not its Xwayland, which never finishes its own start
# (gdb: in wl_display_roundtrip, from main), nor D-Bus. Ended, the child
# closes that report unwritten, which the shell takes for a start, and it
# goes on. ibus-daemon is not installed: its start would fail anyway.
gnome_shell_forks_may_hang() {
    grep -q '^GNOME Shell 43\.' <<<"$(gnome-shell --version 2>/dev/null)"
}

# fork_waits_for_good PID: whether the process PID has one thread, which waits
# on a lock (a futex): nothing else in that process could ever let it go.
# (A fork that runs its program has no lock to wait for before its exec.)
fork_waits_for_good() {
    [ "$(awk '/^Threads:/ { print $2 }' "/proc/$1/status" 2>/dev/null)" = 1 ] &&
        grep -q futex "/proc/$1/wchan" 2>/dev/null
}

# end_hung_spawns: ends each child of the running GNOME Shell that is still
# the shell, and waits for good.
end_hung_spawns() {
    local shell pid
    shell=$(pgrep -g "$DESKTOP_GROUP" -o -x gnome-shell) || return 0
    for pid in $(pgrep -P "$shell" -x gnome-shell); do
        if fork_waits_for_good "$pid" && kill -KILL "$pid" 2>/dev/null; then
            echo "GNOME Shell's fork $pid waited for good before running its program: ended"
        fi
    done
}

# while_shell_starts COMMAND...: COMMAND's status, for a wait while the
# desktop starts; where GNOME Shell's start may hang in a fork, a fork of it
# that hangs is ended first.
while_shell_starts() {
    [ "$GNOME_FORKS_MAY_HANG" = no ] || end_hung_spawns
    "$@"
}

# wait_for_overview WORK: until GNOME Shell has shown the overview that it
# shows once it has started. The tests close it, as a user would.
wait_for_overview() {
    wait_until 120 while_shell_starts gnome_overview_shown "$1/session.env" ||
        desktop_failed "$1" "GNOME Shell showed no overview within 120 s"
}

# start_kde_wayland WORK: KWin on a virtual output, with Xwayland, and
# plasmashell in its session. KWin takes its own platform plugin only under
# its own name; a copy of it runs where the capability that the installed one
# carries cannot be granted.
start_kde_wayland() {
    local work=$1
    mkdir -p "$work/bin"
    cp /usr/bin/kwin_wayland "$work/bin/kwin_wayland"
    KWIN_COMPOSE=Q KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 in_session "$work" \
        "$work/bin/kwin_wayland" --virtual --xwayland --socket blockca-kde \
        --width "${DESKTOP_OUTPUT%x*}" --height "${DESKTOP_OUTPUT#*x}" --no-lockscreen \
        "$SESSIONS/plasma-session $work/session.env"
    wait_for_file "$work/session.env" "$work"
}

# start_sway WORK: sway on a headless output, with Xwayland. sway refuses to
# run as root: it runs as nobody, and lets root's programs reach its Xwayland.
# Its files go to a folder of its own under /tmp, since nobody may not reach
# into WORK (a clone in root's home, say).
start_sway() {
    local work=$1 nobody=65534 home
    home=$(mktemp -d /tmp/blockca-sway.XXXXXX)
    DESKTOP_OWN_FOLDER=$home
    mkdir -m 700 "$home/runtime"
    cp "$SESSIONS/sway-session" "$SESSIONS/record-session" "$home/"
    cat >"$home/config" <<CONFIG
xwayland force
output HEADLESS-1 resolution $DESKTOP_OUTPUT
exec $home/sway-session $home/session.env
CONFIG
    chown -R "$nobody:$nobody" "$home"
    in_new_group setpriv --reuid=$nobody --regid=$nobody --clear-groups env -i \
        PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home/runtime" \
        WLR_BACKENDS=headless WLR_HEADLESS_OUTPUTS=1 WLR_RENDERER=pixman \
        WLR_LIBINPUT_NO_DEVICES=1 sway -c "$home/config" >"$work/desktop.log" 2>&1
    wait_for_file "$home/session.env" "$work"
    cp "$home/session.env" "$work/session.env"
}

# start_desktop NAME WORK: the desktop NAME (one of DESKTOPS), its files in
# the new folder WORK, its session file WORK/session.env.
start_desktop() {
    local name=$1 work=$2
    rm -rf "$work"
    mkdir -p "$work"
    private_runtime_dir "$work/runtime"
    # Xwayland and Xorg put their sockets here, and the session's own /tmp
    # starts empty: sway, which runs as nobody, could not make it
    mkdir -p /tmp/.X11-unix
    chmod 1777 /tmp/.X11-unix
    GNOME_FORKS_MAY_HANG=no
    if [[ $name == *gnome* ]] && gnome_shell_forks_may_hang; then GNOME_FORKS_MAY_HANG=yes; fi
    case $name in
    xorg-*) start_xorg_desktop "$name" "$work" ;;
    gnome-wayland) start_gnome_wayland "$work" ;;
    kde-wayland) start_kde_wayland "$work" ;;
    sway) start_sway "$work" ;;
    *) echo "no such desktop: $name" >&2; return 1 ;;
    esac
}

# Ends the running desktop's session, and its X server if it has one of its
# own. A compositor that no longer answers TERM (mutter's headless one can
# grow until it does) is killed after 5 s; whatever the session started that
# left its group ends with run_desktop's namespace. The group is signalled
# only while its leader runs: once the leader has been reaped, another
# process may have been given its id, and its group's; what is left of the
# session then ends with the namespace.
stop_desktop() {
    if [ -n "$DESKTOP_GROUP" ] && ! desktop_gone; then
        kill -TERM -- "-$DESKTOP_GROUP" 2>/dev/null || true
        if ! wait_until 5 group_gone; then
            echo "the desktop's session did not end within 5 s of TERM: killed"
            if ! desktop_gone; then kill -KILL -- "-$DESKTOP_GROUP" 2>/dev/null || true; fi
        fi
    fi
    DESKTOP_GROUP=
    DESKTOP_GROUP_START=
    if [ -n "$DESKTOP_OWN_FOLDER" ]; then
        rm -rf "$DESKTOP_OWN_FOLDER"
        DESKTOP_OWN_FOLDER=
    fi
    stop_servers
}

# run_session BUILD NAME CTEST-OPTIONS...: inside run_desktop's namespace, a
# fresh session of the desktop NAME, and the desktop tests of BUILD that the
# options choose, run in it; the session ends with them, however they end.
run_session() {
    DESKTOP_BUILD=$1
    local desktop=$2 work=$1/desktops/$2
    shift 2
    trap stop_desktop EXIT
    start_desktop "$desktop" "$work"
    # the desktop's tests, and the README's remedies that it tells users of
    BLOCKCA_DESKTOP=$desktop BLOCKCA_DESKTOP_SESSION=$work/session.env \
        ctest --test-dir "$DESKTOP_BUILD" --output-on-failure -L '^(desktop|readme-remedy)$' "$@" ||
        desktop_failed "$work" "the desktop tests failed; the desktop's log ends"
}

# run_desktop NAME CTEST-OPTIONS...: run_session in a process namespace of its
# own, whose end ends every process that the session started: those that
# leave its process group too (GNOME's stand-in system bus forks away, sway
# runs its programs in sessions of their own, KDE starts services that
# outlive plasmashell). The tests run in it too, so that every process there
# sees the others' process ids as they are. Its /tmp is its own, and goes with
# it: what the desktops leave there (the lock files and sockets of an Xwayland
# ended with its compositor, KDE's kconf_update files) never reaches the
# machine's.
run_desktop() {
    # its mounts private to it, so that its /tmp never reaches the machine's;
    # in a root of the scripts' own, whose mounts are private already, / is no
    # mount point, whose propagation could be changed
    local propagation=private
    if in_throwaway_root; then propagation=unchanged; fi
    unshare --pid --fork --kill-child --mount-proc --propagation "$propagation" \
        "$ROOT/scripts/helpers/desktop-session" "$ROOT" "$DESKTOP_BUILD" "$@"
}

# failed_tests BUILD: the tests that failed in the last ctest run of BUILD,
# a line each, as ctest lists them (NUMBER:NAME), by name.
failed_tests() {
    sed -n 's/^[0-9]*://p' "$1/Testing/Temporary/LastTestsFailed.log" 2>/dev/null
}

# tests_to_try_again FAULT BUILD: the tests that failed in the last ctest run
# of BUILD, a line each, if every one of them failed in the state of a known
# fault: named, each in a line "NAME: FAULT", in the file FAULT. Fails if
# none failed, or if any other did.
tests_to_try_again() {
    local failed name
    failed=$(failed_tests "$2") || return 1
    [ -n "$failed" ] || return 1
    while IFS= read -r name; do
        grep -qF -- "$name: " "$1" 2>/dev/null || return 1
    done <<<"$failed"
    echo "$failed"
}

# exactly_these NAME...: a ctest -R expression that chooses these tests alone.
exactly_these() {
    local names
    names=$(printf '%s\n' "$@" | sed 's/[][\\.^$*+?(){}|]/\\&/g' | paste -sd '|')
    echo "^($names)\$"
}

# run_session_tests NAME WHAT CTEST-OPTIONS...: the desktop tests that the
# options choose (WHAT, in words), in a fresh session of the desktop NAME.
# A test that fails in the state of a known fault of the desktop's (sway's,
# docs/TESTING.md) names itself and the fault in the file that it is given;
# if every test that failed did, those tests, and they alone, run once more
# in another fresh session. Any other failure, or a second one, fails.
run_session_tests() {
    local desktop=$1 what=$2 fault=$DESKTOP_BUILD/desktops/$1.known-fault again
    shift 2
    mkdir -p "$DESKTOP_BUILD/desktops"
    rm -f "$fault" "$DESKTOP_BUILD/Testing/Temporary/LastTestsFailed.log"
    if BLOCKCA_KNOWN_FAULT_FILE=$fault run_desktop "$desktop" "$@"; then
        return 0
    fi
    again=$(tests_to_try_again "$fault" "$DESKTOP_BUILD") || return 1
    mapfile -t again <<<"$again"
    echo "$SECOND_TRY_MARK $desktop's $what: ${again[*]} failed in the state of" \
        "$(sed -n '1s/^[^:]*: //p' "$fault"); they alone once more, in a fresh session"
    rm -f "$fault"
    run_desktop "$desktop" -R "$(exactly_these "${again[@]}")"
}

# run_desktop_tests BUILD DESKTOP...: the desktop tests of BUILD on each
# desktop that this release has, each in sessions of its own: one for all of
# them but the first key, then one for the first key to a new window, which is
# about a session's first window. (GNOME on Wayland once had twenty, for a
# focus that seemed to be missed now and then. The misses were the tests'
# own: a keyboard that reached Xwayland late, and a key typed before the
# window showed its picture, for both of which the tests now wait. No cause
# measured since calls for more than one.)
run_desktop_tests() {
    DESKTOP_BUILD=$1
    shift
    local desktop start
    for desktop in "$@"; do
        if ! desktop_available "$desktop"; then
            echo "== $desktop: this release has none; left out"
            continue
        fi
        start=$SECONDS
        echo "== $desktop"
        run_session_tests "$desktop" tests -E '^FirstKey\.'
        echo "== $desktop: the first key, in a fresh session"
        run_session_tests "$desktop" "first key" -R '^FirstKey\.'
        echo "== $desktop: passed in $((SECONDS - start)) s"
    done
}
