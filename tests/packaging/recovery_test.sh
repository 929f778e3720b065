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

# quolex.log holds the bytes of the printf format $2, with the log's owner
# and mode, and is alone in the directory.
expect_log() {
  local dir=$1 expected
  expected=$(printf "$2" | od -c)
  [ "$(od -c <"$dir/quolex.log")" = "$expected" ] ||
    fail "$3: quolex.log holds $(od -c <"$dir/quolex.log")"
  [ "$(stat -c '%u:%g %a' "$dir/quolex.log")" = "$owner:$group 640" ] ||
    fail "$3: quolex.log is $(stat -c '%u:%g %a' "$dir/quolex.log")"
  local left
  left=$(cd "$dir" && ls -A)
  [ "$left" = quolex.log ] || fail "$3: left beside the log: $left"
}

for recipe in keep back "no exchange"; do
  [ -n "$(steps "$recipe" /x)" ] || fail "no steps for '$recipe' in the README"
done

# After a kill past the exchange: the trim with a line written since, the
# old log with a line its writer added after the kill, a copy of the trim,
# part of it, and a stray line that is in neither.
dir=$work/keep && mkdir "$dir"
make "$dir/quolex.log" $'kept 1\r\nkept 2\r\nsince\r\n'
make "$dir/quolex.bak" $'old 1\r\nkept 1\r\nkept 2\r\nafter the kill\r\n'
make "$dir/.quolex.log.new" $'kept 1\r\nkept 2\r\n'
make "$dir/.quolex.log.new1" $'kept 2\r\n'
(bash -e <<<"$(steps keep "$dir")") >/dev/null
expect_log "$dir" 'kept 1\r\nkept 2\r\nsince\r\nafter the kill\r\n' "keep"
dir=$work/keep-stray && mkdir "$dir"
make "$dir/quolex.log" $'kept 1\r\n'
make "$dir/.quolex.log.new" $'stray\r\n'
(bash -e <<<"$(steps keep "$dir")") >/dev/null
expect_log "$dir" 'stray\r\nkept 1\r\n' "keep, a stray line"

dir=$work/back && mkdir "$dir"
make "$dir/quolex.log" $'kept 1\r\nsince\r\n'
make "$dir/quolex.bak" $'old 1\r\nkept 1\r\n'
make "$dir/.quolex.log.new" $'kept 1\r\n'
(bash -e <<<"$(steps back "$dir")") >/dev/null
expect_log "$dir" 'old 1\r\nkept 1\r\nsince\r\n' "back"

dir=$work/no-exchange && mkdir "$dir"
make "$dir/quolex.bak" $'old 1\r\nkept 1\r\n'
make "$dir/.quolex.log.new" $'kept 1\r\n'
(bash -e <<<"$(steps "no exchange" "$dir")") >/dev/null
expect_log "$dir" 'old 1\r\nkept 1\r\n' "no exchange"
# And with lines the mail program wrote since into a new quolex.log.
dir=$work/no-exchange-since && mkdir "$dir"
make "$dir/quolex.bak" $'old 1\r\nkept 1\r\n'
make "$dir/.quolex.log.new" $'kept 1\r\n'
printf 'since\r\n' >"$dir/quolex.log"
(bash -e <<<"$(steps "no exchange" "$dir")") >/dev/null
expect_log "$dir" 'old 1\r\nkept 1\r\nsince\r\n' "no exchange, lines since"
echo "the README's recovery steps keep the log and every line left beside it"
