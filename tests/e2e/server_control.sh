#!/usr/bin/env bash
# Asks hermetic.sh to kill the script's audio server as a crash would, or to start it again, and
# returns once it has: "server_control.sh kill" or "server_control.sh start". Prints the answer;
# false when it is not "ok". The server is hermetic.sh's child, so only it can end and wait for it.
set -uo pipefail

[ -p "${QUILLOTRON_E2E_SERVER_REQUESTS:-}" ] || { echo "server_control.sh: runs under hermetic.sh only" >&2; exit 2; }
echo "$1" >"$QUILLOTRON_E2E_SERVER_REQUESTS"
answer="$(cat "$QUILLOTRON_E2E_SERVER_ANSWERS")"
echo "$answer"
[ "$answer" = ok ]
