#!/usr/bin/env bash
# manpage_test.sh MANDIR PROGRAM...: every program has its page, gzipped with no name or
# time stamp in the gzip header, its NAME line from packaging/man, and man renders it
# without a warning from the formatter.
set -uo pipefail
dir=$1
shift
failures=0
for program in "$@"; do
  page=$dir/$program.1.gz
  if [ ! -f "$page" ]; then
    echo "FAIL: no manual page $page"
    failures=$((failures + 1))
    continue
  fi
  # Bytes 3 to 7 of a gzip header: flags (bit 3: a file name follows) and the time.
  header=$(od -An -tx1 -j3 -N5 "$page" | tr -d ' \n')
  [ "$header" = 0000000000 ] || { echo "FAIL: $page has a name or time in its gzip header ($header)"; failures=$((failures + 1)); }
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "FAIL: $program(1): $warnings"; failures=$((failures + 1)); }
  text=$(LC_ALL=C MANWIDTH=200 man -l "$page" 2>/dev/null)
  name=$(printf '%s\n' "$text" | sed -n '/^NAME/{n;p;q}' | sed 's/^ *//')
  case $name in
    "$program - "?*) ;;
    *) echo "FAIL: $program(1) has the NAME line '$name'"; failures=$((failures + 1)) ;;
  esac
  for section in SYNOPSIS DESCRIPTION "SEE ALSO"; do
    printf '%s\n' "$text" | grep -qx "$section" || { echo "FAIL: $program(1) has no $section"; failures=$((failures + 1)); }
  done
done
if [ $failures -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "manual pages: $# programs"
