#!/usr/bin/env bash
# Makes the four voice prompts in resources/wave/ with espeak-ng (Mandarin voice) and sox.
# The output is committed, so a build needs neither tool; run this only to remake the prompts.
#
# Each file is a plain RIFF WAVE image: "fmt " chunk of 18 bytes (PCM, mono, 22050 Hz, 16 bits,
# extra-size word 0) followed by one "data" chunk and nothing else. sox writes a 16-byte fmt chunk,
# so sox only makes the raw samples and the header is written here.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out="$here/wave"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rate=22050

# Little-endian 16- and 32-bit words as raw bytes.
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }

# name, spoken text, length in samples (about 1.9 s each)
make_prompt() {
  local name=$1 text=$2 samples=$3
  local raw="$work/$name.raw"
  # Trim espeak's own leading and trailing silence, start after a short lead-in, level the
  # prompts alike and pad with silence to the exact length.
  espeak-ng -v cmn -s 175 "$text" --stdout |
    sox -V1 -t wav - -t raw -e signed-integer -b 16 -c 1 -r "$rate" -L "$raw" \
      silence 1 0.01 0.5% reverse silence 1 0.01 0.5% reverse \
      gain -n -3 pad 0.04 5 trim 0 "${samples}s"
  local data=$(stat -c %s "$raw")
  if [ "$data" -ne $((samples * 2)) ]; then
    echo "make-prompts: $name came out $data bytes, expected $((samples * 2))" >&2
    exit 1
  fi
  {
    printf 'RIFF'; le32 $((4 + 8 + 18 + 8 + data)); printf 'WAVE'
    printf 'fmt '; le32 18
    le16 1; le16 1; le32 "$rate"; le32 $((rate * 2)); le16 2; le16 16; le16 0
    printf 'data'; le32 "$data"
    cat "$raw"
  } > "$out/$name.wav"
  echo "$name.wav: $(stat -c %s "$out/$name.wav") bytes"
}

make_prompt NEW  "新建文件" 41800
make_prompt MOD  "文件修改" 41140
make_prompt RN   "文件改名" 41140
make_prompt SDEL "文件删除" 42680
