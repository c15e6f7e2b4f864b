#!/usr/bin/env bash
# The browser tests whose phone needs only ADB, a second time through Google's adb client: in a
# network namespace of the test's own, the bridge's PHONE_ADB is Google's adb (with `pair` and
# `mdns` passed to our command, which version 29 lacks) and the phone is the simulated one's
# device-side daemon at 198.18.0.2:45173 (see tests/e2e/helpers/rig.js, CALVORINTH_REAL_ADB).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
NAME=$(basename "$0" .sh)
fail() { echo "$NAME: FAIL: $*" >&2; exit 1; }

# Files whose phones are all reachable this way. Still through our command only: app-list and
# pairing (second phones), terminal and desktop-mirror (installs through `cmd package install`).
TESTS=(workspace audio size-policy touch-bars main-thread-video reopen recovery preferences handover app-icons)

if [ -z "${CALVORINTH_IN_NAMESPACE:-}" ]; then
  for tool in adb unshare ip node; do
    command -v "$tool" >/dev/null || fail "missing $tool (Debian: adb, util-linux, iproute2, nodejs)"
  done
  exec unshare --net --kill-child env CALVORINTH_IN_NAMESPACE=1 bash "$0" "$@" ||
    fail "could not make a network namespace (unshare needs root or user namespaces)"
fi

ip link set lo up
ip addr add 198.18.0.2/32 dev lo
files=()
for name in "${TESTS[@]}"; do
  [ -f "$ROOT/tests/e2e/$name.test.js" ] || fail "missing tests/e2e/$name.test.js"
  files+=("$ROOT/tests/e2e/$name.test.js")
done
cd "$ROOT"
CALVORINTH_REAL_ADB=1 node --test --test-concurrency=1 --test-reporter=spec "${files[@]}"
