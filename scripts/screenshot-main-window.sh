#!/usr/bin/env bash
# Takes a screenshot of the main window listing simulated devices: quorva-devsim runs in one network
# namespace, Quorva Audio Manager in another under a virtual X server (Xvfb), joined by a veth pair.
# Needs root (namespaces and raw frames), xvfb-run, xdotool and ImageMagick's import; build first.
#   sudo bash scripts/screenshot-main-window.sh [OUTPUT.png]     (default: build/main-window.png)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${QUORVA_BUILD_DIR:-$root/build}/bin"
out="$(realpath -m "${1:-$root/build/main-window.png}")"
for tool in ip xvfb-run import xdotool; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 2; }
done
for program in quorva-audio-manager quorva-devsim; do
  [[ -x "$bin/$program" ]] || { echo "build first: $bin/$program is missing" >&2; exit 2; }
done

tag="qshot$$"
host="${tag}h" dev="${tag}d" hostIf="${tag}0" devIf="${tag}1"
work="$(mktemp -d)"
devsimPids=()
cleanup() {
  for pid in "${devsimPids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$host" 2>/dev/null || true
  ip netns del "$dev" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$host"
ip netns add "$dev"
ip link add "$hostIf" type veth peer name "$devIf"
ip link set "$hostIf" netns "$host"
ip link set "$devIf" netns "$dev"
ip -n "$host" addr add 10.200.0.1/24 dev "$hostIf"
ip -n "$dev" addr add 10.200.0.2/24 dev "$devIf"
for ns in "$host" "$dev"; do ip -n "$ns" link set lo up; done
ip -n "$host" link set "$hostIf" up
ip -n "$dev" link set "$devIf" up

# A small installation: speakers, paging units, and a camera the program does not list.
startDevsim() {
  ip netns exec "$dev" "$bin/quorva-devsim" --interface "$devIf" "$@" >"$work/devsim${#devsimPids[@]}.out" 2>&1 &
  devsimPids+=("$!")
}
startDevsim --count 4 --name "Hall speaker %n" --attr "sipInfo=hall@10.200.0.1" --attr "outVolume=65" --attr "rtpInfo=239.255.0.1:6000"
startDevsim --count 2 --type NPRT60 --name "Paging desk %n" --mac-base 02:51:a1:00:00:01 --ip-base 10.200.0.30 \
  --version V1.9.0
startDevsim --count 1 --type IPC --name "Camera" --mac-base 02:51:c0:00:00:01 --ip-base 10.200.0.50
for i in "${!devsimPids[@]}"; do
  for _ in $(seq 100); do grep -q ready "$work/devsim$i.out" && break; sleep 0.1; done
  grep -q ready "$work/devsim$i.out" || { echo "simulator $i did not start:" >&2; cat "$work/devsim$i.out" >&2; exit 1; }
done

# The program's own folders: data (settings included) and runtime beside the working directory.
mkdir -p "$work/run" "$work/data" "$work/xdg"
chmod 700 "$work/xdg"
printf '[General]\nnetwork=%s\nlanguage=English\n' "$hostIf" >"$work/data/conf.ini"
# Inside the X server: start the program, wait for the table, fill the screen as a maximised window
# would (there is no window manager), check two rows, click a device's address so the IP panel shows,
# take the shot.
cat >"$work/shot.sh" <<SHOT
set -eu
cd "$work/run"
"$bin/quorva-audio-manager" >"$work/app.out" 2>&1 &
app=\$!
for _ in \$(seq 300); do
  grep -qs "device table:" "$work/app.out" && break
  sleep 0.1
done
window=\$(xdotool search --onlyvisible --name '^Quorva Audio Manager\$' | head -n 1)
xdotool windowmove "\$window" 0 0 windowsize "\$window" 1280 800
sleep 0.5
xdotool mousemove 15 132 click 1    # check boxes of the third and fifth rows
xdotool mousemove 15 192 click 1
xdotool mousemove 505 102 click 1   # "IP Address" of the second row: the IP panel
sleep 0.5
import -window root "$out"
kill \$app
wait \$app || true
SHOT
QUORVA_DATA_DIR="$work/data" XDG_RUNTIME_DIR="$work/xdg" \
  ip netns exec "$host" xvfb-run -a -s "-screen 0 1280x800x24" bash "$work/shot.sh"
grep -h "device table:" "$work/app.out" || { echo "the window never listed devices:" >&2; cat "$work/app.out" >&2; exit 1; }
echo "screenshot: $out"
