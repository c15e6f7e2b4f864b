#!/usr/bin/env bash
# How long the page's localisation layer takes for one full pass over the busiest page (see
# localisation.js).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exec node "$ROOT/bench/localisation.js"
