# Shared by the packaging tests: failing with a reason, skipping when a tool
# is missing, and the usage text that every installed copy must print.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Skips the test (exit 77) unless every named command is on PATH.
need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed" >&2; exit 77; }
  done
}

# Runs the praven at $1 without arguments in an empty directory and checks
# that it prints the usage text, byte for byte, and exits 0.
expect_usage_text() {
  local binary=$1 dir output status=0
  dir=$(mktemp -d)
  output=$(cd "$dir" && "$binary" | od -An -c) || status=$?
  rmdir "$dir"
  [ "$status" = 0 ] || fail "$binary without arguments exited $status"
  local expected
  expected=$(printf 'YOU MUST SPECIFY THE # OF DAYS, TO KEEP\r\nFROM THE LOG, ON THE COMMAND LINE!\r\n' |
    od -An -c)
  [ "$output" = "$expected" ] || fail "$binary printed, as bytes:
$output"
}

# Builds the Debian package of the build tree at $2 with the cpack at $1 into
# the directory $3 (a directory of its own, so that parallel runs and the
# build tree do not share CPack's staging files) and prints its path.
build_deb() {
  local cpack=$1 build=$2 out=$3
  (cd "$build" && "$cpack" -G DEB -B "$out") >"$out.log" 2>&1 || fail "cpack failed: $(cat "$out.log")"
  local packages=("$out"/*.deb)
  [ "${#packages[@]}" = 1 ] && [ -f "${packages[0]}" ] || fail "expected one .deb, found: ${packages[*]}"
  echo "${packages[0]}"
}

# Skips the test unless the build at hand is the one that ships: $1 is
# PRAVEN_HARDEN and whether the build's flags optimise, as ON:optimised. The
# sanitizer and fuzz builds are not hardened, and a build whose flags do not
# optimise (Debug, or any at -O0) has no fortified calls; neither package is
# meant for anyone.
need_shipping_build() {
  local hardened=${1%%:*} optimised=${1#*:}
  [ "$hardened" = ON ] || { echo "SKIP: not a hardened build (PRAVEN_HARDEN is off)" >&2; exit 77; }
  [ "$optimised" = optimised ] ||
    { echo "SKIP: the build's flags do not optimise, as the shipped program's do" >&2; exit 77; }
}

# Runs "$@" in a subshell, and again as long as the local date changed
# before it ended, so that the logs it writes for one day and the runs it
# makes agree on the day; returns the status of the one made on one day.
on_one_day() {
  local day status
  while :; do
    day=$(date +%F)
    status=0
    ("$@") || status=$?
    [ "$(date +%F)" = "$day" ] && return "$status"
  done
}
