#!/usr/bin/env bash
# Usage: messages_across_processes.sh PROGRAM [EMULATOR...]
# Starts PROGRAM several times at once, each registering the twelve messages,
# and checks that every process printed the same twelve numbers. The copies
# wait for one file, so they start registering at the same moment, and each
# begins with another name, as the product's various programs would. A few
# rounds, each on an empty registry (POSIX), give a race more chances to show.
set -euo pipefail
prog=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count=8

check_round() {
  local dir=$1
  for f in "$dir"/out*; do tr -d '\r' <"$f" >"$f.txt"; done
  local lines
  lines=$(wc -l <"$dir/out1.txt")
  if [ "$lines" -ne 12 ]; then echo "expected 12 lines, got $lines:"; cat "$dir/out1.txt"; exit 1; fi
  if grep -q ' 0x0000$' "$dir/out1.txt"; then echo "a registration failed:"; cat "$dir/out1.txt"; exit 1; fi
  if [ "$(cut -d' ' -f2 "$dir/out1.txt" | sort -u | wc -l)" -ne 12 ]; then
    echo "numbers not distinct:"; cat "$dir/out1.txt"; exit 1
  fi
  for f in "$dir"/out*.txt; do
    if ! diff -u "$dir/out1.txt" "$f"; then echo "$(basename "$f") disagrees"; exit 1; fi
  done
}

for round in 1 2 3; do
  dir=$work/round$round
  mkdir -p "$dir/run"
  export XDG_RUNTIME_DIR=$dir/run
  pids=()
  for i in $(seq "$count"); do
    "$@" "$prog" "$dir/go" "$i" >"$dir/out$i" 2>"$dir/err$i" &
    pids+=($!)
  done
  sleep 0.5
  touch "$dir/go"
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      echo "process $((i + 1)) failed:"; cat "$dir/err$((i + 1))"; exit 1
    fi
  done
  # A later process finds what the others registered.
  "$@" "$prog" >"$dir/out_later"
  check_round "$dir"
done

if [ $# -eq 0 ]; then
  # One process on an empty registry gets the names' numbers in their order.
  export XDG_RUNTIME_DIR=$work/alone
  mkdir -p "$XDG_RUNTIME_DIR"
  "$prog" >"$work/alone.txt"
  i=0
  while read -r name number; do
    want=$(printf '0x%04X' $((0xC000 + i)))
    if [ "$number" != "$want" ]; then echo "$name: $number, expected $want"; exit 1; fi
    i=$((i + 1))
  done <"$work/alone.txt"
fi
cat "$work/round1/out1.txt"
echo "3 rounds of $((count + 1)) processes agree"
