#!/usr/bin/env bash
# Runs a window test program on a virtual X server of its own (Mesa's software renderer),
# so that several such programs can read their pixels back side by side without one
# window covering another. Xvfb picks a free display number itself (-displayfd), so two
# of these started at the same moment never race for one.
# -noreset: the server keeps running as it is when its last client goes (a test that
# probes it and closes its probe would otherwise meet a server resetting, which refuses
# connections for a moment).
# Usage: with_display.sh program [arguments...]
set -u
fdfile=$(mktemp "${TMPDIR:-/tmp}/kelmar-display.XXXXXX")
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fdfile" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -f "$fdfile"' EXIT
display=
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ]; do
  display=$(head -n1 "$fdfile" 2>/dev/null)
  [ -n "$display" ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "with_display.sh: Xvfb did not start" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$display" ]; then
  echo "with_display.sh: Xvfb gave no display number within 30 s" >&2
  exit 1
fi
export DISPLAY=":$display" LIBGL_ALWAYS_SOFTWARE=1
# The program runs in the background so that a stop (ctest's time limit) reaches it and the
# X server is still taken down.
"$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null; exit 143' TERM INT
wait "$child"
