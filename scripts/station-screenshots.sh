#!/usr/bin/env bash
# Pictures of the window's station mode for docs/station.md, in both
# languages: two LAN jigs of simulated lines, one device programmed, one
# failed (it refused a block), taken while the next ones are on their way.
#   scripts/station-screenshots.sh      writes docs/station-{en,pl}.png
# Run it again whenever the station mode changes; never drawn by hand.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VARDEL_BUILD_DIR:-$here/build}"
out="$here/docs"

packages=(xvfb xauth imagemagick xdotool)
# shellcheck source=install-missing.sh
. "$(dirname "${BASH_SOURCE[0]}")/install-missing.sh"
install_missing "${packages[@]}"

if [ ! -x "$build/src/vardel" ] || [ ! -x "$build/tools/vardel-devsim" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target vardel vardel-devsim
fi

work=/tmp/vardel-station-screenshots
rm -rf "$work"
mkdir -p "$work/firmware" "$out"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

firmware="$work/firmware/display-VQN1-2.10.BIN"
python3 - "$firmware" <<'PY'
import sys
image = bytearray((i * 37 + 11) % 251 for i in range(7 * 4096 - 1000))
image[512:522] = b"VQN1VQN1VQ"
open(sys.argv[1], "wb").write(image)
PY

# The window's target is the first line; the preset "Jig 2" is the second.
settings() {  # config-folder port1 port2
  mkdir -p "$1/Telmar/Vardel"
  cat >"$1/Telmar/Vardel/registry.json" <<JSON
{
  "format": "Vardel per-user key store",
  "version": 1,
  "HKEY_CURRENT_USER": {"keys": {"Software": {"keys": {"Telmar": {"keys": {"Vardel": {
    "values": {
      "uctIP": {"type": "binary", "data": "7f 00 00 01"},
      "iPort": {"type": "integer", "data": $2},
      "asPath": {"type": "string", "data": "$firmware"}
    },
    "keys": {"Presets": {"keys": {"Jig 2": {"values": {
      "EIP1": {"type": "string", "data": "127"}, "EIP2": {"type": "string", "data": "0"},
      "EIP3": {"type": "string", "data": "0"}, "EIP4": {"type": "string", "data": "1"},
      "EPort": {"type": "string", "data": "$3"}, "ESciezka": {"type": "string", "data": "$firmware"},
      "COM": {"type": "integer", "data": 1}, "ComSend": {"type": "integer", "data": 0}
    }}}}}
  }}}}}}}
}
JSON
}

line() {  # output-file extra-arguments...
  local file=$1
  shift
  "$build/tools/vardel-devsim" --tcp 0 --line 5 --arrive 300 --leave-after 60000 "$@" >"$file" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do
    grep -q '^LISTENING' "$file" && break
    sleep 0.1
  done
  awk '/^LISTENING/ {print $2}' "$file"
}

display=:96
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 1

for lang in en pl; do
  case $lang in
    en) locale=en_GB.UTF-8 title='Station mode' ;;
    pl) locale=pl_PL.UTF-8 title='Tryb stanowiska' ;;
  esac
  port1=$(line "$work/line1-$lang.out")
  port2=$(line "$work/line2-$lang.out" --refuse-every 1)
  settings "$work/config-$lang" "$port1" "$port2"
  DISPLAY=$display XDG_CONFIG_HOME="$work/config-$lang" XDG_DATA_HOME="$work/data-$lang" \
    LANG=$locale LC_ALL=$locale "$build/src/vardel" >"$work/vardel-$lang.log" 2>&1 &
  vardel=$!
  pids+=($vardel)
  window=$(DISPLAY=$display xdotool search --sync --onlyvisible --name 'Telmar Vardel' | head -n 1)
  sleep 1
  # Ctrl+T, then the preset ticked in the list of further jigs.
  DISPLAY=$display xdotool windowfocus --sync "$window" key ctrl+t
  sleep 1
  DISPLAY=$display xdotool key Down space Return
  station=$(DISPLAY=$display xdotool search --sync --onlyvisible --name "$title" | head -n 1)
  sleep 6
  DISPLAY=$display xdotool mousemove 5 5
  DISPLAY=$display import -window "$station" "$out/station-$lang.png"
  echo "== wrote docs/station-$lang.png"
  kill -TERM "$vardel"
  wait "$vardel" 2>/dev/null || true
done
