# common.sh -- shared by the scripts: install missing Debian packages, build.
# Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Installs the named Debian packages that are not installed yet.
ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || {
            echo "Missing packages: ${missing[*]}; run this as root or install sudo." >&2
            exit 1
        }
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}

# what building the viewer needs, and what the tests and benchmarks add
VIEWER_PACKAGES=(g++ cmake make pkg-config liballegro4-dev)
BUILD_PACKAGES=("${VIEWER_PACKAGES[@]}" googletest libgtest-dev libbenchmark-dev)

# configure_and_build DIR [cmake options...]: configures a Release build with
# the tests and benchmarks (the options may say otherwise; every option is
# given each time, so none lingers in the cache from an earlier run) and builds
# everything; BUILD_TARGET, when set, names the one target to build instead.
configure_and_build() {
    local dir=$1
    shift
    cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBLOCKCA_TESTS=ON -DBLOCKCA_BENCH=ON \
        -DBLOCKCA_SANITIZE=OFF -DBLOCKCA_WERROR=OFF "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
}

# Starts Xvfb on a free display number (the server picks it and tells us),
# 800 x 600 so that the program's display covers the whole screen. Sets
# DISPLAY and XVFB_PID; stop_xvfb ends it.
start_xvfb() {
    local numfile
    numfile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$numfile" 2>/dev/null &
    XVFB_PID=$!
    local tries=0
    until [ -s "$numfile" ]; do
        tries=$((tries + 1))
        if [ $tries -gt 300 ] || ! kill -0 "$XVFB_PID" 2>/dev/null; then
            echo "Xvfb did not start" >&2
            rm -f "$numfile"
            stop_xvfb
            return 1
        fi
        sleep 0.1
    done
    export DISPLAY=":$(head -n1 "$numfile")"
    rm -f "$numfile"
}

stop_xvfb() {
    if [ -n "${XVFB_PID:-}" ]; then
        kill "$XVFB_PID" 2>/dev/null || true
        wait "$XVFB_PID" 2>/dev/null || true
        XVFB_PID=
    fi
}

# show_viewer PROGRAM OUT: on the running Xvfb, starts PROGRAM (blockca), waits
# for its window and then for a drawn frame on the screen (the grid band not
# all black, the rows around it all black: before the viewer draws, Xvfb shows
# its grey root pattern everywhere), saves that screen to OUT, and ends the
# viewer with Esc. Fails unless a frame was seen and Esc gave status 0.
show_viewer() {
    local program=$1 out=$2 pid status=0 drawn= band margins
    "$program" &
    pid=$!
    if ! timeout 60 xdotool search --sync --class allegro >/dev/null; then
        kill "$pid" 2>/dev/null || true
        echo "$program showed no window within 60 s" >&2
        return 1
    fi
    for _ in $(seq 100); do
        import -window root "$out"
        band=$(convert "$out" -crop 800x300+0+150 -format '%[fx:maxima]' info:)
        margins=$(convert "$out" \( -clone 0 -crop 800x150+0+0 \) \
            \( -clone 0 -crop 800x150+0+450 \) -delete 0 -append -format '%[fx:maxima]' info:)
        if [ "$band" != 0 ] && [ "$margins" = 0 ]; then
            drawn=yes
            break
        fi
    done
    xdotool keydown Escape
    wait "$pid" || status=$?
    xdotool keyup Escape || true
    if [ -z "$drawn" ] || [ "$status" -ne 0 ]; then
        echo "$program did not run as it should (a frame seen: ${drawn:-no}, last band" \
            "maximum $band, last margin maximum $margins, exit status $status)" >&2
        return 1
    fi
}
