#!/usr/bin/env bash
# Runs the libFuzzer targets of a fuzz build (cmake --preset fuzz && cmake --build build/fuzz).
#   fuzz/run.sh replay BUILD_DIR                  each target once over its seeds in fuzz/corpus/
#   fuzz/run.sh fuzz BUILD_DIR SECONDS [target…]  fuzz each target (all when none are named)
# Fuzzing never writes to fuzz/corpus/: new inputs go to build/fuzz-corpus/<target>/, crashes
# to build/fuzz-artifacts/<target>/, logs to build/fuzz-logs/. Exits non-zero when a target is
# missing, fails its seeds or has a finding.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$HERE")
TARGETS=(protect input_checks adb_output link zip_reader stream_record multipart desktop_command app_icons)

# The longest input worth trying per target.
max_len() {
  case $1 in
    protect) echo 20480 ;;        # past the 16 KiB header limit
    input_checks) echo 4096 ;;    # a text message holds at most 300 bytes of text
    adb_output) echo 70000 ;;     # past the 64 Ki code points of log the bridge reads
    link) echo 4096 ;;
    zip_reader) echo 65536 ;;
    stream_record) echo 16384 ;;
    multipart) echo 32768 ;;       # past the 8 KiB header block limit
    desktop_command) echo 20000 ;; # past the 16 KiB body limit
    app_icons) echo 110000 ;;      # past the 100,000-character icon field
    *) return 1 ;;
  esac
}

usage() {
  sed -n '2,4p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

binary_of() { echo "$BUILD/fuzz/fuzz_$1"; }

# A target that cannot run is a failure, never a skip.
check_target() {
  local target=$1
  if ! max_len "$target" >/dev/null; then echo "$target: unknown target" >&2; return 1; fi
  if [ ! -x "$(binary_of "$target")" ]; then echo "$target: FAILED: no binary $(binary_of "$target")"; return 1; fi
  if [ -z "$(find "$HERE/corpus/$target" -maxdepth 1 -type f 2>/dev/null | head -n 1)" ]; then
    echo "$target: FAILED: no seeds in $HERE/corpus/$target"
    return 1
  fi
}

replay() {
  local failed=0 target log seeds executed
  mkdir -p "$LOGS"
  for target in "${TARGETS[@]}"; do
    check_target "$target" || { failed=1; continue; }
    log="$LOGS/$target.replay.log"
    mapfile -t seeds < <(find "$HERE/corpus/$target" -maxdepth 1 -type f | sort)
    if ! (cd "$SCRATCH_TMP" && TMPDIR="$SCRATCH_TMP" "$(binary_of "$target")" "${seeds[@]}") >"$log" 2>&1; then
      echo "$target: FAILED over ${#seeds[@]} seeds (log: $log)"
      grep -m 5 -E 'ERROR: |broken: |runtime error: |terminate called' "$log" | sed 's/^/  /' || true
      failed=1
      continue
    fi
    executed=$(grep -c '^Executed ' "$log" || true)
    if [ "$executed" -ne "${#seeds[@]}" ]; then
      echo "$target: FAILED: ran $executed of ${#seeds[@]} seeds (log: $log)"
      failed=1
      continue
    fi
    echo "$target: ok, ${#seeds[@]} seeds"
  done
  return $failed
}

fuzz() {
  local seconds=$1; shift
  local targets=("$@") failed=0 target
  [ ${#targets[@]} -gt 0 ] || targets=("${TARGETS[@]}")
  mkdir -p "$LOGS"
  for target in "${targets[@]}"; do
    check_target "$target" || { failed=1; continue; }
    local log="$LOGS/$target.fuzz.log" artifacts="$ROOT/build/fuzz-artifacts/$target/"
    local found="$ROOT/build/fuzz-corpus/$target" dict=() marker="$LOGS/$target.start"
    mkdir -p "$artifacts" "$found"
    [ -f "$HERE/$target.dict" ] && dict=("-dict=$HERE/$target.dict")
    touch "$marker"
    local start end status=0
    start=$(date +%s.%N)
    # New inputs go to the first folder; the seeds are only read.
    (cd "$SCRATCH_TMP" && TMPDIR="$SCRATCH_TMP" "$(binary_of "$target")" \
      -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 -max_len="$(max_len "$target")" \
      -artifact_prefix="$artifacts" -print_final_stats=1 "${dict[@]}" \
      "$found" "$HERE/corpus/$target") >"$log" 2>&1 || status=$?
    end=$(date +%s.%N)

    local execs findings elapsed
    elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.0f", b - a }')
    execs=$(grep -oE '^stat::number_of_executed_units: [0-9]+' "$log" | awk '{print $2}' | tail -n 1)
    [ -n "$execs" ] || execs=$(grep -oE '^#[0-9]+' "$log" | tail -n 1 | tr -d '#')
    mapfile -t findings < <(find "$artifacts" -maxdepth 1 -type f -newer "$marker" \
      \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
    rm -f "$marker"
    printf '%s: %s s, %s execs, %d findings' "$target" "$elapsed" "${execs:-?}" "${#findings[@]}"
    if [ ${#findings[@]} -gt 0 ]; then
      printf ' (%s; log: %s)\n' "${findings[*]}" "$log"
      grep -m 5 -E 'ERROR: |broken: |runtime error: |terminate called' "$log" | sed 's/^/  /' || true
      failed=1
    elif [ "$status" -ne 0 ]; then
      printf ' but libFuzzer exited with %s (log: %s)\n' "$status" "$log"
      failed=1
    else
      printf '\n'
    fi
  done
  return $failed
}

[ $# -ge 2 ] || usage
MODE=$1
BUILD=$(cd "$2" 2>/dev/null && pwd) || { echo "no build folder $2" >&2; exit 1; }
LOGS="$ROOT/build/fuzz-logs"
# The ZIP target extracts into TMPDIR; keep that inside build/.
SCRATCH_TMP="$ROOT/build/fuzz-tmp"
mkdir -p "$SCRATCH_TMP"
case $MODE in
  replay) [ $# -eq 2 ] || usage; replay ;;
  fuzz)
    [ $# -ge 3 ] && [[ $3 =~ ^[1-9][0-9]*$ ]] || usage
    fuzz "$3" "${@:4}"
    ;;
  *) usage ;;
esac
