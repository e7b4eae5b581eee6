#!/usr/bin/env bash
# Writes the manual pages from the programs' own texts, so that they say
# what the programs do: vpc(1) and omftool(1) from their --help (help2man,
# with omftool's verbs and kinds from their own --help), romsmith(8) from the
# utility's /? text and the operator guide (lowdown). Each page is left
# plain and gzipped in OUT_DIR.
#
# usage: pages.sh VPC OMFTOOL VERSION OUT_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
vpc=$1 omftool=$2 version=$3 out=$4
mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# help2man and the page below carry the same date; SOURCE_DATE_EPOCH (as
# Debian builds set it) makes both repeatable.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(date +%s)}
month=$(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" '+%B %Y')

help2man --no-info --section=1 --version-string="$version" \
  --name="a virtual PC that runs the BIOS flash utility" \
  --include="$root/docs/man/vpc.h2m" --output="$out/vpc.1" "$vpc"

"$root/tools/man/omftool_verbs.py" "$omftool" "$scratch/verbs.h2m"
help2man --no-info --section=1 --version-string="$version" \
  --name="build and inspect the update files of the BIOS flash utility" \
  --include="$root/docs/man/omftool.h2m" --include="$scratch/verbs.h2m" \
  --output="$out/omftool.1" "$omftool"

# The utility's usage text as an operator gets it (on a scratch board: a run
# creates one), below its banner.
(cd "$scratch" && "$vpc" --board board ROMSMITH.EXE '/?' >usage.txt || true)
{
  sed '/^<!-- usage -->$/,$d' "$root/docs/man/romsmith.8.md"
  echo '```'
  sed '1,/^$/d' "$scratch/usage.txt"
  echo '```'
  sed '1,/^<!-- usage -->$/d' "$root/docs/man/romsmith.8.md"
  # The guide's own title gives way to the page's; its sections are the
  # page's sections.
  sed -e '1{/^# /d}' -e 's/^## /# /' -e 's/^### /## /' "$root/docs/operator.md"
  echo
  echo '# SEE ALSO'
  echo
  echo '**vpc**(1), **omftool**(1)'
} >"$scratch/romsmith.md"
# "'\" t" tells man to run tbl over the page's tables.
{
  echo "'\\\" t"
  lowdown -s -Tman -M title=ROMSMITH -M section=8 -M "date=$month" \
    -M "source=romsmith $version" "$scratch/romsmith.md"
} >"$out/romsmith.8"

for page in vpc.1 omftool.1 romsmith.8; do
  gzip -9nc "$out/$page" >"$out/$page.gz"
done
