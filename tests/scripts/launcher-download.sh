#!/usr/bin/env bash
# The launcher's Platform-Tools download (its request and WinHTTP code, through the http_fetch
# helper) under Wine against a local server: statuses, redirects, the 64-MiB limit (reading
# stops one byte past it), one deadline for the whole exchange however the server trickles,
# and an HTTPS server whose certificate no trusted root vouches for (refused).
source "$(dirname "$0")/launcher-wine-lib.sh"

FETCH="$MINGW/launcher/http_fetch.exe"
[ -f "$FETCH" ] || fail "missing $FETCH"
for tool in python3 openssl; do command -v "$tool" >/dev/null || fail "missing $tool"; done
SERVER_PIDS=()
stop_servers() { for pid in "${SERVER_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done; cleanup; }
trap stop_servers EXIT

start_server() {  # port-file [cert key]
  python3 "$ROOT/tests/scripts/download_server.py" "$@" &
  SERVER_PIDS+=($!)
  wait_for 10 test -s "$1" || fail "the test server did not start"
}
start_server "$WORK/http.port"
HTTP="http://127.0.0.1:$(cat "$WORK/http.port")"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$WORK/key.pem" -out "$WORK/cert.pem" >/dev/null 2>&1 || fail "could not make a test certificate"
start_server "$WORK/https.port" "$WORK/cert.pem" "$WORK/key.pem"
HTTPS="https://127.0.0.1:$(cat "$WORK/https.port")"

fetch() { wine "$FETCH" "$1" "$2" 2>/dev/null | tr -d '\r'; }
field() { sed -n "s/^$1 //p" <<<"$2"; }

# url; time-out (ms); the first line expected (an extended regular expression); body size
cases=(
  "$HTTP/ok;60000;^status 200$;1000"
  "$HTTP/missing;60000;^status 404$;0"
  "$HTTP/redirect;60000;^status 200$;1000"
  "$HTTP/exact;120000;^status 200$;67108864"       # the whole 64 MiB arrives
  "$HTTP/over;120000;^status 200$;67108865"        # reading stops one byte past 64 MiB
  # The time-out (12002) whatever stage the exchange had reached.
  "$HTTP/trickle-headers;3000;^error (request|response): .*\(WinHTTP 12002\)$"
  "$HTTP/trickle-body;3000;^error response body: .*\(WinHTTP 12002\)$"
  "$HTTP/stall;3000;^error (request|response): .*\(WinHTTP 12002\)$"
)
for entry in "${cases[@]}"; do
  IFS=';' read -r url timeout expected bytes <<<"$entry"
  out=$(fetch "$url" "$timeout")
  first=$(head -n 1 <<<"$out")
  grep -Eq "$expected" <<<"$first" || fail "$url: $out"
  [ -z "$bytes" ] || [ "$(field bytes "$out")" = "$bytes" ] || fail "$url: $(field bytes "$out") bytes, not $bytes"
  elapsed=$(field elapsed_ms "$out")
  # The deadline holds for the exchange as a whole: the trickling server would go on for a
  # minute, and WinHTTP's own per-operation time-outs would never fire.
  if [ "$timeout" = 3000 ] && [ "${elapsed:-99999}" -gt 15000 ]; then fail "$url: ended after $elapsed ms"; fi
  note "$url: $first ($elapsed ms)"
done
# A certificate that no trusted root vouches for is refused. Wine reports the refusal as a
# secure channel error (12157); its own log names the reason, which must be the certificate.
out=$(WINEDEBUG=warn+winhttp wine "$FETCH" "$HTTPS/ok" 60000 2>"$WORK/https.log" | tr -d '\r')
grep -Eq '^error request: .*\(WinHTTP (12157|12175|12045|12169)\)$' <<<"$out" || fail "HTTPS with an untrusted certificate: $out"
grep -q 'cert verify failed' "$WORK/https.log" || fail "HTTPS refused, but not for its certificate: $(grep winhttp "$WORK/https.log" | tail -n 3)"
note "$HTTPS/ok: $(head -n 1 <<<"$out")"
note "passed"
