#!/usr/bin/env bash
# Builds the utility and the virtual PC and runs the main job on the
# embedded default board.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/demo" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DROMSMITH_BENCH=OFF >/dev/null
cmake --build "$root/build/demo" -j "$(nproc)" --target vpc
work="$root/build/demo/run"
rm -rf "$work" && mkdir -p "$work" && cd "$work"
"$root/build/demo/vpc" ROMSMITH.EXE || status=$?
echo "vpc exit status: ${status:-0}"
