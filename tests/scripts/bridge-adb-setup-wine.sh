#!/usr/bin/env bash
# The manual set-up of ADB under Wine. The Platform-Tools download (the bridge's own code and
# WinHTTP transport, through the adb_download_check helper) against a local server: a good
# archive is installed and the old folder kept aside; a redirection, an oversized download,
# a damaged archive and an ADB that does not run are refused, leaving the old ADB in place and
# no download folder behind. Then `bridge.exe --setup-adb` itself: a working ADB is named, no
# consent means no download, and the package carries the starter that runs it.
source "$(dirname "$0")/launcher-wine-lib.sh"

CHECK="$MINGW/bridge/adb_download_check.exe"
BRIDGE="$MINGW/app/bridge.exe"
PACKAGE_ZIP=$(ls "$MINGW"/package/*.zip 2>/dev/null | head -n 1)
for file in "$CHECK" "$BRIDGE" "$FAKE_ADB" "$PACKAGE_ZIP"; do [ -f "$file" ] || fail "missing $file"; done
command -v python3 >/dev/null || fail "missing python3"

# The archives: a good one holding the stand-in adb.exe, one whose adb.exe does not run, and
# one with a damaged entry.
SERVE="$WORK/serve"
mkdir -p "$SERVE"
python3 - "$SERVE" "$FAKE_ADB" <<'PY'
import sys, zipfile
serve, adb = sys.argv[1], open(sys.argv[2], "rb").read()
def archive(name, adb_bytes):
    with zipfile.ZipFile(f"{serve}/{name}", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("platform-tools/", b"")
        z.writestr("platform-tools/adb.exe", adb_bytes)
        z.writestr("platform-tools/AdbWinApi.dll", b"MZ api")
        z.writestr("platform-tools/AdbWinUsbApi.dll", b"MZ usb")
        z.writestr("platform-tools/NOTICE.txt", b"notice " * 200)
archive("good.zip", adb)
archive("silent.zip", b"MZ not a program")
data = bytearray(open(f"{serve}/good.zip", "rb").read())
at = data.find(b"PK\x03\x04", 1)  # past the folder entry: inside adb.exe's compressed data
data[at + 200] ^= 0xFF
open(f"{serve}/damaged.zip", "wb").write(bytes(data))
PY

python3 - "$SERVE" "$WORK/http.port" <<'PY' &
import http.server, sys, os
serve, port_file = sys.argv[1], sys.argv[2]
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_GET(self):
        path = self.path.rsplit("/", 1)[-1]
        if self.path == "/moved/platform-tools-latest-windows.zip":
            self.send_response(302)
            self.send_header("Location", "/good/platform-tools-latest-windows.zip")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path == "/huge/platform-tools-latest-windows.zip":
            size = 151 << 20
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            block = b"\0" * (1 << 20)
            try:
                for _ in range(151):
                    self.wfile.write(block)
            except OSError:
                pass
            return
        name = self.path.strip("/").split("/")[0] + ".zip"
        if path != "platform-tools-latest-windows.zip" or not os.path.isfile(os.path.join(serve, name)):
            self.send_error(404)
            return
        body = open(os.path.join(serve, name), "rb").read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
open(port_file, "w").write(str(server.server_address[1]))
server.serve_forever()
PY
SERVER_PID=$!
trap 'kill $SERVER_PID 2>/dev/null || true; cleanup' EXIT
wait_for 10 test -s "$WORK/http.port" || fail "the test server did not start"
BASE="http://127.0.0.1:$(cat "$WORK/http.port")"

APP="$WORK/app"
mkdir -p "$APP/tools/platform-tools"
printf 'old\n' > "$APP/tools/platform-tools/adb.exe"
APP_WIN=$(winpath "$APP")

# name; the last line expected
cases=(
  "moved;error Alamat unduhan berubah; gunakan unduhan manual dari situs resmi."
  "huge;error Ukuran unduhan melampaui batas."
  "missing;error Unduhan Platform-Tools gagal: HTTP 404."
  "damaged;error Arsip Platform-Tools rusak. Coba unduh ulang."
  "silent;error ADB terunduh tetapi tidak dapat dijalankan. Periksa dukungan Windows atau blokir antivirus."
  "good;adb $APP_WIN\\tools\\platform-tools\\adb.exe"
)
for entry in "${cases[@]}"; do
  name=${entry%%;*}
  expected=${entry#*;}
  out=$(wine "$CHECK" "$BASE/$name/platform-tools-latest-windows.zip" "$APP_WIN" 2>/dev/null | tr -d '\r')
  [ "$(head -n 1 <<<"$out")" = "Mengunduh Platform-Tools resmi Google. Tunggu hingga selesai..." ] || fail "$name: $out"
  [ "$(tail -n 1 <<<"$out")" = "$expected" ] || fail "$name: $(tail -n 1 <<<"$out"), not $expected"
  leftovers=$(find "$APP/tools" -maxdepth 1 -name '.adb-download-*')
  [ -z "$leftovers" ] || fail "$name: the download folder is left behind: $leftovers"
  if [ "$name" != good ]; then
    [ "$(cat "$APP/tools/platform-tools/adb.exe")" = old ] || fail "$name: the old adb.exe was touched"
  fi
  note "$name: $(tail -n 1 <<<"$out")"
done
cmp -s "$FAKE_ADB" "$APP/tools/platform-tools/adb.exe" || fail "the downloaded adb.exe is not in place"
aside=$(find "$APP/tools" -maxdepth 1 -name 'platform-tools-replaced-*')
[ "$(wc -l <<<"$aside")" = 1 ] && [ "$(cat "$aside/adb.exe")" = old ] || fail "the old folder was not kept aside: $aside"

# bridge.exe --setup-adb in an application folder of its own.
SETUP="$WORK/setup"
mkdir -p "$SETUP"
cp "$BRIDGE" "$SETUP/bridge.exe"
setup() { printf '%s' "$1" | env -u ANDROID_HOME -u ANDROID_SDK_ROOT wine "$SETUP/bridge.exe" --setup-adb 2>/dev/null | tr -d '\r'; }
out=$(setup 'yes\n') && fail "answered yes: exit 0"
grep -q '^Setuju lisensi tersebut dan unduh ke folder aplikasi sekarang? \[y/N\]: Unduh Platform-Tools dari https://developer.android.com/tools/releases/platform-tools$' <<<"$out" ||
  fail "answered yes: $out"
grep -q 'lalu jalankan MULAI.bat lagi\.$' <<<"$out" || fail "answered yes: $out"
[ ! -e "$SETUP/tools/platform-tools" ] || fail "answered yes: something was installed"
note "--setup-adb answered 'yes': refused"

mkdir -p "$SETUP/tools/platform-tools"
cp "$FAKE_ADB" "$SETUP/tools/platform-tools/adb.exe"
out=$(setup '') || fail "a working ADB: $out"
[ "$out" = "ADB siap: $(winpath "$SETUP")\\tools\\platform-tools\\adb.exe" ] || fail "a working ADB: $out"
note "--setup-adb with a working ADB: $out"

# The package carries the starter beside bridge.exe.
python3 - "$PACKAGE_ZIP" <<'PY' || fail "the package has no MULAI.bat running the set-up and then the bridge"
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
text = zipfile.ZipFile(sys.argv[1]).read("MULAI.bat").decode()
assert "bridge.exe --setup-adb\r\n" in text and "\r\nbridge.exe\r\n" in text, text
PY
note "passed"
