#!/usr/bin/env bash
# The fuzz targets of fuzz/, built with clang as libFuzzer programs under
# AddressSanitizer and UndefinedBehaviorSanitizer in build/fuzz.
#
#   scripts/fuzz.sh replay
#       Runs every target once over each seed of its checked-in corpus
#       fuzz/corpus/<target>/ (scripts/test.sh does this).
#   scripts/fuzz.sh run TARGET [SECONDS] [libFuzzer options...]
#       Fuzzes one target for SECONDS (default 600), starting from its seeds.
#       New inputs collect in build/fuzz-corpus/TARGET, findings (crash-*,
#       timeout-*, ...) in build/fuzz-findings/TARGET/. Replay a finding with
#       build/fuzz/fuzz/TARGET FILE; once its fault is fixed, add it to
#       fuzz/corpus/TARGET/ so that CI replays it. The readers of update
#       files take inputs up to a whole update of a 1 MB flash. Useful
#       options: -max_len=65536 (longer inputs), -fork=4 (four processes).
#   scripts/fuzz.sh seeds
#       Rewrites the corpora that fuzz/make_seeds.cpp builds; the folders of
#       targets whose seeds are checked-in files of their own stay as they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
jobs=${JOBS:-$(nproc)}

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
}

configure_and_build() {
  cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DROMSMITH_FUZZ=ON -DROMSMITH_SANITIZE=ON -DROMSMITH_WERROR=ON -DBUILD_TESTING=OFF \
    -DROMSMITH_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$jobs"
}

# The targets that read whole update files: inputs up to a 1 MB image with
# its header, trailer and some to spare.
update_file_targets=" update_loader_fuzz decrypt_reader_fuzz packed_reader_fuzz verify_agreement_fuzz "
update_file_max_len=$((1024 * 1024 + 1024))

targets() {
  for source in "$root"/fuzz/*_fuzz.cpp; do basename "$source" .cpp; done
}

replay() {
  local log="$build/replay.log"
  for name in $(targets); do
    local seeds=("$root/fuzz/corpus/$name"/*)
    if [ ! -f "${seeds[0]}" ]; then
      echo "$name: no seeds in fuzz/corpus/$name/" >&2
      return 1
    fi
    if ! "$build/fuzz/$name" -timeout=10 "${seeds[@]}" >"$log" 2>&1; then
      cat "$log" >&2
      echo "$name: FAILED" >&2
      return 1
    fi
    echo "$name: ${#seeds[@]} seeds"
  done
}

run() {
  local name=${1:-}
  [ -n "$name" ] && [ -f "$root/fuzz/$name.cpp" ] || usage
  local seconds=${2:-600}
  shift $(($# < 2 ? $# : 2))
  local work="$root/build/fuzz-corpus/$name" findings="$root/build/fuzz-findings/$name"
  mkdir -p "$work" "$findings"
  local defaults=()
  [[ $update_file_targets == *" $name "* ]] && defaults+=(-max_len="$update_file_max_len")
  # Options given on the command line come later and win.
  "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -artifact_prefix="$findings/" \
    "${defaults[@]}" "$@" "$work" "$root/fuzz/corpus/$name"
}

command=${1:-}
case "$command" in
  replay | run | seeds) shift ;;
  *) usage ;;
esac
configure_and_build >/dev/null
case "$command" in
  replay) replay ;;
  run) run "$@" ;;
  seeds)
    fresh=$(mktemp -d)
    trap 'rm -rf "$fresh"' EXIT
    "$build/fuzz/fuzz_seeds" "$fresh"
    for made in "$fresh"/*/; do
      name=$(basename "$made")
      rm -rf "$root/fuzz/corpus/$name"
      mv "$made" "$root/fuzz/corpus/$name"
    done
    ;;
esac
