#!/usr/bin/env bash
# Takes screenshots of the zone window with three zones (one playing, with its level meter and
# running time, one scheduled weekly, one SIP trunk zone) and of its scheduler dialog. The program runs under a
# virtual X server inside a network namespace of its own (multicast stays on its loopback) and is
# driven over the accessibility bus.
# Needs root, Xvfb, dbus-run-session, at-spi2-core, python3-pyatspi, xdotool, ImageMagick's import
# and sox; build first.
#   sudo bash scripts/screenshot-zone-window.sh [OUTPUT-PREFIX]   (default: build/zone-window)
#   writes OUTPUT-PREFIX.png (the zone window) and OUTPUT-PREFIX-scheduler.png
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${QUORVA_BUILD_DIR:-$root/build}/bin"
prefix="$(realpath -m "${1:-$root/build/zone-window}")"
for tool in ip Xvfb dbus-run-session import xdotool sox; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 2; }
done
for program in quorva-audio-manager quorvactl; do
  [[ -x "$bin/$program" ]] || { echo "build first: $bin/$program is missing" >&2; exit 2; }
done

ns="qzshot$$"
work="$(mktemp -d)"
cleanup() {
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$ns"
ip -n "$ns" link set lo up
ip -n "$ns" route add 224.0.0.0/4 dev lo src 127.0.0.1

mkdir -p "$work/data" "$work/xdg" "$work/home" "$work/music"
chmod 700 "$work/xdg"
export QUORVA_DATA_DIR="$work/data" XDG_RUNTIME_DIR="$work/xdg" HOME="$work/home"
sox -q -n -r 44100 -c 2 "$work/music/Lobby music.mp3" synth 600 sine 440 sine 554 vol 0.3
sox -q -n -r 44100 -c 2 "$work/music/Announcements.mp3" synth 120 sine 660 vol 0.3
ctl="$bin/quorvactl"
"$ctl" zone add --name "Lobby music" --address 239.255.10.1:6000 --source playlist \
  --file "$work/music/Lobby music.mp3" --file "$work/music/Announcements.mp3" >/dev/null
"$ctl" zone add --name "Morning bell" --address 239.255.10.2:6002 --codec g722 --source bell \
  --sound "$bin/sounds/School Bell.mp3" --sound-loop-type 2 --sound-loops 3 \
  --scheduler on --repeat weekly --repeat-days "1;2;3;4;5" --event "0;07:55" --event "0;12:30" >/dev/null
"$ctl" zone add --name "Front desk calls" --address 239.255.10.3:6004 --codec pcmu --source playlist \
  --sip-trunk on --sip-server pbx.example.org --sip-port 5060 --sip-account 2001 --sip-password secret >/dev/null

cat >"$work/shot.py" <<'PY'
import subprocess, sys, time
from atspi_session import find, main_window, press, program_session, row_button, shoot

def place(title, x, y, w, h):
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                         capture_output=True, text=True).stdout.split()
    for wid in ids:
        subprocess.run(["xdotool", "windowmove", wid, str(x), str(y), "windowsize", wid, str(w), str(h)])

prefix, program, output = sys.argv[1:4]
with program_session(program, output) as app:
    press(find(main_window(app), "push button", "RTP Multicast"))
    zones = find(app, "dialog", "RTP Multicast")
    time.sleep(0.5)
    place("RTP Multicast", 0, 0, 1100, 720)
    press(row_button(zones, "Lobby music", "Start"))
    press(find(zones, "push button", "Morning bell"))
    time.sleep(4.5)                      # a few seconds of running time, the level meter moving
    shoot(prefix + ".png", "1100x720+0+0")
    press(find(zones, "push button", "Scheduler"))
    find(app, "dialog", "Scheduler")
    time.sleep(0.5)
    place("Scheduler", 0, 0, 480, 640)
    shoot(prefix + "-scheduler.png", "480x640+0+0")
    press(find(app, "push button", "Cancel"))
PY

cat >"$work/session.sh" <<SESSION
set -eu
Xvfb :87 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=\$!
for _ in \$(seq 100); do [ -S /tmp/.X11-unix/X87 ] && break; sleep 0.1; done
export DISPLAY=:87
PYTHONPATH="$root/tests/ui" /usr/bin/python3 "$work/shot.py" "$prefix" "$bin/quorva-audio-manager" "$work/app.out" || { cat "$work/app.out" >&2; kill \$xvfb; exit 1; }
kill \$xvfb
SESSION
ip netns exec "$ns" dbus-run-session -- bash "$work/session.sh"
echo "screenshots: $prefix.png $prefix-scheduler.png"
