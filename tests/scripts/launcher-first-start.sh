#!/usr/bin/env bash
# The shipped launcher started from a Downloads folder, as an unusual machine meets it:
# - DLLs planted beside it under the names of system DLLs it uses (winhttp.dll, bcrypt.dll),
#   with Wine told to prefer such native DLLs, are never loaded, neither at start nor when the
#   launcher downloads, checks the bridge's health or writes its files;
# - a user profile whose path has letters outside ASCII ("Zoë") works through installation,
#   the bridge, a hand-over ticket and the desktop shortcut, which Windows reads back.
source "$(dirname "$0")/launcher-wine-lib.sh"

STATE_A=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
PLANTED=(winhttp bcrypt)
DOWNLOADS="$WORK/Downloads"
LAUNCHER="$DOWNLOADS/$(basename "$SHIPPED_EXE")"
mkdir -p "$DOWNLOADS"
cp "$SHIPPED_EXE" "$LAUNCHER"
for dll in "${PLANTED[@]}"; do cp "$MINGW/launcher/$dll.dll" "$DOWNLOADS/"; done
cp "$MINGW/launcher/dll_probe.exe" "$DOWNLOADS/"
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winhttp,bcrypt=n,b"

markers() { ls "$DOWNLOADS"/*.loaded 2>/dev/null || true; }

# The fixture itself: a program that loads by bare name runs the planted code. Without this,
# a launcher that never loads the DLLs would pass for the wrong reason.
for dll in "${PLANTED[@]}"; do
  wine "$DOWNLOADS/dll_probe.exe" "$dll.dll" || true
  [ -e "$DOWNLOADS/$dll.dll.loaded" ] || fail "the planted $dll.dll is not loadable at all: the check would prove nothing"
  rm -f "$DOWNLOADS/$dll.dll.loaded"
done

# A profile outside ASCII, for the launcher and everything it starts.
PROFILE="$WORK/profile/Zoë"
mkdir -p "$PROFILE/Desktop" "$PROFILE/AppData/Local"
PROFILE_WIN=$(winpath "$PROFILE")
ZSTATE="$PROFILE/AppData/Local/Kovane"
ZVERSION="$ZSTATE/versions/1.19-rc1"
in_profile() {  # command… with the profile's variables set inside Windows
  wine cmd /c "set USERPROFILE=$PROFILE_WIN&& set LOCALAPPDATA=$PROFILE_WIN\\AppData\\Local&& $*"
}
export PHONE_ADB; PHONE_ADB=$(winpath "$FAKE_ADB")

# --- first start: install, relaunch, bridge ------------------------------------------------------
in_profile "$(winpath "$LAUNCHER")" || fail "the first start ended with status $?"
if ! wait_for 90 healthy; then
  mapped_window Calvorinth >/dev/null && note "a message box is open"
  cat "$ZSTATE/launcher.log" "$ZSTATE/bridge.log" >&2 2>/dev/null || true
  fail "no healthy bridge"
fi
[ "$(cat "$ZVERSION/.complete" 2>/dev/null)" = "1.19-rc1" ] || fail "not installed in the profile outside ASCII"
[ -z "$(markers)" ] || fail "planted DLL loaded at start: $(markers)"

# The shortcut as Windows reads it names the installed copy, letters outside ASCII included.
icon=$(wine "$MINGW/launcher/ini_read.exe" "$PROFILE_WIN\\Desktop\\Calvorinth.url" InternetShortcut IconFile | tr -d '\r')
[ "$icon" = "$PROFILE_WIN\\AppData\\Local\\Kovane\\versions\\1.19-rc1\\Calvorinth.exe" ] ||
  fail "the shortcut's IconFile reads back as '$icon'"

# --- the Downloads copy itself through its whole start: consent files (random names), the
# health check over WinHTTP, the ticket --------------------------------------------------------
printf '["https://web.example"]' > "$ZSTATE/trusted-origins.json"
in_profile "$(winpath "$LAUNCHER")" --installed \
  "kovane://connect?origin=https%3A%2F%2Fweb.example^&state=$STATE_A" || fail "hand-over ended with status $?"
[ -f "$ZSTATE/tickets/$STATE_A.json" ] || fail "no ticket: the Downloads copy did not run its start"
[ "$(cat "$ZSTATE/preferred-origin.json")" = '"https://web.example"' ] || fail "preferred website not written"
[ -z "$(markers)" ] || fail "planted DLL loaded while the launcher worked: $(markers)"

# --- the Platform-Tools download in the same folder ---------------------------------------------
cp "$MINGW/launcher/http_fetch.exe" "$DOWNLOADS/"
fetched=$(wine "$DOWNLOADS/http_fetch.exe" "http://127.0.0.1:8766/api/health" 5000 | tr -d '\r')
grep -q '^status 200$' <<<"$fetched" || fail "download through WinHTTP: $fetched"
[ -z "$(markers)" ] || fail "planted DLL loaded by the download: $(markers)"
note "passed"
