#!/usr/bin/env bash
# Calvorinth.exe under Wine, as a user meets it: a fresh copy installs itself and relaunches
# the installed copy, which starts bridge.exe (with a stand-in adb.exe) and shows the tray; a
# website link for a trusted origin is handed over as a ticket; a new website is approved
# through the real question; the About dialog opens from the tray menu; "Tutup Calvorinth"
# stops the bridge without the warning that it stopped.
source "$(dirname "$0")/launcher-wine-lib.sh"

STATE_A=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
STATE_B=fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210
link() { echo "kovane://connect?origin=https%3A%2F%2F$1&state=$2"; }

# --- first start: install, relaunch, bridge, tray ---------------------------------------------
mkdir -p "$WORK/Downloads"
cp "$EXE" "$WORK/Downloads/Calvorinth.exe"
record_boxes
export PHONE_ADB; PHONE_ADB=$(winpath "$FAKE_ADB")
started=$(date +%s.%N)
wine "$WORK/Downloads/Calvorinth.exe" || fail "the first start ended with status $?"
wait_for 60 healthy || { cat "$STATE/launcher.log" "$STATE/bridge.log" >&2 || true; fail "no healthy bridge"; }
note "bridge healthy $(awk "BEGIN{printf \"%.1f\", $(date +%s.%N) - $started}") s after the first start"
wait_for 20 tray_window >/dev/null || fail "no tray icon"
[ ! -s "$BOXES" ] || fail "unexpected message: $(cat "$BOXES")"

[ "$(cat "$VERSION/.complete")" = "1.19-rc1" ] || fail "no completion marker"
cmp -s "$EXE" "$VERSION/Calvorinth.exe" || fail "the installed copy differs from the executable"
[ -f "$VERSION/bridge.exe" ] && [ -f "$VERSION/vendor/xterm.js" ] && [ -f "$VERSION/kovane.ico" ] || fail "package not unpacked"
ls -d "$STATE"/versions/*.setup-* >/dev/null 2>&1 && fail "a staging folder was left behind"
EXE_WIN="C:\\users\\$(basename "$USERDIR")\\AppData\\Local\\Kovane\\versions\\1.19-rc1\\Calvorinth.exe"
query() { wine reg query "HKCU\\Software\\Classes\\kovane$1" /v "$2" 2>/dev/null | tr -d '\r'; }
query "" "URL Protocol" | grep -q 'URL Protocol *REG_SZ *$' || fail "URL Protocol value missing"
wine reg query 'HKCU\Software\Classes\kovane' /ve 2>/dev/null | tr -d '\r' | grep -q 'REG_SZ *URL:Calvorinth Protocol$' ||
  fail "scheme description missing"
wine reg query 'HKCU\Software\Classes\kovane\DefaultIcon' /ve 2>/dev/null | tr -d '\r' | grep -qF "$EXE_WIN,0" ||
  fail "DefaultIcon missing"
wine reg query 'HKCU\Software\Classes\kovane\shell\open\command' /ve 2>/dev/null | tr -d '\r' |
  grep -qF "\"$EXE_WIN\" \"%1\"" || fail "open command missing"
{ printf '\xff\xfe'; printf '[InternetShortcut]\r\nURL=kovane://open\r\nIconFile=%s\r\nIconIndex=0\r\n' "$EXE_WIN" |
  iconv -f UTF-8 -t UTF-16LE; } > "$WORK/expected.url"
cmp -s "$WORK/expected.url" "${USERDIR}Desktop/Calvorinth.url" || fail "desktop shortcut differs"

# --- a website link for a trusted origin: the ticket, nothing else ------------------------------
printf '["https://web.example"]' > "$STATE/trusted-origins.json"
wine "$VERSION/Calvorinth.exe" "$(link web.example "$STATE_A")" || fail "hand-over ended with status $?"
ticket=$(cat "$STATE/tickets/$STATE_A.json" 2>/dev/null) || fail "no ticket written"
echo "$ticket" | grep -Eq '^\{"created":[0-9]+(\.[0-9]{1,3})?,"origin":"https://web.example"\}$' || fail "ticket: $ticket"
[ ! -s "$BOXES" ] || fail "unexpected message: $(cat "$BOXES")"

# --- a new website: the consent question, answered Yes in the real dialog ---------------------
( unset CALVORINTH_TEST_BOX_LOG; wine "$VERSION/Calvorinth.exe" "$(link new.example "$STATE_B")"; echo $? > "$WORK/consent.status" ) &
question=""
wait_for 30 mapped_window Calvorinth >/dev/null && question=$(mapped_window Calvorinth)
[ -n "$question" ] || fail "no consent question shown"
sleep 0.5
screenshot "$question" consent-question
eval "$(xdotool getwindowgeometry --shell "$question")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1  # focus, as a person would
xdotool key y                                                     # the "Yes" button's access key
wait_for 30 test -s "$WORK/consent.status" || fail "the approving launcher did not end"
[ "$(cat "$WORK/consent.status")" = 0 ] || fail "the approving launcher ended with $(cat "$WORK/consent.status")"
[ -f "$STATE/tickets/$STATE_B.json" ] || fail "no ticket after approval"
grep -q '"https://new.example"' "$STATE/trusted-origins.json" || fail "approval not remembered"
[ "$(cat "$STATE/preferred-origin.json")" = '"https://new.example"' ] || fail "preferred website not updated"

# --- About from the tray menu ---------------------------------------------------------------
tray_menu 3
about=""
wait_for 20 mapped_window "Tentang Calvorinth" >/dev/null && about=$(mapped_window "Tentang Calvorinth")
[ -n "$about" ] || fail "About dialog not shown"
sleep 0.5
screenshot "$about" about-dialog
eval "$(xdotool getwindowgeometry --shell "$about")"
xdotool mousemove $((X + WIDTH * 250 / 288)) $((Y + HEIGHT * 221 / 236)) click 1  # OK
wait_for 10 bash -c "! xdotool search --name '^Tentang Calvorinth\$' >/dev/null 2>&1 || ! xwininfo -id $about 2>/dev/null | grep -q IsViewable" ||
  fail "About dialog did not close"

# --- "Tutup Calvorinth": the bridge stops, the tray goes, no warning ----------------------------
tray_menu 4
wait_for 40 bash -c '! curl -s -m 1 http://127.0.0.1:8766/api/health >/dev/null' || fail "bridge still answers"
wait_for 20 bash -c "! wine '$TRAY_CLICK' 0 2>/dev/null" || fail "tray window still there"
[ ! -e "$STATE/runtime.json" ] || fail "runtime.json left behind"
[ ! -s "$BOXES" ] || fail "unexpected message after closing: $(cat "$BOXES")"
note "passed"
