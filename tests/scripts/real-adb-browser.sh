#!/usr/bin/env bash
# The browser tests whose phone needs only ADB, a second time through Google's adb client: in a
# network namespace of the test's own, the bridge's PHONE_ADB is Google's adb (with `pair` and
# `mdns` passed to our command, which version 29 lacks) and the phone is the simulated one's
# device-side daemons at 198.18.0.N (see tests/e2e/helpers/rig.js, CALVORINTH_REAL_ADB).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
NAME=$(basename "$0" .sh)
fail() { echo "$NAME: FAIL: $*" >&2; exit 1; }

# Every browser test file but the localisation walk, which checks the page's texts, not ADB.
TESTS=(workspace audio size-policy touch-bars main-thread-video reopen recovery preferences handover app-icons
  app-list terminal pairing desktop-mirror)

if [ -z "${CALVORINTH_IN_NAMESPACE:-}" ]; then
  for tool in adb unshare ip node; do
    command -v "$tool" >/dev/null || fail "missing $tool (Debian: adb, util-linux, iproute2, nodejs)"
  done
  exec unshare --net --kill-child env CALVORINTH_IN_NAMESPACE=1 bash "$0" "$@" ||
    fail "could not make a network namespace (unshare needs root or user namespaces)"
fi

# The phones of the tests' scenarios: 192.168.1.N becomes 198.18.0.(N - 63).
ip link set lo up
for n in 2 3 4 5 6; do ip addr add "198.18.0.$n/32" dev lo; done
files=()
for name in "${TESTS[@]}"; do
  [ -f "$ROOT/tests/e2e/$name.test.js" ] || fail "missing tests/e2e/$name.test.js"
  files+=("$ROOT/tests/e2e/$name.test.js")
done
cd "$ROOT"
CALVORINTH_REAL_ADB=1 node --test --test-concurrency=1 --test-reporter=spec "${files[@]}"
