#!/usr/bin/env bash
# Checks the bash completion of omftool and vpc (this folder's, or the
# installed ones in COMPLETION_DIR) against the programs in BIN_DIR: each line
# typed below must offer the words named after it.
#
# usage: check.sh BIN_DIR [COMPLETION_DIR]
set -uo pipefail
here=$(cd "${2:-$(dirname "$0")}" && pwd)
export PATH="$(cd "$1" && pwd):$PATH"
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
source "$here/omftool"
source "$here/vpc"
cd "$(mktemp -d)" || exit 1

failed=0
# offers "WORD... [current]" "EXPECTED..."
offers() {
  local -a COMP_WORDS
  read -ra COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  local COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$1 COMP_POINT=${#1}
  COMPREPLY=()
  "_${COMP_WORDS[0]}"
  local want
  for want in $2; do
    if ! printf '%s\n' "${COMPREPLY[@]}" | grep -qxF -- "$want"; then
      echo "completion of [$1] does not offer $want: ${COMPREPLY[*]}" >&2
      failed=1
    fi
  done
}

offers "omftool " "info build seal verify microcode --version"
offers "omftool bu" "build"
offers "omftool build " "bios cmos nvram plugin"
offers "omftool build bios --re" "--release --restart --restart-control"
offers "omftool microcode intel-update --sig" "--signature"
offers "omftool info BIOS.OMF --js" "--json"
offers "vpc --bo" "--board"
offers "vpc --" "--board --screen --realtime --x86 --version --help"
offers "vpc --charset " "auto utf8 cp437"
offers "vpc --board board " "ROMSMITH.EXE"
exit "$failed"
