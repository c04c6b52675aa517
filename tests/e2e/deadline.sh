# One deadline for every wait of the end-to-end scripts: 10 s, times QUILLOTRON_E2E_TIME_SCALE
# (scripts/test sets 3 for the sanitizer builds). A wait ends as soon as what it waits for is true;
# the deadline only bounds a wait for something that never comes.
# shellcheck shell=bash

deadline_seconds() { echo $((10 * ${QUILLOTRON_E2E_TIME_SCALE:-1})); }

# Runs a command until it succeeds, at most until the deadline; true if it did.
until_deadline() {
    local end=$((SECONDS + $(deadline_seconds)))
    while :; do
        "$@" >/dev/null 2>&1 && return 0
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.05
    done
}
