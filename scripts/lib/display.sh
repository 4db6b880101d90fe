# shellcheck shell=bash
# display.sh -- the displays the scripts run blockca on, and what they look for
# on them: X servers of their own (Xvfb, a real Xorg), screenshots of the grid
# band, and a whole run of the viewer from its window to Esc. Sourced after
# common.sh, not run.

# header_constant FILE NAME: the value of "constexpr int NAME = VALUE;" in
# one of the program's headers, a number.
header_constant() {
    local value
    value=$(sed -n "s/^constexpr int $2 = \([0-9]*\);.*/\1/p" "$ROOT/$1")
    [ -n "$value" ] || { echo "no constexpr int $2 in $1" >&2; return 1; }
    echo "$value"
}

# The display and the grid, as the program's headers give them; the grid band
# lies in the middle of the display, and the margins above and below it stay
# black.
DISPLAY_WIDTH=$(header_constant src/app/frame.h DISPLAY_WIDTH)
DISPLAY_HEIGHT=$(header_constant src/app/frame.h DISPLAY_HEIGHT)
GRID_WIDTH=$(header_constant src/grid/grid.h GRID_WIDTH)
GRID_HEIGHT=$(header_constant src/grid/grid.h GRID_HEIGHT)
BAND_TOP=$(((DISPLAY_HEIGHT - GRID_HEIGHT) / 2))
BAND_GEOMETRY=${GRID_WIDTH}x${GRID_HEIGHT}+0+$BAND_TOP
MARGIN_ABOVE=${DISPLAY_WIDTH}x${BAND_TOP}+0+0
MARGIN_BELOW=${DISPLAY_WIDTH}x$((DISPLAY_HEIGHT - BAND_TOP - GRID_HEIGHT))+0+$((BAND_TOP + GRID_HEIGHT))

SERVERS=()  # each "PID START" (process_start)

# start_x_server COMMAND...: starts an X server that picks a free display
# number itself (-displayfd), and waits until it takes clients. Sets DISPLAY.
start_x_server() {
    local numfile log pid
    numfile=$(mktemp)
    log=$(mktemp)
    "$@" -displayfd 3 3>"$numfile" >"$log" 2>&1 &
    pid=$!
    SERVERS+=("$pid $(process_start "$pid")")
    wait_until 60 written_or_ended "$numfile" "$pid" || true
    if [ ! -s "$numfile" ]; then
        echo "$1 did not start:" >&2
        tail -n 20 "$log" >&2
        rm -f "$numfile" "$log"
        return 1
    fi
    DISPLAY=":$(head -n1 "$numfile")"
    export DISPLAY
    rm -f "$numfile" "$log"
}

# written_or_ended FILE PID: whether FILE has been written, or the process PID
# has ended without writing it.
written_or_ended() {
    [ -s "$1" ] || process_gone "$2"
}

# An Xvfb the size of the program's display, so that it covers the screen.
start_xvfb() {
    start_x_server Xvfb -screen 0 "${DISPLAY_WIDTH}x${DISPLAY_HEIGHT}x24" -nolisten tcp -noreset
}

# start_xorg CONFIG LOG: a real Xorg server set up by CONFIG (an absolute
# path, which only root may give), logging to LOG. Needs root.
start_xorg() {
    start_x_server Xorg -config "$1" -logfile "$2" -noreset -nolisten tcp -novtswitch -sharevts
}

# Ends every server started here, newest first: TERM, on which a server
# removes its lock file and socket, then KILL for one that has not ended
# within 10 s. A server that has ended already is not signalled: its id may
# be another process's now.
stop_servers() {
    local i pid start
    for ((i = ${#SERVERS[@]} - 1; i >= 0; i--)); do
        read -r pid start <<<"${SERVERS[$i]}"
        signal_own "$pid" "$start" TERM
        if ! wait_until 10 process_gone "$pid" "$start"; then
            echo "X server $pid did not end within 10 s of TERM: killed" >&2
            signal_own "$pid" "$start" KILL
            if ! wait_until 10 process_gone "$pid" "$start"; then
                echo "X server $pid did not end within 10 s of KILL either: left" >&2
                continue
            fi
        fi
        wait "$pid" 2>/dev/null || true
    done
    SERVERS=()
}

# The brightest channel value in a part (WxH+X+Y) of an image: 0 if all black.
brightest() {
    convert "$1" -crop "$2" +repage -format '%[fx:maxima*255]' info:
}

# The colours of the band of an image: ImageMagick's histogram, a line for
# each colour with its count.
band_histogram() {
    convert "$1" -crop "$BAND_GEOMETRY" +repage -format %c histogram:info:
}

# colours_outside_palette HISTOGRAM: its colours other than the palette's
# four, a line each, if any.
colours_outside_palette() {
    grep -vE '#(000000|FF0000|00FF00|0000FF)\b' <<<"$1" || true
}

# black_share HISTOGRAM: the band's share of black, in thousandths.
black_share() {
    awk -v cells=$((GRID_WIDTH * GRID_HEIGHT)) \
        '/#000000/ {black = $1} END {printf "%d\n", black * 1000 / cells}' <<<"$1"
}

# wait_for_screen SECONDS SHOT CHECK [ARGS...]: screenshots of the root window
# into SHOT until `CHECK SHOT ARGS...` holds; fails if it has not within SECONDS.
wait_for_screen() {
    local seconds=$1
    shift
    wait_until "$seconds" screen_shows "$@"
}

# screen_shows SHOT CHECK [ARGS...]: one screenshot into SHOT, and whether
# `CHECK SHOT ARGS...` holds for it.
screen_shows() {
    local shot=$1 check=$2
    shift 2
    import -window root "$shot"
    "$check" "$shot" "$@"
}

# A drawn frame: something in the band, and black margins around it. Before
# the viewer draws, Xvfb shows its grey root pattern everywhere.
drawn_frame() {
    [ "$(brightest "$1" "$BAND_GEOMETRY")" != 0 ] &&
        [ "$(brightest "$1" "$MARGIN_ABOVE")" = 0 ] &&
        [ "$(brightest "$1" "$MARGIN_BELOW")" = 0 ]
}

# window_or_ended PID: whether blockca's window is on DISPLAY, or the process
# PID has ended without one.
window_or_ended() {
    xdotool search --class blockca >/dev/null || process_gone "$1"
}

# show_viewer PROGRAM OUT: on DISPLAY, starts PROGRAM (blockca), waits for its
# window and then for a drawn frame, saves that screen to OUT, and ends the
# viewer with Esc. Fails unless a frame was seen and Esc gave status 0.
show_viewer() {
    local program=$1 out=$2 pid status=0 drawn=no
    "$program" &
    pid=$!
    wait_until 60 window_or_ended "$pid" || true
    if process_gone "$pid"; then
        wait "$pid" || status=$?
        echo "$program ended (exit status $status) before it showed a window" >&2
        return 1
    fi
    if ! xdotool search --class blockca >/dev/null; then
        wait_for_job "$pid" 0 "$program, which showed no window within 60 s" || true
        return 1
    fi
    wait_for_screen 60 "$out" drawn_frame && drawn=yes
    xdotool key --delay 5 Escape
    wait_for_job "$pid" 60 "$program, after Esc" || return 1
    status=$JOB_STATUS
    if [ "$drawn" = no ] || [ "$status" -ne 0 ]; then
        echo "$program did not run as it should (a drawn frame seen: $drawn, exit status" \
            "$status)" >&2
        return 1
    fi
}
