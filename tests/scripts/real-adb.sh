#!/usr/bin/env bash
# Google's adb client (Debian's build, version 29) against the simulated phone's device-side
# daemon, in a network namespace of the test's own: the phone at 198.18.0.2:45173 on its
# loopback, the test's own adb server (own port, own HOME for its key). Each command's output
# through the real client is set beside our own command's for the same phone, so a misreading of
# the real tool shows as a difference.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
NATIVE=${CALVORINTH_BUILD_DIR:-$ROOT/build/native}
NAME=$(basename "$0" .sh)
fail() { echo "$NAME: FAIL: $*" >&2; exit 1; }
note() { echo "$NAME: $*" >&2; }

for tool in adb python3; do
  command -v "$tool" >/dev/null || fail "missing $tool (Debian: adb, python3)"
done
for program in "$NATIVE/phone-sim/adb" "$NATIVE/phone-sim/phone-sim-ctl"; do
  [ -x "$program" ] || fail "missing $program (build the native tree first)"
done
# The phone at 198.18.0.2, in a network namespace of the test's own.
[ -n "${CALVORINTH_NETNS:-}" ] || exec "$ROOT/tests/in-netns.sh" bash "$0" "$@"

SIM="$NATIVE/phone-sim/adb"
CTL="$NATIVE/phone-sim/phone-sim-ctl"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/$NAME.XXXXXX")
export PHONE_SIM_HOME="$WORK/sim" HOME="$WORK/home" ANDROID_ADB_SERVER_PORT=5137
mkdir -p "$PHONE_SIM_HOME" "$HOME"
PIDS=()
cleanup() {
  adb kill-server >/dev/null 2>&1 || true
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$SIM" kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

PHONE=198.18.0.2:45173
SIM_SERIAL=192.168.1.65:45173   # the demo's first phone, as our own command names it

"$CTL" adbd "$PHONE" >"$WORK/adbd.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 1 100); do grep -q listening "$WORK/adbd.log" 2>/dev/null && break; sleep 0.1; done
grep -q "listening on $PHONE" "$WORK/adbd.log" || fail "the daemon did not start: $(cat "$WORK/adbd.log")"

real() { timeout 30 adb -s "$PHONE" "$@"; }
ours() { timeout 30 "$SIM" -s "$SIM_SERIAL" "$@"; }
# Runs a command both ways: standard output, standard error and exit status must agree. With
# BEFORE set, that command (of ours) first puts the phone in the same state for each way.
same() {
  local what=$1; shift
  local real_status ours_status stream
  [ -z "${BEFORE:-}" ] || eval "$BEFORE" >/dev/null 2>&1 || true
  real "$@" >"$WORK/real.out" 2>"$WORK/real.err" && real_status=0 || real_status=$?
  [ -z "${BEFORE:-}" ] || eval "$BEFORE" >/dev/null 2>&1 || true
  ours "$@" >"$WORK/ours.out" 2>"$WORK/ours.err" && ours_status=0 || ours_status=$?
  # Byte for byte, trailing blank lines included.
  for stream in out err; do
    cmp -s "$WORK/real.$stream" "$WORK/ours.$stream" && continue
    # One known difference of versions: after "adb: failed to install F: Failure […]" current
    # releases print a blank line (our command follows them), version 29 does not.
    if [ "$stream" = err ] && grep -q '^adb: failed to install ' "$WORK/real.err" &&
       cmp -s <(cat "$WORK/real.err"; echo) "$WORK/ours.err"; then
      note "$what: the blank line after the failure is missing in version 29's answer"
      continue
    fi
    fail "$what: standard $stream differs: real [$(cat -A "$WORK/real.$stream")], ours [$(cat -A "$WORK/ours.$stream")]"
  done
  [ "$real_status" = "$ours_status" ] || fail "$what: exit status differs: real $real_status, ours $ours_status"
  note "$what: same (exit $real_status)"
}

adb start-server >/dev/null 2>&1 || fail "the adb server did not start"
# Connecting: the real client's own texts, and the phone listed with its product fields.
out=$(timeout 30 adb connect "$PHONE")
[ "$out" = "connected to $PHONE" ] || fail "connect: $out"
out=$(timeout 30 adb connect "$PHONE")
[ "$out" = "already connected to $PHONE" ] || fail "connect again: $out"
listed=$(timeout 30 adb devices -l | sed -n 2p)
ours_listed=$(timeout 30 "$SIM" devices -l | grep "^$SIM_SERIAL ")
# The same fields after the serial (its column is padded to its own width).
[ "$(tr -s ' ' <<<"${listed#"$PHONE"}")" = "$(tr -s ' ' <<<"${ours_listed#"$SIM_SERIAL"}")" ] ||
  fail "devices -l: real [$listed], ours [$ours_listed]"
note "devices -l: $listed"
[ "$(real get-state)" = device ] || fail "get-state"

# The shell: standard output, standard error and the exit status kept apart (protocol v2).
same "shell with output, error and status" shell 'echo out; echo err >&2; exit 3'
same "shell getprop" shell getprop ro.product.model
same "shell dumpsys battery" shell dumpsys battery
same "shell wm size" shell wm size
same "shell unknown command" shell no-such-tool
same "shell pm list packages" shell pm list packages -3
out=$(real shell -tt 'echo terminal')
[ "$(tr -d '\r' <<<"$out")" = terminal ] || fail "shell -tt: [$out]"
note "shell -tt: a terminal's line"

# Push: the file lands on the phone; a refused folder is the phone's reason in adb's words.
printf 'pushed by the real client\n' >"$WORK/file.txt"
out=$(real push "$WORK/file.txt" /data/local/tmp/real.txt)
grep -Eq "^$WORK/file.txt: 1 file pushed, 0 skipped\. .* \(26 bytes in .*s\)$" <<<"$out" || fail "push: $out"
"$CTL" dump | python3 -c '
import json, sys
files = json.load(sys.stdin)["phones"][0]["files"]
assert files.get("/data/local/tmp/real.txt", {}).get("size") == 26, files' || fail "push: the phone has no such file"
real_out=$(real push "$WORK/file.txt" /system/real.txt 2>&1) && fail "push to /system: exit 0"
ours_out=$(ours push "$WORK/file.txt" /system/real.txt 2>&1) && fail "our push to /system: exit 0"
[ "$(head -n 1 <<<"$real_out")" = "$(head -n 1 <<<"$ours_out")" ] ||
  fail "push refused: real [$real_out], ours [$ours_out]"
note "push: $(head -n 1 <<<"$real_out")"

# Installs, streamed through `cmd package install` and its sessions: the answers as our command
# gives them, for a good APK, a file that is none, a package already there, an option the package
# manager does not know, and split APKs.
mkdir -p "$WORK/apk"
printf '<manifest package="org.example.realadb"/>' >"$WORK/apk/AndroidManifest.xml"
(cd "$WORK/apk" && python3 -c '
import zipfile
with zipfile.ZipFile("app.apk", "w") as z: z.write("AndroidManifest.xml")
with zipfile.ZipFile("split_config.xxhdpi.apk", "w") as z: z.writestr("resources.arsc", b"x")
open("not-an-apk.apk", "wb").write(b"just text")')
fresh='ours uninstall org.example.realadb'
there='ours install -r "$WORK/apk/app.apk"'
BEFORE=$fresh same "install a new package" install "$WORK/apk/app.apk"
BEFORE=$there same "install it again without -r" install "$WORK/apk/app.apk"
BEFORE=$there same "install with -r" install -r "$WORK/apk/app.apk"
same "install a file that is no APK" install -r "$WORK/apk/not-an-apk.apk"
same "install with an unknown option" install --bogus "$WORK/apk/app.apk"
BEFORE=$fresh same "install-multiple" install-multiple "$WORK/apk/app.apk" "$WORK/apk/split_config.xxhdpi.apk"
same "install-multiple of no APK" install-multiple -r "$WORK/apk/not-an-apk.apk" "$WORK/apk/split_config.xxhdpi.apk"
BEFORE=$there same "uninstall" uninstall org.example.realadb
BEFORE=$fresh same "uninstall of nothing" uninstall org.example.realadb

# Forward to an abstract name nobody listens on: the connection is closed at once.
port=$(real forward tcp:0 localabstract:scrcpy_00000001)
[[ "$port" =~ ^[0-9]+$ ]] || fail "forward tcp:0: [$port]"
python3 - "$port" <<'PY' || fail "forward: a connection to nothing was not closed"
import socket, sys
c = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
assert c.recv(1) == b""
PY
real forward --remove "tcp:$port" || fail "forward --remove"
note "forward: tcp:$port to an abstract name with no listener is closed at once"

# Reverse: the phone's side reaches a server on the PC through the adb connection.
python3 - "$WORK/echo.port" <<'PY' &
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(4)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
while True:
    c, _ = s.accept()
    c.sendall(b"echo:" + c.recv(100))
    c.close()
PY
PIDS+=($!)
for _ in $(seq 1 50); do [ -s "$WORK/echo.port" ] && break; sleep 0.1; done
echo_port=$(cat "$WORK/echo.port")
out=$(real reverse tcp:8767 "tcp:$echo_port")
[ "$out" = 8767 ] || fail "reverse: [$out]"
phone_side=$("$CTL" dump | python3 -c '
import json, sys
print(next(r["phone_side_port"] for r in json.load(sys.stdin)["reverses"] if r["remote"] == "tcp:8767"))')
python3 - "$phone_side" <<'PY' || fail "reverse: the phone's connection did not reach the PC"
import socket, sys
c = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
c.sendall(b"hello")
data = b""
while True:
    more = c.recv(100)
    if not more:
        break
    data += more
assert data == b"echo:hello", data
PY
real reverse --list | grep -Eq "^host-[0-9]+ tcp:8767 tcp:$echo_port$" || fail "reverse --list: $(real reverse --list)"
real reverse --remove tcp:8767 || fail "reverse --remove"
out=$(real reverse --remove tcp:8767 2>&1) && fail "reverse --remove of nothing: exit 0"
[ "$out" = "adb: error: listener 'tcp:8767' not found" ] || fail "reverse --remove of nothing: $out"
note "reverse: tcp:8767 reaches the PC through the connection"

# The phone off the network for a few seconds: both clients keep it listed offline while they
# retry, answer alike meanwhile, and have it back as a device by themselves once it answers.
"$CTL" lose "$SIM_SERIAL" 4000 >/dev/null || fail "lose"
for _ in $(seq 1 30); do [ "$(real get-state 2>&1)" = "error: device offline" ] && break; sleep 0.1; done
same "get-state of a lost phone" get-state
out=$(timeout 30 adb connect "$PHONE")
[ "$out" = "already connected to $PHONE" ] || fail "connect to a lost phone: $out"
[ "$(timeout 30 "$SIM" connect "$SIM_SERIAL")" = "already connected to $SIM_SERIAL" ] || fail "our connect to a lost phone"
for _ in $(seq 1 400); do [ "$(real get-state 2>/dev/null)" = device ] && break; sleep 0.1; done
[ "$(real get-state 2>&1)" = device ] || fail "the real client did not take the phone back: $(real get-state 2>&1)"
[ "$(ours get-state 2>&1)" = device ] || fail "our command did not take the phone back: $(ours get-state 2>&1)"
note "a lost phone: offline while both retry, then a device again by itself"
note "passed"
