#!/usr/bin/env bash
# Sets up a Debian 12 machine for Vardel and builds it.
#   scripts/setup.sh run    install what is missing, build, start the program
#   scripts/setup.sh test   install what is missing, build, run every test headless
#   scripts/setup.sh package  install what is missing, build, make the Debian
#                             package; the last line is the path of the .deb
#   scripts/setup.sh sanitize
#                           install what is missing, build and run every test with
#                           AddressSanitizer and UndefinedBehaviorSanitizer in
#                           build-sanitize/, then the tests that start threads with
#                           ThreadSanitizer in build-tsan/
set -euo pipefail

mode="${1:-}"
case "$mode" in
  run|test|package|sanitize) ;;
  *) echo "usage: $0 run|test|package|sanitize" >&2; exit 2 ;;
esac

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VARDEL_BUILD_DIR:-$here/build}"

packages=(cmake ninja-build g++ pkg-config
          qt6-base-dev qt6-serialport-dev qt6-charts-dev libqt6opengl6-dev libgl-dev libx11-dev
          libqt6sql6-sqlite libqt6sql6-psql postgresql libssl-dev
          libgtest-dev
          fonts-dejavu-core fonts-liberation fonts-wine
          dpkg-dev file man-db desktop-file-utils appstream lintian
          libcap2-bin iproute2 weston qt6-wayland
          qt6-translations-l10n)
# shellcheck source=install-missing.sh
. "$(dirname "${BASH_SOURCE[0]}")/install-missing.sh"
install_missing "${packages[@]}"

if [ "$mode" = sanitize ]; then
  exec bash "$here/scripts/sanitize.sh"
fi

echo "== configuring and building in $build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"

if [ "$mode" = run ]; then
  echo "== starting $build/src/vardel"
  exec "$build/src/vardel"
fi

if [ "$mode" = package ]; then
  echo "== making the Debian package"
  cd "$build"
  log=$(cpack -G DEB)
  echo "$log"
  sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' <<<"$log"
  exit 0
fi

echo "== running the tests (offscreen)"
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j2 --timeout 600
