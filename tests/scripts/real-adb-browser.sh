#!/usr/bin/env bash
# The browser tests whose phone needs only ADB, a second time through Google's adb client: in a
# network namespace of the test's own, the bridge's PHONE_ADB is Google's adb (with `pair` and
# `mdns` passed to our command, which version 29 lacks) and the phone is the simulated one's
# device-side daemons at 198.18.0.N (see tests/e2e/helpers/rig.js, CALVORINTH_REAL_ADB).
#   real-adb-browser.sh          every file, one after the other
#   real-adb-browser.sh --list   the files, a line each (./dev test runs each in a namespace)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
NAME=$(basename "$0" .sh)
fail() { echo "$NAME: FAIL: $*" >&2; exit 1; }

# Every browser test file but the localisation walk, which checks the page's texts, not ADB.
TESTS=(workspace audio size-policy touch-bars main-thread-video reopen recovery preferences handover app-icons
  app-list terminal pairing desktop-mirror)
files=()
for name in "${TESTS[@]}"; do
  [ -f "$ROOT/tests/e2e/$name.test.js" ] || fail "missing tests/e2e/$name.test.js"
  files+=("$ROOT/tests/e2e/$name.test.js")
done
if [ "${1:-}" = --list ]; then printf '%s\n' "${files[@]}"; exit 0; fi

for tool in adb node; do
  command -v "$tool" >/dev/null || fail "missing $tool (Debian: adb, nodejs)"
done
# The phones of the tests' scenarios, 192.168.1.N, are at 198.18.0.(N - 63) in the namespace.
[ -n "${CALVORINTH_NETNS:-}" ] || exec "$ROOT/tests/in-netns.sh" bash "$0" "$@"
cd "$ROOT"
CALVORINTH_REAL_ADB=1 node --test --test-concurrency=1 --test-reporter=spec "${files[@]}"
