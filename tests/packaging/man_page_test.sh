#!/usr/bin/env bash
# The manual page renders without a warning, has the usual sections in the
# usual order, and quotes the program truthfully: every text that the built
# program prints in these runs, and every exit status it gives with its
# message, stands in the page as the program writes it.
#   man_page_test.sh MAN_PAGE PRAVEN
set -euo pipefail
source "$(dirname "$0")/expect.sh"
page=$1 praven=$2
need man
export LC_ALL=C.UTF-8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

man --warnings -l "$page" >/dev/null 2>"$work/warnings" || fail "man could not render $page"
[ ! -s "$work/warnings" ] || fail "man warns about $page:
$(cat "$work/warnings")"

# Wide enough that no quoted line is broken or hyphenated.
MANWIDTH=200 man -P cat -l "$page" >"$work/page" 2>/dev/null
headings=$(grep -E '^[A-Z][A-Z ]+$' "$work/page" | tr '\n' '|')
[ "$headings" = "NAME|SYNOPSIS|DESCRIPTION|EXIT STATUS|ENVIRONMENT|FILES|NOTES|EXAMPLES|SEE ALSO|" ] ||
  fail "sections out of place: $headings"

# Leading blanks dropped, so that a text matches wherever the page indents it.
sed -E 's/^ +//' "$work/page" >"$work/lines"

# The lines that praven prints for `arguments` in a directory set up by
# `setup`, carriage returns removed.
run_in() {
  local setup=$1
  shift
  rm -rf "$work/run" && mkdir "$work/run"
  (cd "$work/run" && eval "$setup" && "$praven" "$@" >../out; echo $? >../status) || true
  tr -d '\r' <"$work/out"
}

# Every line of the output given must stand in the page.
expect_quoted() {
  local output=$1 line
  [ -n "$output" ] || fail "praven printed nothing"
  while IFS= read -r line; do
    [ -z "$line" ] || grep -qxF -- "$line" "$work/lines" || fail "the page does not show: $line"
  done <<<"$output"
}

expect_quoted "$(run_in :)"
expect_quoted "$(run_in "printf 'Started 01/01/01 a run\r\n' >quolex.log" 30)"

# Each failure's exit status, with the message the report gives, must be an
# entry of EXIT STATUS.
failures=(
  ":|30"
  "touch quolex.log && echo older >quolex.bak|30"
  "printf 'a line\r\nStarted \r\n' >quolex.log|30"
  ":|1e400"
  ":|40000%"
)
for failure in "${failures[@]}"; do
  setup=${failure%%|*} argument=${failure#*|}
  message=$(run_in "$setup" "$argument" | sed -n 's/ in module .*//p')
  status=$(cat "$work/status")
  [ -n "$message" ] && [ "$status" != 0 ] || fail "praven $argument after '$setup' did not fail"
  sed -n '/^EXIT STATUS$/,/^FILES$/p' "$work/lines" |
    awk -v n="$status" -v m="$message" '
      $1 == n { rest = substr($0, length(n) + 1); sub(/^ +/, "", rest)
                if (index(rest, m) == 1 && (length(rest) == length(m) ||
                    substr(rest, length(m) + 1, 1) ~ /[:.]/)) found = 1 }
      END { exit !found }' ||
    fail "EXIT STATUS has no entry '$status $message'"
done
echo "the page renders cleanly and matches the program"
