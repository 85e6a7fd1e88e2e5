#!/usr/bin/env bash
# Pictures of the real window for README, in both languages: before a run,
# during a run and after it, against a simulated device on loopback.
#   scripts/screenshots.sh          writes docs/window-{en,pl}[-running|-done].png
# Run it again whenever the window changes; the pictures are never drawn by hand.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VARDEL_BUILD_DIR:-$here/build}"
out="$here/docs"

packages=(xvfb xauth imagemagick xdotool)
# shellcheck source=install-missing.sh
. "$(dirname "${BASH_SOURCE[0]}")/install-missing.sh"
install_missing "${packages[@]}"

if [ ! -x "$build/src/vardel" ] || [ ! -x "$build/tools/vardel-devsim" ]; then
  echo "== building in $build"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target vardel vardel-devsim
fi

# A fixed folder, so that the path shown in the window is the same every time.
work=/tmp/vardel-screenshots
rm -rf "$work"
mkdir -p "$work/firmware" "$out"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Seven blocks of a display firmware image with the VQN1 signature near the start.
firmware="$work/firmware/display-VQN1-2.10.BIN"
python3 - "$firmware" <<'PY'
import sys
image = bytearray((i * 37 + 11) % 251 for i in range(7 * 4096 - 1000))
image[512:522] = b"VQN1VQN1VQ"
open(sys.argv[1], "wb").write(image)
PY

# The stored settings point the window at the simulated device and the file.
settings() {  # config-folder port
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
    "keys": {"Presets": {"keys": {"Line 3 display": {"values": {
      "EIP1": {"type": "string", "data": "127"}, "EIP2": {"type": "string", "data": "0"},
      "EIP3": {"type": "string", "data": "0"}, "EIP4": {"type": "string", "data": "1"},
      "EPort": {"type": "string", "data": "$2"}, "ESciezka": {"type": "string", "data": "$firmware"},
      "COM": {"type": "integer", "data": 1}, "ComSend": {"type": "integer", "data": 0}
    }}}}}
  }}}}}}}
}
JSON
}

shoot() {  # window-id file
  DISPLAY=$display import -window "$1" "$2"
  echo "== wrote ${2#$here/}"
}

display=:97
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 1

for lang in en pl; do
  case $lang in
    en) locale=en_GB.UTF-8 ;;
    pl) locale=pl_PL.UTF-8 ;;
  esac
  rm -f "$work/received.bin"
  # The device pauses 4 s before acknowledging the third block, so the
  # picture "during" catches the run half way.
  # Port 2101, the usual one, when it is free, so the pictures show it.
  listen=2101
  (echo >/dev/tcp/127.0.0.1/2101) 2>/dev/null && listen=0
  "$build/tools/vardel-devsim" --tcp "$listen" --type VQN1 --out "$work/received.bin" \
    --fault late:4000 --at block:2 >"$work/devsim-$lang.out" 2>&1 &
  devsim=$!
  pids+=($devsim)
  for _ in $(seq 50); do
    grep -q '^LISTENING' "$work/devsim-$lang.out" && break
    sleep 0.1
  done
  port=$(awk '/^LISTENING/ {print $2}' "$work/devsim-$lang.out")
  settings "$work/config-$lang" "$port"

  DISPLAY=$display XDG_CONFIG_HOME="$work/config-$lang" LANG=$locale LC_ALL=$locale \
    "$build/src/vardel" >"$work/vardel-$lang.log" 2>&1 &
  vardel=$!
  pids+=($vardel)
  window=$(DISPLAY=$display xdotool search --sync --onlyvisible --name 'Telmar Vardel' | head -n 1)
  sleep 1
  shoot "$window" "$out/window-$lang.png"

  # The program button fills the right-hand side of the window.
  DISPLAY=$display xdotool mousemove --window "$window" 417 160 click 1
  sleep 3.5
  shoot "$window" "$out/window-$lang-running.png"
  for _ in $(seq 300); do
    kill -0 "$devsim" 2>/dev/null || break
    sleep 0.1
  done
  DISPLAY=$display xdotool mousemove --window "$window" 200 300
  sleep 1
  shoot "$window" "$out/window-$lang-done.png"
  cmp -s "$firmware" "$work/received.bin" || echo "warning: the simulated device did not receive the whole image" >&2
  kill -TERM "$vardel"
  wait "$vardel" 2>/dev/null || true
done
