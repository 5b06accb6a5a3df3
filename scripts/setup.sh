#!/usr/bin/env bash
# Sets up a Debian 12 machine for Quorva Audio Manager: installs the packages the project needs,
# configures and builds it, then runs the application or the test suite.
#   bash scripts/setup.sh          set up and build only
#   bash scripts/setup.sh run      set up, build, start Quorva Audio Manager
#   bash scripts/setup.sh test     set up, build, run every test
# Safe to run again: packages already installed and an up-to-date build are skipped quickly.
set -euo pipefail

mode="${1:-build}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORVA_BUILD_DIR:-$root/build}"

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # Qt 6 and the libraries the program links
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-multimedia-dev libqt6opengl6-dev
  libcjson-dev libpcap-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libopus-dev libbellesip-dev libantlr3c-dev libpulse-dev
  # iCalendar import and export of the site calendar
  libical-dev
  # speech synthesis of spoken announcements (espeak-ng in-process, with its voices)
  libespeak-ng-dev espeak-ng-data
  # the web interface: password hashes and session ids, HTTP/WebSocket (Boost.Beast), TLS
  libsodium-dev libboost1.81-dev libssl-dev
  # tests and benchmarks; clang, its sanitizer/libFuzzer runtimes and llvm-symbolizer for fuzz/
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev llvm
  pulseaudio pulseaudio-utils sox libsox-fmt-mp3 ffmpeg
  kamailio sip-tester baresip-core
  xvfb xauth xdotool imagemagick iproute2 librsvg2-bin libcap2-bin python3 openssl tzdata
  at-spi2-core python3-pyatspi dbus-daemon
  fonts-dejavu-core fonts-wqy-microhei
  # the web pages' tests: Debian's browser driven by Playwright (npm package in tests/web/pages)
  chromium nodejs curl
  # the Debian package and its checks (scripts/package.sh, the package test)
  dpkg-dev file lintian desktop-file-utils appstream systemd bash-completion man-db adduser util-linux
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
# npm comes with NodeSource's nodejs; with Debian's nodejs it is a package of its own.
command -v npm >/dev/null || dpkg-query -W -f='${Status}' npm 2>/dev/null | grep -q "ok installed" || missing+=(npm)
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# playwright-core for the page tests, as locked in tests/web/pages/package-lock.json.
pages="$root/tests/web/pages"
if [ ! -f "$pages/node_modules/.package-lock.json" ] || [ "$pages/package-lock.json" -nt "$pages/node_modules/.package-lock.json" ]; then
  echo "setup: installing the npm packages of the page tests (tests/web/pages)"
  (cd "$pages" && npm ci --no-audit --no-fund)
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
fi
cmake --build "$build" -j2

# A server without a display: the zone service and its web page on loopback, in the data folder the
# programs use by default. The first start makes an admin account with a one-time password and shows
# it here only; the page then asks for a new one.
serve_on_loopback() {
  local ctl="$build/bin/quorvactl" address="127.0.0.1:8080" accounts
  accounts="$("$ctl" user list --json)" || exit 1
  if [ "$(printf '%s' "$accounts" | tr -d '[:space:]')" = "[]" ]; then
    echo "setup: no web account yet, making the first one:"
    "$ctl" user add admin --role admin --random-password || exit 1
  fi
  cat <<EOF
setup: no display found: starting the zone service with its web interface.
  Open http://$address/ in a browser on this machine.
  From another machine, tunnel it through SSH and open http://localhost:8080/ there:
    ssh -L 8080:$address $(id -un)@$(hostname)
  or serve HTTPS on the network (README, "HTTPS"). Ctrl+C stops the service.
EOF
  exec "$ctl" serve --http "$address"
}

case "$mode" in
  build) ;;
  run)
    if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
      exec "$build/bin/quorva-audio-manager"
    fi
    serve_on_loopback
    ;;
  test)
    cd "$build"
    exec ctest --output-on-failure -j2 --timeout 600
    ;;
  *) echo "usage: $0 [build|run|test]" >&2; exit 2 ;;
esac
