#!/usr/bin/env bash
# Every symbol the journal window's module leaves undefined is defined by the
# program that loads it (vardel exports its symbols for it) or by a library
# of the two; otherwise the journal would not open. Weak references may stay
# unresolved.
#   module_symbols.sh PROGRAM MODULE
set -euo pipefail
program=$1 module=$2
defined() { nm -D --defined-only "$1" | awk '{print $3}' | sed 's/@.*//'; }
libraries=$(ldd "$module" "$program" |
  awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// && $2 ~ /^\(0x/ {print $1}' | sort -u)
provided=$({
  defined "$program"
  for library in $libraries; do defined "$library"; done
} | sort -u)
missing=$(nm -D --undefined-only "$module" | awk '$1 == "U" {print $2}' | sed 's/@.*//' | sort -u |
  comm -23 - <(echo "$provided"))
if [ -n "$missing" ]; then
  echo "FAIL: $program lacks what $module needs:" >&2
  echo "$missing" | c++filt >&2
  exit 1
fi
echo "$(nm -D --undefined-only "$module" | grep -c ' U ') symbols of the module, all found"
