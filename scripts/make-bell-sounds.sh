#!/usr/bin/env bash
# Synthesises the demo bell sounds of the "Bell Ringing" tab into data/sounds (short MP3 files).
# The files are committed; run this again only to change them. Needs sox with MP3 support
# (sox, libsox-fmt-mp3).
set -euo pipefail
out="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/data/sounds"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One struck note: a sine with two quieter overtones, fading out over its length.
note() {  # file frequency seconds
  local overtones
  overtones=$(awk -v f="$2" -v s="$3" 'BEGIN { printf "%.2f %.2f %.3f", f * 2.76, f * 5.4, s * 0.95 }')
  set -- "$1" "$2" "$3" $overtones
  sox -q -n -r 22050 -c 1 "$1" synth "$3" sine "$2" sine "$4" sine "$5" remix 1v0.6,2v0.25,3v0.1 fade q 0.005 "$3" "$6"
}

# "Chime": three falling notes.
note "$tmp/e.wav" 659.25 1.6; note "$tmp/c.wav" 523.25 1.6; note "$tmp/g.wav" 392.00 2.4
sox -q "$tmp/e.wav" "$tmp/c.wav" "$tmp/g.wav" "$tmp/chime.wav"
sox -q "$tmp/chime.wav" -C 64 "$out/Chime.mp3" norm -3

# "Ding Dong": a high and a low note.
note "$tmp/ding.wav" 784.0 1.4; note "$tmp/dong.wav" 622.25 2.2
sox -q "$tmp/ding.wav" "$tmp/dong.wav" "$tmp/dingdong.wav" splice -q 1.4,0.4
sox -q "$tmp/dingdong.wav" -C 64 "$out/Ding Dong.mp3" norm -3

# "School Bell": a bright bell struck twenty times a second for three seconds.
sox -q -n -r 22050 -c 1 "$tmp/bell.wav" synth 3 sine 1200 sine 2950 remix 1v0.6,2v0.3 \
  tremolo 20 90 fade q 0.01 3 0.3
sox -q "$tmp/bell.wav" -C 64 "$out/School Bell.mp3" norm -3
ls -l "$out"
