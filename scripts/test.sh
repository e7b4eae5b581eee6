#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: the unit and
# scenario tests, the freestanding 16-bit build check, and the same tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
"$root/scripts/install-deps.sh"

build() {  # build DIR [cmake options...]
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -DROMSMITH_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== build and test"
build "$root/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$root/build/test" -j "$jobs" --output-on-failure

echo "== freestanding 16-bit build"
"$root/tools/freestanding/check.sh" "$root/build/test/generated" "$root/build/freestanding"

echo "== sanitizers"
build "$root/build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DROMSMITH_SANITIZE=ON -DROMSMITH_BENCH=OFF
ctest --test-dir "$root/build/sanitize" -j "$jobs" --output-on-failure
