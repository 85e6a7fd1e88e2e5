#!/usr/bin/env bash
# Checks of the source tree that no compiler makes; CI runs it first.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0

# Named database connections go through src/journal/sql_connections.*: Qt's
# connection dictionary must not be entered by two of our threads at once
# (see that header for why).
if hits=$(git grep -nE 'QSqlDatabase::(addDatabase|removeDatabase|database|contains|cloneDatabase|connectionNames)\(' -- \
            src tests tools bench fuzz ':!src/journal/sql_connections.*'); then
  echo "Named connections outside SqlConnections (src/journal/sql_connections.h):" >&2
  echo "$hits" >&2
  status=1
fi

# Each folder of src/ includes only those below it, as docs/development.md's
# layer tables have them (src/CMakeLists.txt links each layer with the same);
# in src/app the windows include the shared folder, and only the main window
# includes the other windows. The tools use every layer but src/app.
below_programming="common lang settings firmware links"
below_app="$below_programming programming discovery journal station"
declare -A may_include=(
  [common]=""
  [lang]="common"
  [settings]="common lang"
  [firmware]="common lang"
  [links]="common lang settings"
  [programming]="$below_programming"
  [discovery]="$below_programming programming"
  [journal]="$below_programming programming"
  [station]="$below_programming programming journal"
  [app/shared]="$below_app"
  [app/find_dialog]="$below_app app/shared"
  [app/journal_window]="$below_app app/shared"
  [app/station_window]="$below_app app/shared"
  [app/main_window]="$below_app app/shared app/find_dialog app/journal_window app/station_window"
)
while IFS=: read -r file line text; do
  folder=$file
  if [[ $file =~ ^src/((app/)?[a-z_]+)/ ]]; then folder=${BASH_REMATCH[1]}; fi
  [[ $text =~ ^#include\ \"((app/)?[a-z_]+)/ ]]
  included=${BASH_REMATCH[1]}
  [ "$included" = "$folder" ] && continue
  if [ -z "${may_include[$folder]+set}" ] ||
     [[ " ${may_include[$folder]} " != *" $included "* ]]; then
    echo "$file:$line: src/$folder may not include $included/: $text" >&2
    status=1
  fi
done < <(git grep -nE '^#include "[a-z_]+/' -- src)
if hits=$(git grep -nE '^#include "app/' -- tools); then
  echo "The tools use no part of src/app:" >&2
  echo "$hits" >&2
  status=1
fi

exit $status
