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

exit $status
