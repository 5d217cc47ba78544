# Sourced by the scripts: each step is one line with its outcome and time,
# and what its commands print goes to a log under out/, shown only when the
# step fails (its last 40 lines) or with --verbose (all of it, as it comes).
#
#   steps_log NAME        the log is out/NAME.log, started afresh
#   run_step LABEL CMD... runs CMD; "LABEL … done in 12 s" or "… failed"; CMD's status
#   KORVAN_VERBOSE=1      (or the scripts' --verbose) everything shown as well

steps_log() {
  mkdir -p out
  STEP_LOG=$(pwd)/out/$1.log
  : >"$STEP_LOG"
}

run_step() {
  local label=$1 start=$SECONDS status=0
  shift
  : "${STEP_LOG:?steps_log first}"
  echo "== $label" >>"$STEP_LOG"
  if [[ ${KORVAN_VERBOSE:-0} == 1 ]]; then
    echo "$label …"
    "$@" 2>&1 | tee -a "$STEP_LOG"
    status=${PIPESTATUS[0]}
  else
    printf '%s … ' "$label"
    "$@" >>"$STEP_LOG" 2>&1 || status=$?
  fi
  local took=$((SECONDS - start))
  if ((status == 0)); then
    echo "done in $took s"
  else
    echo "failed after $took s (exit $status)"
    if [[ ${KORVAN_VERBOSE:-0} != 1 ]]; then
      echo "--- the last 40 lines of $STEP_LOG:"
      tail -n 40 "$STEP_LOG"
      echo "--- all of it: $STEP_LOG"
    fi
  fi
  return "$status"
}
