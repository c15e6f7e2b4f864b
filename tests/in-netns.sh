#!/usr/bin/env bash
# Runs a command in a network namespace of its own, so that tests which need the bridge's fixed
# ports (127.0.0.1:8766, the desktop host's 8767, adb's 5137) or the real-adb phones' addresses
# run side by side. Inside: loopback up with 198.18.0.2-8/32 on it (the addresses of the
# real-adb phones, see tests/e2e/helpers/rig.js), and TMPDIR a fresh folder, so that locks and
# sockets kept in the temporary folder are the namespace's own.
#   tests/in-netns.sh COMMAND [ARG…]
# Root gets a plain network namespace, another user a user namespace around it. Where neither
# can be made it fails: a test never runs outside its namespace.
set -euo pipefail
NAME=in-netns
fail() { echo "$NAME: $*" >&2; exit 1; }
[ $# -gt 0 ] || fail "usage: tests/in-netns.sh COMMAND [ARG…]"

if [ -z "${CALVORINTH_NETNS:-}" ]; then
  for tool in unshare ip; do
    command -v "$tool" >/dev/null || fail "missing $tool (Debian: util-linux, iproute2)"
  done
  user=()
  [ "$(id -u)" = 0 ] || user=(--map-root-user)
  exec unshare --net "${user[@]}" --kill-child env CALVORINTH_NETNS=1 bash "${BASH_SOURCE[0]}" "$@" ||
    fail "could not make a network namespace (unshare needs root or user namespaces)"
fi

ip link set lo up
for n in 2 3 4 5 6 7 8; do ip addr add "198.18.0.$n/32" dev lo; done
TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/netns.XXXXXX")
export TMPDIR
# The folder goes however this script ends, a signal included (not SIGKILL).
trap 'rm -rf "$TMPDIR"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
status=0
"$@" || status=$?
exit "$status"
