#!/usr/bin/env bash
# The tree's C++ is laid out as .clang-format says; CI fails on any tracked
# file that clang-format would change. Debian 12's clang-format is version 14,
# and another version may lay out a few constructs otherwise, so the check
# uses 14 where it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=install-missing.sh
. scripts/install-missing.sh
install_missing clang-format
format=clang-format
command -v clang-format-14 >/dev/null && format=clang-format-14
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! "$format" --dry-run --Werror "${files[@]}" 2>"$report"; then
  echo "Laid out otherwise than .clang-format ($("$format" --version)):" >&2
  grep -E '^[^ ].*:[0-9]+:[0-9]+: (error|warning):' "$report" | cut -d: -f1 | sort -u | sed 's/^/  /' >&2
  echo "Lay them out with: $format -i FILE..." >&2
  exit 1
fi
