#!/usr/bin/env bash
# Installs what is missing, builds KELMAR and runs every test: the full suite under a
# virtual X server, then the core and format tests again in an ASan + UBSan build.
# Set KELMAR_SKIP_SANITIZE=1 to skip the sanitizer build. Then every reader is fuzzed for
# a bounded time (scripts/fuzz.sh; KELMAR_FUZZ_SECONDS per target, KELMAR_SKIP_FUZZ=1 skips).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# Each stage says how long it took, so a slow one shows in CI's log.
begun=$(date +%s)
stage=$begun
took() {
  local now
  now=$(date +%s)
  echo "== $1 took $((now - stage)) s ($((now - begun)) s so far)"
  stage=$now
}
"$here/scripts/setup.sh" "$here/build" -DKELMAR_BUILD_BENCH=ON
took "Installing and building"

# A virtual display for the window and GL tests, with Mesa's software renderer.
export LIBGL_ALWAYS_SOFTWARE=1
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  for n in $(seq 90 120); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
    export DISPLAY=":$n"
    # Up to 30 s by the clock for the server to answer (a loaded machine starts it late).
    deadline=$((SECONDS + 30))
    until xdpyinfo >/dev/null 2>&1 || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
    break
  done
fi

status=0
# An entry of ctest is a share of a test program (tens of tests), hence the long limits.
(cd "$here/build" && ctest --output-on-failure -j "$(nproc)" --timeout 1500) || status=1
took "The test suite"

if [ "${KELMAR_SKIP_SANITIZE:-0}" != 1 ]; then
  echo "== Sanitizer build (ASan + UBSan): core, platform, format and editing tests"
  # Only the test programs that this pass runs (and the folders they link) are built.
  KELMAR_BUILD_TARGETS=kelmar_tests "$here/scripts/setup.sh" "$here/build-asan" -DKELMAR_SANITIZE=ON \
    -DKELMAR_BUILD_BENCH=OFF
  took "The sanitizer build"
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  (cd "$here/build-asan" && ctest --output-on-failure -j "$(nproc)" -L sanitize --timeout 1800) || status=1
  took "The sanitizer tests"
fi

if [ "${KELMAR_SKIP_FUZZ:-0}" != 1 ]; then
  echo "== Fuzzing the readers (libFuzzer, clang)"
  "$here/scripts/fuzz.sh" "$here/build-fuzz" || status=1
  took "Fuzzing"
fi
exit $status
