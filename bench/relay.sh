#!/usr/bin/env bash
# Relay CPU of the bridge against a plain Node `ws` relay of the same packets (see relay.js).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exec node "$ROOT/bench/relay.js"
