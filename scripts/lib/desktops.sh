# shellcheck shell=bash
# desktops.sh -- the desktops that the desktop tests run blockca on, each
# started headless in a session of its own: GNOME (mutter) and KDE (KWin) on
# Wayland with Xwayland, sway with Xwayland, and a real Xorg server with
# openbox, mutter or KWin as its window manager. A started desktop's session
# file holds the entries that reach it (DISPLAY, XAUTHORITY, WAYLAND_DISPLAY,
# XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, SWAYSOCK). Sourced after
# common.sh and display.sh, not run; needs root, which Xorg asks for.

# shellcheck disable=SC2034 # for the scripts that source this file
DESKTOPS=(xorg-openbox xorg-mutter xorg-kwin gnome-wayland kde-wayland sway)
# shellcheck disable=SC2034 # for the scripts that source this file
DESKTOP_PACKAGES=(xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils openbox mutter
    kwin-x11 kwin-wayland sway xwayland grim dbus wmctrl)
# what the desktop tests' own keyboards are built with
# shellcheck disable=SC2034 # for the scripts that source this file
DESKTOP_BUILD_PACKAGES=(libxxf86vm-dev libxtst-dev libglib2.0-dev libwayland-dev libwayland-bin
    plasma-wayland-protocols libxkbcommon-dev)

RECORD_SESSION=$ROOT/tests/desktop/record-session
DESKTOP_OUTPUT=1920x1080
DESKTOP_GROUP=       # the running desktop's process group
DESKTOP_OWN_FOLDER=  # a folder that only the running desktop uses, if any

# in_new_group COMMAND...: COMMAND in the background, in a process group of
# its own, which stop_desktop ends whole.
in_new_group() {
    setsid "$@" &
    DESKTOP_GROUP=$!
}

# wait_for_session FILE LOG: until the session has written FILE; on failure,
# the desktop's LOG tells why.
wait_for_session() {
    local file=$1 log=$2 tries=0
    until [ -s "$file" ]; do
        tries=$((tries + 1))
        if [ $tries -gt 600 ] || ! kill -0 "$DESKTOP_GROUP" 2>/dev/null; then
            echo "the desktop did not start:" >&2
            tail -n 20 "$log" >&2
            return 1
        fi
        sleep 0.1
    done
}

# wait_for_window_manager: until a window manager manages DISPLAY's screen.
wait_for_window_manager() {
    local tries=0
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
        tries=$((tries + 1))
        [ $tries -le 600 ] || { echo "no window manager started" >&2; return 1; }
        sleep 0.1
    done
}

# private_runtime_dir DIR: a new XDG_RUNTIME_DIR, 0700.
private_runtime_dir() {
    rm -rf "$1"
    mkdir -m 700 "$1"
}

# start_xorg_desktop WM WORK: a real Xorg with the dummy driver, and the
# window manager WM (openbox, mutter or kwin) in a session bus of its own.
start_xorg_desktop() {
    local wm=$1 work=$2 command
    start_xorg "$ROOT/tests/desktop/xorg-dummy.conf" "$work/xorg.log"
    case $wm in
    openbox) command="openbox --sm-disable" ;;
    mutter) command="mutter --x11 --replace --sm-disable" ;;
    kwin) command="kwin_x11 --replace" ;;
    esac
    # shellcheck disable=SC2016 # expanded by the session's shell
    in_new_group dbus-run-session -- sh -c "$command >\"\$1\" 2>&1 & exec \"\$2\" \"\$3\"" \
        xorg-desktop "$work/wm.log" "$RECORD_SESSION" "$work/session.env" >/dev/null 2>&1
    wait_for_session "$work/session.env" "$work/wm.log"
    wait_for_window_manager
}

# start_gnome_wayland WORK: mutter headless on Wayland, with Xwayland.
start_gnome_wayland() {
    local work=$1
    private_runtime_dir "$work/runtime"
    XDG_RUNTIME_DIR=$work/runtime in_new_group dbus-run-session -- mutter --headless --wayland \
        --virtual-monitor "$DESKTOP_OUTPUT" --wayland-display=blockca-gnome -- \
        "$RECORD_SESSION" "$work/session.env" >"$work/mutter.log" 2>&1
    wait_for_session "$work/session.env" "$work/mutter.log"
}

# start_kde_wayland WORK: KWin on a virtual output, with Xwayland. KWin takes
# its own platform plugin only under its own name; a copy of it runs where the
# capability that the installed one carries cannot be granted.
start_kde_wayland() {
    local work=$1
    private_runtime_dir "$work/runtime"
    mkdir -p "$work/bin"
    cp /usr/bin/kwin_wayland "$work/bin/kwin_wayland"
    XDG_RUNTIME_DIR=$work/runtime KWIN_COMPOSE=Q KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 \
        in_new_group dbus-run-session -- "$work/bin/kwin_wayland" --virtual --xwayland \
        --socket blockca-kde --width "${DESKTOP_OUTPUT%x*}" --height "${DESKTOP_OUTPUT#*x}" \
        --no-lockscreen --no-global-shortcuts --no-kactivities \
        "$RECORD_SESSION $work/session.env" >"$work/kwin.log" 2>&1
    wait_for_session "$work/session.env" "$work/kwin.log"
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
    cp "$RECORD_SESSION" "$home/record-session"
    cat >"$home/config" <<CONFIG
xwayland force
output HEADLESS-1 resolution $DESKTOP_OUTPUT
exec sh -c 'xhost +si:localuser:root >/dev/null && exec $home/record-session $home/session.env'
CONFIG
    chown -R "$nobody:$nobody" "$home"
    in_new_group setpriv --reuid=$nobody --regid=$nobody --clear-groups env -i \
        PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home/runtime" \
        WLR_BACKENDS=headless WLR_HEADLESS_OUTPUTS=1 WLR_RENDERER=pixman \
        WLR_LIBINPUT_NO_DEVICES=1 sway -c "$home/config" >"$work/sway.log" 2>&1
    wait_for_session "$home/session.env" "$work/sway.log"
    cp "$home/session.env" "$work/session.env"
}

# start_desktop NAME WORK: the desktop NAME (one of DESKTOPS), its files in
# the new folder WORK, its session file WORK/session.env.
start_desktop() {
    local name=$1 work=$2
    rm -rf "$work"
    mkdir -p "$work"
    case $name in
    xorg-openbox) start_xorg_desktop openbox "$work" ;;
    xorg-mutter) start_xorg_desktop mutter "$work" ;;
    xorg-kwin) start_xorg_desktop kwin "$work" ;;
    gnome-wayland) start_gnome_wayland "$work" ;;
    kde-wayland) start_kde_wayland "$work" ;;
    sway) start_sway "$work" ;;
    *) echo "no such desktop: $name" >&2; return 1 ;;
    esac
}

# Ends the running desktop's session, and its X server if it has one of its
# own. A compositor that no longer answers TERM (mutter's headless one can
# grow until it does) is killed.
stop_desktop() {
    if [ -n "$DESKTOP_GROUP" ]; then
        kill -TERM -- "-$DESKTOP_GROUP" 2>/dev/null || true
        local tries=0
        while kill -0 -- "-$DESKTOP_GROUP" 2>/dev/null && [ $tries -lt 50 ]; do
            tries=$((tries + 1))
            sleep 0.1
        done
        kill -KILL -- "-$DESKTOP_GROUP" 2>/dev/null || true
        DESKTOP_GROUP=
    fi
    if [ -n "$DESKTOP_OWN_FOLDER" ]; then
        rm -rf "$DESKTOP_OWN_FOLDER"
        DESKTOP_OWN_FOLDER=
    fi
    stop_servers
}
