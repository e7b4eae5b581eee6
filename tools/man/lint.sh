#!/usr/bin/env bash
# Fails when a manual page does not render cleanly: whatever man -l (with
# groff's warnings) or groff -ww says about a page is an error.
#
# usage: lint.sh PAGE...
set -euo pipefail
status=0
for page in "$@"; do
  said=$( { LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >/dev/null; } 2>&1
          { zcat -f "$page" | groff -man -t -k -Tutf8 -ww -z; } 2>&1 )
  if [ -n "$said" ]; then
    echo "$page:"$'\n'"$said" >&2
    status=1
  fi
done
exit "$status"
