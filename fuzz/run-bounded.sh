#!/usr/bin/env bash
# Bounded fuzzing for CI. Builds the fuzz preset, replays every kept
# regression input through its target, then fuzzes each target from its
# committed seed corpus for a fixed time with a per-input timeout. Any crash,
# timeout, leak, out-of-memory or failed check ends the script with an error;
# the input that caused it is kept under build-fuzz/findings/.
#
#   TOVAN_FUZZ_SECONDS  seconds per target (default 35)
set -euo pipefail
cd "$(dirname "$0")/.."

Seconds=${TOVAN_FUZZ_SECONDS:-35}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

Findings=build-fuzz/findings
Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT
mkdir -p "$Findings"

max_len() {
  case $1 in
    structured) echo 4096 ;;
    roundtrip) echo 16384 ;;
    *) echo 8192 ;;
  esac
}

for Target in section stream structured roundtrip; do
  Binary=build-fuzz/bin/tovan_fuzz_$Target
  if [ ! -x "$Binary" ]; then
    if [ "$Target" = roundtrip ]; then
      echo "fuzz: no round-trip target (the encoder is not built); skipped"
      continue
    fi
    echo "fuzz: $Binary is missing" >&2
    exit 1
  fi
  Options=(-timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "$Target")" -print_final_stats=1)
  Dictionary=fuzz/dict/section.dict
  [ "$Target" = stream ] && Dictionary=fuzz/dict/stream.dict
  case $Target in section | stream) Options+=(-dict="$Dictionary") ;; esac

  # Every input a fuzzer ever found, once each.
  shopt -s nullglob
  Kept=(fuzz/regressions/"$Target"/*)
  shopt -u nullglob
  if [ ${#Kept[@]} -gt 0 ]; then
    echo "fuzz: $Target: replaying ${#Kept[@]} kept inputs"
    "$Binary" "${Options[@]}" "${Kept[@]}" > "$Work/$Target-replay.log" 2>&1 || {
      cat "$Work/$Target-replay.log" >&2
      echo "fuzz: $Target: a kept regression input fails" >&2
      exit 1
    }
  fi

  # Fuzz from the seeds; new inputs go to a scratch copy, not the tree.
  mkdir -p "$Work/$Target"
  echo "fuzz: $Target: ${Seconds}s from $(ls fuzz/corpus/"$Target" | wc -l) seeds"
  if ! "$Binary" "${Options[@]}" -max_total_time="$Seconds" -artifact_prefix="$Findings/$Target-" \
        "$Work/$Target" "fuzz/corpus/$Target" > "$Work/$Target.log" 2>&1; then
    tail -n 60 "$Work/$Target.log" >&2
    echo "fuzz: $Target: FAILED; the input is under $Findings/" >&2
    exit 1
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$Work/$Target.log" | sed "s/^/fuzz: $Target: /"
done
echo "fuzz: all targets passed"
