#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, installs it into this machine with dpkg, runs
# the installed programs as a site would (the window offscreen, quorvactl as the zone service's
# user, each in a network namespace of its own), then purges the package and checks that only the
# data folders are left. The machine is put back as it was, also when a step fails.
#   bash PackageInstallTest.sh SOURCE_DIR BUILD_DIR
# Needs root. Exit status 77 (skipped) when root or a tool is missing, unless CI=true.
set -euo pipefail

source_dir=$1
build_dir=$2
package=quorva-audio-manager
lock=/run/lock/quorva-package-test.lock
marker=/run/lock/quorva-package-test.installed

step() { echo "--- $*"; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
skip() {
  [ "${CI:-}" = true ] && fail "$*"
  echo "SKIP: $*"
  exit 77
}

[ "$(id -u)" -eq 0 ] || skip "needs root: the package is installed with dpkg"
for tool in cpack lintian dpkg dpkg-deb appstreamcli desktop-file-validate systemd-analyze setpriv \
  unshare ip man adduser file; do
  command -v "$tool" >/dev/null || skip "$tool is missing (bash scripts/setup.sh installs it)"
done
[ -f /usr/share/bash-completion/bash_completion ] || skip "bash-completion is missing"

# One run at a time on this machine, whichever build folder it comes from.
exec 9>"$lock"
flock -w 600 9 || fail "another package test holds $lock"

installed_state() { dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true; }
state=$(installed_state)
if [ -n "$state" ] && [ "$state" != not-installed ]; then
  if [ -f "$marker" ]; then
    echo "purging the package left by an interrupted run"
    dpkg --purge "$package" >/dev/null
  else
    skip "$package is installed on this machine ($state); not ours to remove"
  fi
fi

# The unit's user and data folder, as found in the source; checked against the installed unit below.
service_user=quorva
service_data=/var/lib/quorva
user_existed=false
getent passwd "$service_user" >/dev/null && user_existed=true
# A data folder already there (an earlier installation's zones) is set aside and put back after.
saved_data="$service_data.saved-by-package-test"
if [ -e "$saved_data" ]; then
  [ -e "$service_data" ] && fail "both $service_data and $saved_data exist; keep the one that matters"
  mv "$saved_data" "$service_data"
fi
data_existed=false
if [ -e "$service_data" ]; then
  data_existed=true
  mv "$service_data" "$saved_data"
fi

work=$(mktemp -d /tmp/quorva-package-test.XXXXXX)
chmod 755 "$work"
pids=()

cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
  done
  state=$(installed_state)
  if [ -n "$state" ] && [ "$state" != not-installed ]; then
    echo "cleanup: purging $package"
    dpkg --purge "$package" >/dev/null 2>&1 || echo "cleanup: dpkg --purge failed" >&2
  fi
  rm -f "$marker"
  rm -rf "$service_data"
  if [ "$data_existed" = true ]; then
    mv "$saved_data" "$service_data"
  fi
  if [ "$user_existed" = false ] && getent passwd "$service_user" >/dev/null; then
    deluser --quiet --system "$service_user" >/dev/null 2>&1 || userdel "$service_user" || true
    getent group "$service_user" >/dev/null && groupdel "$service_user" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits up to $1 seconds until the command that follows succeeds.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# dpkg takes its lock once; another apt or dpkg run on the machine may hold it for a while.
dpkg_locked() {
  local deadline=$((SECONDS + 300)) output
  while true; do
    if output=$("$@" 2>&1); then
      echo "$output"
      return 0
    fi
    if ! grep -q "lock" <<<"$output" || ((SECONDS >= deadline)); then
      echo "$output" >&2
      return 1
    fi
    sleep 2
  done
}

step "build the package"
deb=$(QUORVA_BUILD_DIR="$build_dir" bash "$source_dir/scripts/package.sh" "$work/out" | tail -n 1)
[ -f "$deb" ] || fail "scripts/package.sh made no package"
case "$(basename "$deb")" in
  "${package}"_*_amd64.deb) ;;
  *) fail "unexpected package name $(basename "$deb")" ;;
esac

step "package contents and dependencies"
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||; s|^$|/|' >"$work/contents"
app_id=com.quorva.AudioManager
expected=(
  /usr/bin/quorva-audio-manager /usr/bin/quorvactl /usr/bin/quorva-devsim
  /usr/share/quorva-audio-manager/language/English.txt /usr/share/quorva-audio-manager/language/Chinese.txt
  "/usr/share/applications/$app_id.desktop" "/usr/share/metainfo/$app_id.metainfo.xml"
  "/usr/share/icons/hicolor/scalable/apps/$app_id.svg"
  /usr/lib/systemd/system/quorva-zones.service
  /usr/share/man/man1/quorvactl.1.gz /usr/share/man/man1/quorva-devsim.1.gz
  /usr/share/man/man1/quorva-audio-manager.1.gz
  /usr/share/bash-completion/completions/quorvactl
  /usr/share/doc/quorva-audio-manager/copyright /usr/share/doc/quorva-audio-manager/changelog.gz
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
# Whatever read-only data the source has (language files, bell sounds) goes to the share folder.
while IFS= read -r file; do
  expected+=("/usr/share/quorva-audio-manager/${file#"$source_dir"/data/}")
done < <(find "$source_dir/data" -type f)
for path in "${expected[@]}"; do
  grep -qxF "$path" "$work/contents" || fail "the package lacks $path"
done
# Only /usr holds installed files; the service's data folder is made by the maintainer scripts.
if grep -v -e '^/usr/' -e '^/usr$' "$work/contents"; then
  fail "the package installs files outside /usr (listed above)"
fi
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Libraries the programs link (found by dpkg-shlibdeps) and what they load at run time.
for dependency in libqt6core6 libqt6widgets6 libavcodec59 libpcap0.8 libbellesip1 libopus0 \
  libqt6sql6-sqlite qt6-qpa-plugins adduser; do
  grep -qE "(^|, )$dependency( |,|$)" <<<"$depends" || fail "Depends lacks $dependency"
done

step "lintian"
lintian_status=0
lintian --fail-on error --display-level '>=warning' "$deb" >"$work/lintian.txt" 2>&1 || lintian_status=$?
grep -v "running with root privileges" "$work/lintian.txt" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors (status $lintian_status)"

step "install with dpkg -i"
touch "$marker"
dpkg_locked dpkg -i "$deb" >/dev/null || fail "dpkg -i failed"
[ "$(installed_state)" = installed ] || fail "dpkg reports $package as $(installed_state)"
touch -d '-1 second' "$work/installed.stamp"

step "installed metadata"
desktop-file-validate "/usr/share/applications/$app_id.desktop" || fail "desktop entry"
appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml" || fail "AppStream metadata"
for size in 16 22 24 32 48 64 128 256; do
  png="/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  file "$png" | grep -q "PNG image data, $size x $size," || fail "$png is not a $size x $size PNG"
done
unit=/usr/lib/systemd/system/quorva-zones.service
systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
for page in quorvactl quorva-devsim quorva-audio-manager; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man page $page: $warnings"
done
man -l /usr/share/man/man1/quorvactl.1.gz 2>/dev/null | grep -q "zone-service.sock" ||
  fail "the quorvactl manual page does not render its zone service section"
# The manual page lists every command the installed program has.
for command in $(/usr/bin/quorvactl help | sed -n 's/^  \([a-z][a-z-]*\).*/\1/p'); do
  man -l /usr/share/man/man1/quorvactl.1.gz 2>/dev/null | grep -qE "^ +$command( |$)" ||
    fail "the quorvactl manual page lacks the command $command"
done

step "bash completion"
completion_cases=(
  # words                         expected among the completions
  "quorvactl zo|zone"
  "quorvactl zone st|start"
  "quorvactl zone add --sour|--source"
  "quorvactl serve --inter|--interface"
  "quorvactl play --codec g7|g722"
)
for case in "${completion_cases[@]}"; do
  words=${case%|*}
  want=${case#*|}
  got=$(bash -c '
    source /usr/share/bash-completion/bash_completion
    source /usr/share/bash-completion/completions/quorvactl
    read -ra COMP_WORDS <<<"$1"
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    _quorvactl quorvactl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$words")
  grep -qxF -- "$want" <<<"$got" || fail "completing \"$words\" gave \"$got\", not $want"
done

step "the service's user and data folder"
[ "$(sed -n 's/^User=//p' "$unit")" = "$service_user" ] || fail "the unit does not run as $service_user"
grep -qxF "Environment=QUORVA_DATA_DIR=$service_data" "$unit" || fail "the unit does not use $service_data"
IFS=: read -r _ _ uid _ _ home shell < <(getent passwd "$service_user") || fail "no user $service_user"
((uid < 1000)) || fail "$service_user is not a system user (uid $uid)"
[ "$home" = "$service_data" ] || fail "$service_user's home is $home"
[ "$(stat -c '%U %a' "$service_data")" = "$service_user 750" ] ||
  fail "$service_data is $(stat -c '%U %a' "$service_data")"
echo "user $service_user uid $uid shell $shell"
# The web interface's certificate, made at installation, its key for the service's user alone.
[ "$(stat -c '%U %a' "$service_data/web-key.pem")" = "$service_user 600" ] ||
  fail "$service_data/web-key.pem is missing or not the service user's alone"
openssl x509 -in "$service_data/web-cert.pem" -noout -ext subjectAltName | grep -q "IP Address:127.0.0.1" ||
  fail "$service_data/web-cert.pem is missing or not made for 127.0.0.1"

step "the installed window, offscreen, in a network namespace"
home_dir="$work/home"
mkdir -p "$home_dir" "$work/runtime" "$work/cwd"
chmod 700 "$work/runtime"
unshare -n -- bash -c 'ip link set lo up && cd "$1" && exec env -i PATH=/usr/bin:/bin HOME="$2" \
  XDG_RUNTIME_DIR="$3" QT_QPA_PLATFORM=offscreen /usr/bin/quorva-audio-manager' \
  _ "$work/cwd" "$home_dir" "$work/runtime" >"$work/window.out" 2>&1 &
window=$!
pids+=("$window")
data_dir="$home_dir/.local/share/Quorva/Quorva Audio Manager"
window_log() { cat "$data_dir"/log/*.log 2>/dev/null || true; }
# Shown, with its event loop running (and its SIGTERM handler set): the log says so, or, while the
# log is still buffered, the device table's first listing on standard error does.
window_shown() {
  window_log | grep -q "main window shown" || grep -q "^device table: " "$work/window.out"
}
wait_for 90 window_shown || {
  cat "$work/window.out"
  window_log
  fail "the installed window did not show (log folder $data_dir/log)"
}
kill -TERM "$window" || fail "the window ended before it was asked to: $(cat "$work/window.out")"
window_status=0
wait "$window" || window_status=$?
cat "$work/window.out"
window_log | tail -n 20
[ "$window_status" -eq 0 ] || fail "the window exited with status $window_status"
window_log | grep -q "main window shown" || fail "the window's log does not say it showed"
window_log | grep -q "language English loaded from /usr/share/quorva-audio-manager/language" ||
  fail "the window did not load its language file from /usr/share/quorva-audio-manager"
[ -f "$data_dir/Database/RTP.db" ] || fail "the window kept no zone database in $data_dir"
[ -f "$home_dir/.config/Quorva/Quorva Audio Manager/conf.ini" ] ||
  fail "the window kept no settings in its per-user configuration folder"

step "nothing written under /usr"
for stray in /usr/bin/log /usr/bin/Database /usr/bin/conf.ini /usr/share/quorva-audio-manager/log; do
  [ ! -e "$stray" ] || fail "$stray was written by an installed program"
done
newer=$(find /usr/share/quorva-audio-manager /usr/bin/quorva-audio-manager /usr/bin/quorvactl \
  /usr/bin/quorva-devsim -newer "$work/installed.stamp")
[ -z "$newer" ] || fail "installed files changed after installation: $newer"

step "quorvactl as the unit's user"
# What the service manager would run, without systemd: the unit's user, environment and command
# line. The unit grants no capabilities, and setpriv to a user other than root drops them all.
[ -z "$(sed -n 's/^AmbientCapabilities=//p' "$unit")" ] || fail "the unit grants capabilities this run lacks"
as_service=(setpriv --reuid="$service_user" --regid="$service_user" --init-groups -- env -i
  PATH=/usr/bin:/bin "HOME=$home")
while IFS= read -r assignment; do
  as_service+=("$assignment")
done < <(sed -n 's/^Environment=//p' "$unit")
read -ra exec_start <<<"$(sed -n 's/^ExecStart=//p' "$unit")"
serve_command=()
for word in "${exec_start[@]}"; do
  [[ $word == \$* ]] || serve_command+=("$word") # options from /etc/default/quorva-zones: none here
done
# Every program runs in a network namespace of its own with only loopback.
in_netns=(unshare -n -- bash -c 'ip link set lo up && cd / && exec "$@"' _)

version=$("${in_netns[@]}" "${as_service[@]}" /usr/bin/quorvactl version) || fail "quorvactl version failed"
echo "$version"
grep -q "^Quorva Audio Manager [0-9]" <<<"$version" || fail "quorvactl version printed no version"
grep -qxF "data folder: $service_data" <<<"$version" || fail "quorvactl does not use $service_data"

"${in_netns[@]}" "${as_service[@]}" /usr/bin/quorvactl zone add --name "Package check" --source stream \
  --stream-url http://127.0.0.1:9/none || fail "quorvactl zone add failed"
"${in_netns[@]}" "${as_service[@]}" /usr/bin/quorvactl zone list | grep -q "Package check" ||
  fail "the zone was not stored"

step "serve as the unit's user"
"${in_netns[@]}" "${as_service[@]}" "${serve_command[@]}" >"$work/serve.out" 2>&1 &
serve=$!
pids+=("$serve")
serving() { grep -q "^serving 1 zones from $service_data/Database/RTP.db, log $service_data/log/" "$work/serve.out"; }
wait_for 60 serving || {
  cat "$work/serve.out"
  fail "serve did not start with the stored zone"
}
# Its control socket (a path in the data folder) answers quorvactl from another namespace.
"${in_netns[@]}" "${as_service[@]}" /usr/bin/quorvactl zone top --once || fail "zone top could not reach the service"
sleep 3
kill -0 "$serve" 2>/dev/null || fail "serve ended by itself: $(cat "$work/serve.out")"
kill -TERM "$serve"
serve_status=0
wait "$serve" || serve_status=$?
cat "$work/serve.out"
[ "$serve_status" -eq 0 ] || fail "serve exited with status $serve_status"
grep -q "^stopping on signal 15" "$work/serve.out" || fail "serve did not report the signal"
grep -qx "stopped" "$work/serve.out" || fail "serve did not stop cleanly"
grep -qxF "web interface on https://0.0.0.0:8443/" "$work/serve.out" ||
  fail "the unit's serve did not serve HTTPS on port 8443"
foreign=$(find "$service_data" ! -user "$service_user")
[ -z "$foreign" ] || fail "files in $service_data not owned by $service_user: $foreign"

step "dpkg --purge"
dpkg -L "$package" >"$work/installed-files"
dpkg_locked dpkg --purge "$package" >/dev/null || fail "dpkg --purge failed"
case "$(installed_state)" in
  "" | not-installed) ;;
  *) fail "dpkg reports $package as $(installed_state) after purge" ;;
esac
rm -f "$marker"
# Files must all be gone; a folder may stay only while other packages still use it.
while IFS= read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  if [ ! -d "$path" ] || [ -L "$path" ]; then
    fail "$path is left after purge"
  fi
  if [ -z "$(ls -A "$path")" ] && ! dpkg-query -S "$path" >/dev/null 2>&1; then
    fail "the empty folder $path is left after purge"
  fi
done <"$work/installed-files"
for wanted_link in /etc/systemd/system/*.wants/quorva-zones.service; do
  [ ! -L "$wanted_link" ] || fail "$wanted_link is left after purge"
done
# The site's data stays: the zone database the service used.
[ -f "$service_data/Database/RTP.db" ] || fail "purge removed the service's zones in $service_data"
echo "PASS"
