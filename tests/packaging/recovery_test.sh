#!/usr/bin/env bash
# The README's recovery steps, run as they are written, on the files that a
# killed run can leave: each keeps the log's owner, group and mode, and
# leaves quolex.log alone in the directory.
#   recovery_test.sh README
set -euo pipefail
source "$(dirname "$0")/expect.sh"
readme=$1
export LC_ALL=C

# The indented lines after the marker `<!-- recovery: NAME -->`, with the
# example directory replaced by `dir`.
steps() {
  awk -v name="$1" '
    $0 == "<!-- recovery: " name " -->" { on = 1; next }
    on && /^    / { sub(/^    /, ""); print; next }
    on { exit }' "$readme" | sed "s|/srv/quolex|$2|g"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
owner=$(id -u) group=$(id -g)
if [ "$(id -u)" = 0 ]; then owner=1234 group=5678; fi

# A file with the given bytes, owner and mode 0640.
make() {
  printf '%s' "$2" >"$1"
  chown "$owner:$group" "$1"
  chmod 0640 "$1"
}

expect_log() {
  local dir=$1 bytes=$2
  [ "$(cat "$dir/quolex.log")" = "$bytes" ] || fail "$3: quolex.log holds $(cat "$dir/quolex.log")"
  [ "$(stat -c '%u:%g %a' "$dir/quolex.log")" = "$owner:$group 640" ] ||
    fail "$3: quolex.log is $(stat -c '%u:%g %a' "$dir/quolex.log")"
  local left
  left=$(cd "$dir" && ls -A)
  [ "$left" = quolex.log ] || fail "$3: left beside the log: $left"
}

for recipe in keep back "no exchange"; do
  [ -n "$(steps "$recipe" /x)" ] || fail "no steps for '$recipe' in the README"
done

dir=$work/keep && mkdir "$dir"
make "$dir/quolex.log" "trim"
make "$dir/quolex.bak" "old log"
make "$dir/.quolex.log.new" "half a tr"
(bash -e <<<"$(steps keep "$dir")") >/dev/null
expect_log "$dir" "trim" "keep"

dir=$work/back && mkdir "$dir"
make "$dir/quolex.log" "trim"
make "$dir/quolex.bak" "old log"
(bash -e <<<"$(steps back "$dir")") >/dev/null
expect_log "$dir" "old log" "back"

dir=$work/no-exchange && mkdir "$dir"
make "$dir/quolex.bak" "old log"
make "$dir/.quolex.log.new" "trim"
(bash -e <<<"$(steps "no exchange" "$dir")") >/dev/null
expect_log "$dir" "old log" "no exchange"
# And with lines the mail program wrote since into a new quolex.log.
dir=$work/no-exchange-since && mkdir "$dir"
make "$dir/quolex.bak" "old log"
make "$dir/.quolex.log.new" "trim"
printf ' and since' >"$dir/quolex.log"
(bash -e <<<"$(steps "no exchange" "$dir")") >/dev/null
expect_log "$dir" "old log and since" "no exchange, lines since"
echo "the README's recovery steps keep the log"
