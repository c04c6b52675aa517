# The keys of the settings file, read from the application's own table (settings/StoredKeys.h), so
# that a script and the application can't disagree on one: $key_audioSetup, $key_shouldMuteInput,
# $key_filterState, $key_windowX, $key_windowY, $key_windowVisible and $key_jackConnections.
# shellcheck shell=bash

stored_keys_table="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/settings/StoredKeys.h"

while read -r stored_key_name stored_key_value; do
    printf -v "key_$stored_key_name" '%s' "$stored_key_value"
done < <(sed -n 's/^inline constexpr const char\* \([A-Za-z]*\) = "\([^"]*\)";$/\1 \2/p' "$stored_keys_table")

for stored_key_name in audioSetup shouldMuteInput filterState windowX windowY windowVisible jackConnections; do
    stored_key_value="key_$stored_key_name"
    [ -n "${!stored_key_value:-}" ] || { echo "FAIL: $stored_keys_table has no key $stored_key_name" >&2; exit 1; }
done
unset stored_key_name stored_key_value
