#!/usr/bin/env bash
# Calvorinth.exe under Wine: a bridge killed from outside is reported once with the warning,
# then the tray closes and the launcher ends with exit code 0. Bad command lines end with one
# error message and exit code 0.
source "$(dirname "$0")/launcher-wine-lib.sh"

record_boxes
# Bad arguments: one message each, nothing installed, exit code 0.
wine "$EXE" open || fail "bad argument: exit status $?"
wine "$EXE" "kovane://nope" || fail "bad link: exit status $?"
[ "$(cat "$BOXES")" = "$(printf '16 Argumen Calvorinth tidak dikenal.\n16 Aksi Calvorinth tidak dikenal')" ] ||
  fail "messages: $(cat "$BOXES")"
[ ! -d "$STATE/versions" ] || fail "installed despite a bad command line"
: > "$BOXES"

# Install without starting anything (no ADB: the question is answered No by default).
wine "$EXE" || fail "first start: exit status $?"
wait_for 30 grep -q 'Unduhan ADB dibatalkan' "$BOXES" || fail "the installed copy did not ask for ADB"
: > "$BOXES"

export PHONE_ADB; PHONE_ADB=$(winpath "$FAKE_ADB")
( wine "$VERSION/Calvorinth.exe" --installed; echo $? > "$WORK/launcher.status" ) &
wait_for 60 healthy || fail "no healthy bridge"
wait_for 20 tray_window >/dev/null || fail "no tray icon"
pid=$(sed -E 's/.*"pid":([0-9]+).*/\1/' "$STATE/runtime.json")
wine taskkill /F /PID "$pid" >/dev/null 2>&1 || fail "could not kill the bridge (pid $pid)"
wait_for 30 test -s "$WORK/launcher.status" || fail "the launcher did not end after the bridge was killed"
[ "$(cat "$WORK/launcher.status")" = 0 ] || fail "launcher exit status $(cat "$WORK/launcher.status")"
[ "$(cat "$BOXES")" = "48 Penghubung Calvorinth berhenti. Periksa bridge.log jika ini tidak disengaja." ] ||
  fail "messages: $(cat "$BOXES")"
# (Wine's taskkill ends the process with status 0, so no "Bridge:" line is due here.)
note "passed"
