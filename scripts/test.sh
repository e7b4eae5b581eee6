#!/usr/bin/env bash
# Checks the layers and the formatting, builds everything with warnings as
# errors and runs every test: the unit and scenario tests (the scenarios in
# both forms, the built-in utility and ROMSMITH.EXE under vpc --x86),
# clang-tidy, the freestanding 16-bit build check with its size report,
# ROMSMITH.EXE under DOSBox (a smoke test, and a whole update with a plug-in
# API built here, compared with vpc's archives), the same tests again (but the scenarios' x86
# half) under AddressSanitizer and UndefinedBehaviorSanitizer, and every fuzz
# target over its seed corpus, and the Debian package installed into a
# scratch root (scripts/package-test.sh).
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

echo "== layers"
"$root/scripts/check-layers.py"

echo "== formatting"
find "$root"/{src,vpc,tools,tests,fuzz,bench,dos} \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format-14 --dry-run -Werror

echo "== build and test"
build "$root/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$root/build/test" -j "$jobs" --output-on-failure

echo "== clang-tidy"  # the project's sources in the compile database, not the tests
if ! run-clang-tidy-14 -p "$root/build/test" -quiet -j "$jobs" "^$root/(src|vpc|tools)/" \
  >"$root/build/clang-tidy.log" 2>&1; then
  grep -v -e '^clang-tidy-14 ' -e 'warnings generated' "$root/build/clang-tidy.log"
  exit 1
fi

echo "== freestanding 16-bit build"
"$root/tools/freestanding/check.sh" "$root/build/test/generated" "$root/build/freestanding"

echo "== ROMSMITH.EXE under DOSBox"
"$root/tools/dosbox/smoke.sh" "$root/build/freestanding/ROMSMITH.EXE" "$root/build/test/vpc" \
  "$root/build/dosbox"
"$root/tools/dosbox/update.sh" "$root/build/freestanding/ROMSMITH.EXE" "$root/build/test/vpc" \
  "$root/build/test/omftool" "$root/build/dosbox-update"

echo "== sanitizers"
build "$root/build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DROMSMITH_SANITIZE=ON -DROMSMITH_BENCH=OFF
# The scenarios' x86 half is left out here: it costs six times the rest of
# this step, and its vpc code runs under the sanitizers in the unit tests.
ctest --test-dir "$root/build/sanitize" -j "$jobs" --output-on-failure -LE x86

echo "== fuzz corpus replay"
JOBS=$jobs "$root/scripts/fuzz.sh" replay

echo "== Debian package"
JOBS=$jobs "$root/scripts/package-test.sh"
