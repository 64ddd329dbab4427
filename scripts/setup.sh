#!/usr/bin/env bash
# Installs the Debian packages that are missing, then configures and builds KELMAR.
# Usage: scripts/setup.sh [build-dir] [extra cmake arguments...]
# KELMAR_BUILD_TARGETS (space-separated) builds only those targets instead of everything.
# KELMAR_BENCH_PEERS=1 also installs the benchmarks' peers (scripts/packages-bench.txt).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
shift || true

lists=("$here/scripts/packages.txt")
[ "${KELMAR_BENCH_PEERS:-0}" = 1 ] && lists+=("$here/scripts/packages-bench.txt")
mapfile -t wanted < <(cat "${lists[@]}" | grep -vE '^\s*(#|$)')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  # The manual pages' index is not rebuilt on every install (a build machine reads none),
  # and dpkg does not sync each of the many thousand files it unpacks.
  echo 'man-db man-db/auto-update boolean false' | $SUDO debconf-set-selections 2>/dev/null || true
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    -o Dpkg::Options::=--force-unsafe-io "${missing[@]}" >/dev/null
fi

# The compiler cache lives outside the checkout so clean clones rebuild fast.
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/kelmar-ccache}
export CCACHE_BASEDIR=$here
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
# Depend mode: on a miss the compiler's own dependency file names the headers, so ccache
# does not run the preprocessor over the file first (a seventh of a cold build's time).
export CCACHE_DEPEND=1
mkdir -p "$CCACHE_DIR"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
jobs=${KELMAR_JOBS:-$(nproc)}
# PCL and VTK translation units need much memory: KELMAR_JOBS sets fewer jobs where several
# builds share the machine.
targets=()
[ -n "${KELMAR_BUILD_TARGETS:-}" ] && read -r -a targets <<<"--target $KELMAR_BUILD_TARGETS"
cmake --build "$build" -j "$jobs" "${targets[@]}"
