#!/usr/bin/env bash
# The bridge's ADB-facing integration tests a second time through Google's adb client: in a
# network namespace of the test's own, each test's simulated phone is reached through its
# device-side daemon at 198.18.0.2:45173, and the bridge's adb is Google's (with `pair` and `mdns`,
# which version 29 lacks, passed to our command). See CALVORINTH_REAL_ADB in
# bridge/tests/session_harness.hpp.
#   real-adb-bridge.sh              every program, one after the other
#   real-adb-bridge.sh PROGRAM…     those programs only
#   real-adb-bridge.sh --list       the programs, a line each (./dev test runs each on its own)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
# The tree whose test programs run (./dev test takes the sanitizer tree's).
NATIVE=${CALVORINTH_TEST_BUILD_DIR:-${CALVORINTH_BUILD_DIR:-$ROOT/build/native}}
NAME=$(basename "$0" .sh)
fail() { echo "$NAME: FAIL: $*" >&2; exit 1; }

# Each test program, with the tests that run this way. Left out: pairing's tests (`pair` and
# `mdns`, which version 29 lacks, are our own command's either way), and the refused connection,
# a fault our command plays as a closed port would, which a daemon that took the connection
# cannot play (Google's adb then keeps the phone offline and retries).
SUITES=(
  "bridge_device_sim_test:*-DeviceSimTest.RefusedConnectNamesTheAddress"
  "bridge_session_test:*"
  "bridge_session_faults_test:*"
  "bridge_app_icons_test:*"
  "bridge_terminal_test:*"
  "bridge_desktop_mirror_test:*"
  "bridge_program_sessions_port_test:*"
)
if [ "${1:-}" = --list ]; then printf '%s\n' "${SUITES[@]%%:*}"; exit 0; fi
if [ $# -gt 0 ]; then
  chosen=()
  for program in "$@"; do
    found=""
    for suite in "${SUITES[@]}"; do
      if [ "${suite%%:*}" = "$program" ]; then chosen+=("$suite"); found=1; fi
    done
    [ -n "$found" ] || fail "no such program: $program (see --list)"
  done
  SUITES=("${chosen[@]}")
fi

command -v adb >/dev/null || fail "missing adb (Debian: adb)"
for suite in "${SUITES[@]}"; do
  program="$NATIVE/bridge/${suite%%:*}"
  [ -x "$program" ] || fail "missing $program (build the tree's tests first: ./dev test bridge)"
done
# The phones of the tests' scenarios, 192.168.1.N, are at 198.18.0.(N - 63) in the namespace.
[ -n "${CALVORINTH_NETNS:-}" ] || exec "$ROOT/tests/in-netns.sh" bash "$0" "$@"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/$NAME.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export CALVORINTH_REAL_ADB=1 CALVORINTH_BUILD_DIR="$NATIVE" CALVORINTH_SOURCE_DIR="$ROOT"
failed=()
for suite in "${SUITES[@]}"; do
  program=${suite%%:*}
  echo "$NAME: $program --gtest_filter=${suite#*:}"
  # A filter that no longer matches any test fails rather than passing with nothing run.
  if ! "$NATIVE/bridge/$program" --gtest_filter="${suite#*:}" --gtest_brief=1 | tee "$WORK/out" ||
    ! grep -Eq '^\[  PASSED  \] [1-9][0-9]* test' "$WORK/out"; then
    failed+=("$program")
  fi
done
[ ${#failed[@]} -eq 0 ] || fail "through Google's adb: ${failed[*]}"
echo "$NAME: every suite passed through Google's adb"
