#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (ASan + UBSan) in build-fuzz/ and runs each for
# SECONDS, then prints per target: executions, executions per second, new inputs found, coverage
# (edges) and crashes (crashes, leaks, sanitizer reports, time-outs and out-of-memory all count).
#   bash scripts/fuzz.sh SECONDS [TARGET...]      e.g. scripts/fuzz.sh 600, scripts/fuzz.sh 60 sdp
# Environment:
#   QUORVA_FUZZ_BUILD_DIR  build folder (default <repo>/build-fuzz)
#   QUORVA_FUZZ_PARALLEL   targets run at once (default 1)
#   QUORVA_JOBS            build jobs (default 2)
#   QUORVA_FUZZ_SEED       libFuzzer's random seed (default: a new one per run); a fixed seed makes a
#                          run from the same corpus repeat the same inputs
# Inputs found are kept in <build>/fuzz-corpus/<target>/ (the seeds in fuzz/corpus/ stay as they are);
# inputs that fail are written to <build>/fuzz-findings/<target>/; each run's output is in
# <build>/fuzz-logs/<target>.log. Exit status 1 when any target failed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: $0 SECONDS [TARGET...]" >&2
  exit 2
fi
shift
build="${QUORVA_FUZZ_BUILD_DIR:-$root/build-fuzz}"
parallel="${QUORVA_FUZZ_PARALLEL:-1}"

for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "fuzz: $tool is missing (bash scripts/setup.sh installs it)" >&2; exit 1; }
done

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUORVA_FUZZ=ON "${launcher[@]}"
fi
cmake --build "$build" -j"${QUORVA_JOBS:-2}" --target quorva_fuzzers

targets=("$@")
if ((${#targets[@]} == 0)); then
  for dir in "$root"/fuzz/corpus/*/; do
    targets+=("$(basename "$dir")")
  done
fi

for target in "${targets[@]}"; do
  [ -x "$build/fuzz/fuzz_$target" ] || { echo "fuzz: no target $target (fuzz/corpus/$target without a program)" >&2; exit 2; }
done
mkdir -p "$build/fuzz-logs"
# A sanitizer report ends the run with a failure; leaks are checked (libFuzzer does it with ASan).
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run_target() {
  local target="$1"
  local binary="$build/fuzz/fuzz_$target"
  local corpus="$build/fuzz-corpus/$target"
  local findings="$build/fuzz-findings/$target"
  local log="$build/fuzz-logs/$target.log"
  local dict=() seed=()
  [ -n "${QUORVA_FUZZ_SEED:-}" ] && seed=(-seed="$QUORVA_FUZZ_SEED")
  [ -f "$root/fuzz/dict/$target.dict" ] && dict=(-dict="$root/fuzz/dict/$target.dict")
  mkdir -p "$corpus" "$findings"
  local status=0
  touch "$log.start"
  # The run's working folder holds the scratch files some targets write.
  (cd "$findings" && "$binary" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 \
     -print_final_stats=1 -artifact_prefix="$findings/" "${dict[@]}" "${seed[@]}" \
     "$corpus" "$root/fuzz/corpus/$target") >"$log" 2>&1 || status=$?
  echo "$status" >"$log.status"
}

if [ "$parallel" -le 1 ]; then
  for target in "${targets[@]}"; do
    echo "fuzz: $target for ${seconds} s"
    run_target "$target"
  done
else
  running=0
  for target in "${targets[@]}"; do
    if [ "$running" -ge "$parallel" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    echo "fuzz: $target for ${seconds} s"
    run_target "$target" &
    running=$((running + 1))
  done
  wait || true
fi

failed=0
failures=()
printf '\n%-15s %14s %9s %9s %9s %8s  %s\n' target executions exec/s new-input edges crashes result
for target in "${targets[@]}"; do
  log="$build/fuzz-logs/$target.log"
  status="$(cat "$log.status" 2>/dev/null || echo 1)"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  added="$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -1)"
  edges="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)"
  # Every failing input libFuzzer saved: crash-, leak-, timeout-, oom-, slow-unit- files.
  crashes="$(find "$build/fuzz-findings/$target" -maxdepth 1 -type f -newer "$log.start" \
               \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)"
  reports="$(grep -c -E '^(==[0-9]+==ERROR|SUMMARY: (Address|Leak|UndefinedBehavior)Sanitizer)|runtime error:' "$log" || true)"
  result=ok
  if [ "$status" != 0 ] || [ "$reports" != 0 ] || [ -z "$execs" ]; then
    result="FAILED (exit $status, see $log)"
    failed=1
    [ "$crashes" = 0 ] && crashes=1
    # The first line that says what went wrong, so that a short CI summary still names it.
    why="$(grep -m1 -o -E '(ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer): .*|runtime error: .*|==[0-9]+== ERROR: .*)' "$log" | cut -c1-160)"
    failures+=("$target (${why:-exit $status})")
  fi
  printf '%-15s %14s %9s %9s %9s %8s  %s\n' "$target" "${execs:-?}" "${rate:-?}" "${added:-?}" "${edges:-?}" "$crashes" "$result"
done
passed=0
for target in "${targets[@]}"; do
  [ "$(cat "$build/fuzz-logs/$target.log.status" 2>/dev/null || echo 1)" = 0 ] && passed=$((passed + 1))
done
echo "fuzz: $passed of ${#targets[@]} targets ran ${seconds} s without a finding${failures:+; failed: ${failures[*]}}"
for target in "${targets[@]}"; do
  [ "$(cat "$build/fuzz-logs/$target.log.status" 2>/dev/null || echo 1)" = 0 ] && continue
  echo "fuzz: ---- the end of $target's log"
  tail -n 40 "$build/fuzz-logs/$target.log"
done
exit "$failed"
