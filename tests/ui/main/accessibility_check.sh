#!/bin/sh
# Starts an X server, a D-Bus session and the accessibility bus, runs the probe window and reads it through AT-SPI.
# Exit 77 (skipped, with one line) when any of them is missing.
probe="$1"
mode="${2:-scripted}"
script="$(dirname "$0")/accessibility_check.py"
python=/usr/bin/python3
for tool in Xvfb dbus-run-session; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
launcher=""
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
    [ -x "$candidate" ] && launcher="$candidate" && break
done
[ -n "$launcher" ] || { echo "SKIP: no AT-SPI bus launcher"; exit 77; }
"$python" -c "import pyatspi" 2>/dev/null || { echo "SKIP: python3-pyatspi is not installed"; exit 77; }

# A private runtime folder: the bus launcher puts its socket there, so two checks at once never share one.
runtime="$(mktemp -d)" || exit 1
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"

dbus-run-session -- sh -c '
    probe="$1"; script="$2"; python="$3"; launcher="$4"; mode="$5"
    display=":$(( ($$ % 500) + 100 ))"
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    "$launcher" --launch-immediately >/dev/null 2>&1 &
    bus=$!
    sleep 1
    if ! kill -0 "$xvfb" 2>/dev/null || ! kill -0 "$bus" 2>/dev/null; then
        echo "SKIP: no X server or AT-SPI bus could be started"
        kill "$xvfb" "$bus" 2>/dev/null
        exit 77
    fi
    DISPLAY="$display" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 "$probe" "--$mode" &
    window=$!
    DISPLAY="$display" timeout 60 "$python" "$script" "$mode"
    status=$?
    kill "$window" "$bus" "$xvfb" 2>/dev/null
    wait "$window" 2>/dev/null
    exit $status
' check "$probe" "$script" "$python" "$launcher" "$mode"
