#!/usr/bin/env bash
# Installs what is missing, builds KELMAR and starts it (optionally on a file).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" "$here/build" -DKELMAR_BUILD_BENCH=OFF
exec "$here/build/kelmar" "$@"
