#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (one per reader of our own) with clang in
# their own tree and runs each for a bounded time; fails on any finding (crash, sanitizer
# report, leak, hang past the timeout, memory past the limit, a broken reader promise).
# Usage: scripts/fuzz.sh [build-dir]
# Environment:
#   KELMAR_FUZZ_SECONDS  seconds per target (default 30; 0 for no time limit)
#   KELMAR_FUZZ_RUNS     stop each target after this many executions too (e.g. 1000000)
#   KELMAR_FUZZ_JOBS     targets run side by side (default: the number of cores, at most 4,
#                        as each may take up to 2 GB)
#   KELMAR_FUZZ_TARGETS  space-separated names to run (default all, e.g. "ply_fuzz ctm_fuzz")
#   KELMAR_FUZZ_SEED     libFuzzer's random seed (default 1, so a run from the same corpus
#                        repeats the inputs of an earlier one; 0 picks a new seed each run)
# A finding is saved as build-fuzz/findings/<target>-crash-...; its reproduction is
# "build-fuzz/tests/fuzz/<target> <file>". The corpus grown by each run is kept in
# build-fuzz/corpus/<target> and seeds the next run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-fuzz}
seconds=${KELMAR_FUZZ_SECONDS:-30}
runs=${KELMAR_FUZZ_RUNS:-}
cores=$(nproc)
jobs=${KELMAR_FUZZ_JOBS:-$(( cores < 4 ? cores : 4 ))}
seed=${KELMAR_FUZZ_SEED:-1}

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/kelmar-ccache}
export CCACHE_BASEDIR=$here
export CCACHE_NOHASHDIR=1
# Depend mode: on a miss the compiler's own dependency file names the headers, so ccache
# does not run the preprocessor over the file first (a seventh of a cold build's time).
export CCACHE_DEPEND=1
start=$(date +%s)
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DKELMAR_FUZZ=ON -DKELMAR_BUILD_TESTS=OFF -DKELMAR_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${KELMAR_BUILD_JOBS:-$(nproc)}"
echo "== Fuzz tree built in $(( $(date +%s) - start )) s"

shared=${KELMAR_SHARED_TESTDATA:-$here/../shared/testdata}
[ -d "$shared" ] || echo "== $shared is absent: the fuzz targets run without its seeds"

# Extra seeds for a target from the test data, by file extension. The point-file and VRML
# targets take a leading byte that picks the form, so their files are copied with it.
extra_seeds() {
  local name=$1 out=$2
  mkdir -p "$out"
  local pairs
  case $name in
    ply_fuzz) pairs=".ply:" ;; stl_fuzz) pairs=".stl:" ;; obj_fuzz) pairs=".obj:" ;; off_fuzz) pairs=".off:" ;;
    fcs_fuzz) pairs=".fcs:" ;; ctm_fuzz) pairs=".ctm:" ;; three_ds_fuzz) pairs=".3ds:" ;; lwo_fuzz) pairs=".lwo:" ;;
    collada_fuzz) pairs=".dae:" ;; x3d_fuzz) pairs=".x3d:" ;; legacy_vtk_fuzz) pairs=".vtk:" ;;
    dicom_fuzz) pairs=".dcm:" ;;
    point_files_fuzz) pairs=".xyz:\\0 .asc:\\1 .pcloud:\\2 .pts:\\3" ;;
    vrml_fuzz) pairs=".iv:\\1 .wrl:\\2" ;;
    *) pairs="" ;;
  esac
  local pair ext prefix f
  for pair in $pairs; do
    ext=${pair%%:*}
    prefix=${pair#*:}
    for dir in "$here/tests/data" "$shared"; do
      [ -d "$dir" ] || continue
      while IFS= read -r -d '' f; do
        { printf "$prefix"; cat "$f"; } >"$out/$(basename "$f")"
      done < <(find "$dir" -type f -name "*$ext" -print0)
    done
  done
}

run_target() {
  local name=$1 exe=$build/tests/fuzz/$1
  local corpus=$build/corpus/$name seeds=$here/tests/fuzz/seeds/${name%_fuzz}
  local regressions=$here/tests/fuzz/regressions/${name%_fuzz} extra=$build/extra-seeds/$name
  local log=$build/logs/$name.log
  mkdir -p "$corpus" "$build/findings" "$build/logs"
  extra_seeds "$name" "$extra"
  local dirs=("$corpus" "$seeds" "$extra")
  [ -d "$regressions" ] && dirs+=("$regressions")
  local limit=(-max_total_time="$seconds" -seed="$seed")
  [ -n "$runs" ] && limit+=(-runs="$runs")
  # Leaks, out-of-bounds access and undefined behaviour abort the run; so do more than
  # 2 GB of memory, an allocation over 1 GB and an input that takes more than 10 s.
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 LSAN_OPTIONS=suppressions=$here/tests/fuzz/lsan.supp \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$exe" "${limit[@]}" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 -max_len=65536 \
      -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$build/findings/$name-" "${dirs[@]}" >"$log" 2>&1; then
    local execs
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "ok      $name: ${execs:-?} executions, $(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1) MB peak"
  else
    echo "FINDING $name (log $log):"
    grep -E "ERROR|SUMMARY|runtime error|Test unit written|broke|accepted|==[0-9]+==" "$log" | head -20
    return 1
  fi
}

targets=${KELMAR_FUZZ_TARGETS:-$(cd "$build/tests/fuzz" && ls *_fuzz)}
echo "== Fuzzing $(echo $targets | wc -w) targets, ${seconds} s${runs:+ or $runs executions} each, $jobs at a time"
status=0
pids=()
for name in $targets; do
  run_target "$name" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
echo "== Fuzz stage took $(( $(date +%s) - start )) s"
exit $status
