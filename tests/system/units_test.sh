#!/usr/bin/env bash
# praven@.service and praven@.timer as an administrator meets them: the
# package installed in a systemd booted for the purpose (see boot.sh), the
# units driven with systemctl, and each outcome read from the files, the
# units' properties and the journal.
#   units_test.sh CPACK BUILD_DIR SHIPPING MAKE_LOG HOLD_READS LOG_WRITER [CASE...]
# Runs the named cases, or all but live_writer; prints PASS, FAIL or SKIP
# for each and fails if one failed. Skips (77) where no system can be booted
# or every case asked for is skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../packaging/expect.sh"
source "$here/boot.sh"
cpack=$1 build=$2 shipping=$3 make_log=$4 hold_reads=$5 log_writer=$6
shift 6
all_cases=(trim home_drop_in timer failing_runs stop default_days bad_days live_writer package
  reopening_writer stopped_writer)
cases=("$@")
((${#cases[@]})) || cases=("${all_cases[@]}")
unset TZ
export LC_ALL=C.UTF-8

# The reason a case cannot run here, or nothing.
# No case needs more than booting does today.
skip_reason() {
  case $1 in
  esac
}
runnable=0
for name in "${cases[@]}"; do
  [ -n "$(skip_reason "$name")" ] || runnable=$((runnable + 1))
done
if ((runnable == 0)); then
  for name in "${cases[@]}"; do echo "SKIP: $name: $(skip_reason "$name")" >&2; done
  exit 77
fi
need_shipping_build "$shipping"
need_boot
need dpkg-deb sha256sum

work=$(mktemp -d)
# Booting must leave this machine as it was: an old file in /tmp (which a
# boot's clean-up would remove) and the journal's directory are compared
# after the system is gone.
canary=$(mktemp /tmp/praven-canary.XXXXXX)
touch -d '40 days ago' "$canary"
journal_listing() { find /var/log/journal -printf '%p %s %T@\n' 2>/dev/null | sort; }
journal_listing >"$work/journal.before"
trap 'stop_system; rm -rf "$work" "$canary"' EXIT
trap 'exit 1' INT TERM HUP

deb=$(build_deb "$cpack" "$build" "$work/out")
# A package of another architecture (a 32-bit build on a 64-bit machine)
# is not for this system: the service allows the native system calls alone.
if command -v dpkg >/dev/null && [ "$(dpkg-deb -f "$deb" Architecture)" != "$(dpkg --print-architecture)" ]; then
  echo "SKIP: the package is for $(dpkg-deb -f "$deb" Architecture), this system is $(dpkg --print-architecture)" >&2
  exit 77
fi
started=$SECONDS
boot_system "$work" praven-units
# The logs live on file systems of their own, as where /srv and /home are
# mounted, rather than on the overlay that holds the system's root.
inside mount -t tmpfs -o mode=0755 praven-srv /srv
inside mount -t tmpfs -o mode=0755 praven-home /home
inside sh -c 'cat >/root/praven.deb' <"$deb"
inside dpkg -i /root/praven.deb >"$work/dpkg.log" 2>&1 || fail "dpkg -i failed: $(cat "$work/dpkg.log")"
inside cat /etc/default/praven >"$work/default.shipped"
inside sh -c 'cat >/usr/local/bin/hold_reads && chmod 0755 /usr/local/bin/hold_reads' <"$hold_reads"
inside sh -c 'cat >/usr/local/bin/log_writer && chmod 0755 /usr/local/bin/log_writer' <"$log_writer"
echo "booted and installed $(basename "$deb") in $((SECONDS - started)) s"

# --- Helpers, all acting inside the booted system ---------------------------

# The date DAYS days ago as a log writes it, mm/dd/yy.
date_ago() { date -d "$1 days ago" +%m/%d/%y; }

# A log with one run started on each of the given days ago, in that order,
# each a "Started" line and one line of activity, CR LF line ends.
log_of_runs() {
  local ago
  for ago in "$@"; do
    printf 'Started %s 04:30:00 run of %s days ago\r\n 04:31:00 Delivered 2 messages\r\n' \
      "$(date_ago "$ago")" "$ago"
  done
}

# A directory with its owner and mode.
make_dir() {
  inside sh -c 'rm -rf "$1" && mkdir -p "$1" && chown "$2" "$1" && chmod "$3" "$1"' make_dir "$@"
}

# Standard input into the file PATH with OWNER and MODE.
put() {
  inside sh -c 'cat >"$1" && chown "$2" "$1" && chmod "$3" "$1"' put "$@"
}

instance_of() { inside systemd-escape --path "$1"; }
prop() { inside systemctl show -p "$2" --value "$1"; }

# Fails unless the unit's properties are as given (NAME=VALUE ...).
expect_props() {
  local unit=$1 pair
  shift
  for pair in "$@"; do
    local value
    value=$(prop "$unit" "${pair%%=*}")
    [ "$value" = "${pair#*=}" ] || fail "$unit: ${pair%%=*} is '$value', not '${pair#*=}'"
  done
}

# Fails unless the file inside is, byte for byte, the host file EXPECTED.
expect_file() {
  inside cat "$1" >"$work/actual" 2>/dev/null || fail "$1 is missing"
  cmp -s "$work/actual" "$2" || fail "$1 is not as expected; it holds:
$(od -c "$work/actual" | head -20)"
}

expect_owner_mode() {
  local actual
  actual=$(inside stat -c '%U:%G %a' "$1")
  [ "$actual" = "$2" ] || fail "$1 is $actual, not $2"
}

expect_absent() {
  ! inside test -e "$1" -o -L "$1" || fail "$1 is there: $(inside ls -la "$1")"
}

# The time now in the journal's terms, microseconds since 1970.
journal_now() { date +%s%6N; }

# The first entry that systemd made about UNIT at SINCE (journal_now) or
# later in which every PATTERN (an extended regular expression) matches a
# whole field, in journalctl's export form.
unit_entry() {
  local unit=$1 since=$2
  shift 2
  inside journalctl -q -o export "UNIT=$unit" | tr -d '\0' |
    awk -v since="$since" -v patterns="$*" '
      BEGIN { RS = ""; FS = "\n"; wanted = split(patterns, pattern, " ") }
      {
        found = 0
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^__REALTIME_TIMESTAMP=/ && substr($i, 22) + 0 < since + 0) next
          for (j = 1; j <= wanted; j++) if ($i ~ ("^" pattern[j] "$")) found++
        }
        if (found >= wanted) { print; exit }
      }'
}

# Whether systemd has recorded the end of the unit's first run at SINCE
# (journal_now) or later; if so, sets run_result (success, or the unit's
# result such as exit-code), run_status (its main process's exit status;
# systemd records it only when it is not 0) and run_id (its invocation). A
# unit that succeeded is unloaded soon after, so that its properties no
# longer tell of its run: these records stay.
run_ended() {
  local unit=$1 since=$2 entry
  local succeeded=7ad2d189f7e94e70a38c781354912448 failed=d9b373ed55a64feb8242e02dbe79a49c
  local exited=98e322203f7a4ed290d09fe03c09fe15
  inside journalctl --sync
  entry=$(unit_entry "$unit" "$since" "MESSAGE_ID=($succeeded|$failed)")
  [ -n "$entry" ] || return 1
  run_id=$(sed -n 's/^INVOCATION_ID=//p' <<<"$entry")
  if grep -qx "MESSAGE_ID=$succeeded" <<<"$entry"; then
    run_result=success
  else
    run_result=$(sed -n 's/^UNIT_RESULT=//p' <<<"$entry")
  fi
  run_status=$(unit_entry "$unit" "$since" "INVOCATION_ID=$run_id" "MESSAGE_ID=$exited" |
    sed -n 's/^EXIT_STATUS=//p')
  run_status=${run_status:-0}
}

# Waits for the end of the unit's first run at SINCE or later (run_ended).
await_end() {
  local unit=$1 since=$2 limit=${3:-30} tries=0
  until run_ended "$unit" "$since"; do
    ((++tries < limit * 10)) || fail "$unit: no end of its run in the journal after $limit s"
    sleep 0.1
  done
}

# Starts the unit as an administrator would and waits for the end of its
# run (see await_end); run_exit is systemctl's exit status.
start_unit() {
  local unit=$1 since
  since=$(journal_now)
  run_exit=0
  inside systemctl start "$unit" 2>"$work/start.err" || run_exit=$?
  await_end "$unit" "$since"
}

# Fails unless the last run ended with RESULT and STATUS, and systemctl
# start (if it started the run: run_exit) told success or failure to match.
expect_run() {
  local unit=$1 result=$2 status=$3
  [ "$run_result" = "$result" ] && [ "$run_status" = "$status" ] ||
    fail "$unit ended with result $run_result, status $run_status, not $result, $status; its output:
$(run_output)"
  if [ -z "$run_exit" ]; then
    :
  elif [ "$result" = success ]; then
    [ "$run_exit" = 0 ] || fail "systemctl start $unit failed: $(cat "$work/start.err")"
  else
    [ "$run_exit" != 0 ] || fail "systemctl start $unit succeeded"
  fi
}

# The output of the last run (run_id), as the journal holds it, CRs dropped.
journal_of() {
  inside journalctl --sync
  inside journalctl -a -o cat --no-pager SYSLOG_IDENTIFIER=praven "_SYSTEMD_INVOCATION_ID=$run_id" | tr -d '\r'
}

# The output of the last run, once the journal has some (or after 30 s: a
# busy machine's journal may take that long).
run_output() {
  local until=$((SECONDS + 30))
  while journal_of >"$work/output" && [ ! -s "$work/output" ] && ((SECONDS < until)); do sleep 0.1; done
  cat "$work/output"
}

# Fails unless each PATTERN (an extended regular expression) matches a whole
# line of the last run's output in the journal. The journal takes the
# output as it comes; this waits for it.
expect_journal() {
  local pattern until=$((SECONDS + 60))
  while :; do
    journal_of >"$work/journal"
    local missing=""
    for pattern in "$@"; do grep -qxE -- "$pattern" "$work/journal" || missing=$pattern; done
    [ -n "$missing" ] || return 0
    ((SECONDS < until)) || fail "the journal lacks '$missing' after 60 s; the run's output is:
$(cat "$work/journal")"
    sleep 0.1
  done
}

# Waits until the unit's run is over (inactive or failed).
wait_until_done() {
  local unit=$1 limit=$2 tries=0 state
  while :; do
    state=$(prop "$unit" ActiveState)
    [ "$state" = inactive ] || [ "$state" = failed ] && return 0
    ((++tries < limit * 10)) || fail "$unit is still $state after $limit s"
    sleep 0.1
  done
}

# Whether a SIGTERM waits for the process PID (inside), by its status.
sigterm_pending() {
  local mask
  for mask in $(inside sed -n 's/^\(SigPnd\|ShdPnd\):[[:space:]]*//p' "/proc/$1/status"); do
    (((0x$mask >> (15 - 1)) & 1)) && return 0
  done
  return 1
}

# Writes /etc/default/praven with PRAVEN_DAYS=VALUE, or as the package
# shipped it (shipped).
set_default_days() {
  if [ "$1" = shipped ]; then
    inside sh -c 'cat >/etc/default/praven' <"$work/default.shipped"
  else
    printf '# Set by the test\nPRAVEN_DAYS=%s\n' "$1" | inside sh -c 'cat >/etc/default/praven'
  fi
}

# --- The cases ----------------------------------------------------------------

# A log that the mail user owns, in a directory whose name systemd escapes,
# trimmed to the shipped 30 days; the new log keeps owner, group and mode.
case_trim() {
  local dir=/srv/mail-logs/quolex unit
  unit=praven@$(instance_of "$dir").service
  [ "$unit" = 'praven@srv-mail\x2dlogs-quolex.service' ] || fail "the instance of $dir is $unit"
  make_dir /srv/mail-logs root:root 0755
  make_dir "$dir" mail:mail 0750
  log_of_runs 40 31 30 29 0 | put "$dir/quolex.log" mail:adm 0640
  log_of_runs 30 29 0 >"$work/expected"
  start_unit "$unit"
  expect_run "$unit" success 0
  expect_file "$dir/quolex.log" "$work/expected"
  expect_owner_mode "$dir/quolex.log" "mail:adm 640"
  expect_absent "$dir/quolex.bak"
  expect_journal "TRIMMING LOG" "KEEPING LAST  30  DAYS\.\.\."
}

# A directory under /home, which the service sees read-only but for the
# log's directory, keeps 60 days by a drop-in written as praven(1) says.
case_home_drop_in() {
  local dir=/home/quolex unit=praven@home-quolex.service
  make_dir "$dir" mail:mail 0700
  log_of_runs 70 60 45 30 0 | put "$dir/quolex.log" mail:mail 0600
  log_of_runs 60 45 30 0 >"$work/expected"
  inside mkdir -p "/etc/systemd/system/$unit.d"
  printf '[Service]\nEnvironmentFile=\nEnvironment=PRAVEN_DAYS=60\n' |
    inside sh -c 'cat >"$1"' put "/etc/systemd/system/$unit.d/override.conf"
  inside systemctl daemon-reload
  start_unit "$unit"
  expect_run "$unit" success 0
  expect_file "$dir/quolex.log" "$work/expected"
  expect_owner_mode "$dir/quolex.log" "mail:mail 600"
  expect_absent "$dir/quolex.bak"
  expect_journal "KEEPING LAST  60  DAYS\.\.\."
}

# The days from /etc/default/praven.
case_default_days() {
  local dir=/srv/defaults unit=praven@srv-defaults.service
  make_dir "$dir" mail:mail 0750
  log_of_runs 50 45 30 0 | put "$dir/quolex.log" mail:adm 0640
  log_of_runs 45 30 0 >"$work/expected"
  set_default_days 45
  start_unit "$unit"
  set_default_days shipped
  expect_run "$unit" success 0
  expect_file "$dir/quolex.log" "$work/expected"
  expect_journal "KEEPING LAST  45  DAYS\.\.\."
}

# A day count that is no count gives the usage text and changes nothing, as
# on the command line.
case_bad_days() {
  local dir=/srv/bad-days unit value
  unit=praven@$(instance_of "$dir").service
  for value in 0 abc; do
    make_dir "$dir" mail:mail 0750
    log_of_runs 40 30 0 >"$work/original"
    put "$dir/quolex.log" mail:adm 0640 <"$work/original"
    set_default_days "$value"
    start_unit "$unit"
    set_default_days shipped
    expect_run "$unit" success 0
    expect_journal "YOU MUST SPECIFY THE # OF DAYS, TO KEEP" "FROM THE LOG, ON THE COMMAND LINE!"
    expect_file "$dir/quolex.log" "$work/original"
    expect_owner_mode "$dir/quolex.log" "mail:adm 640"
    expect_absent "$dir/quolex.bak"
  done
}

# A run that fails leaves the unit failed with the error's number as its
# status, the report in the journal and the log as it was.
case_failing_runs() {
  local row name setup status report
  local rows=(
    "backup|printf 'an older backup\\r\\n' >quolex.bak|58|File already exists"
    "read-only|chmod 0440 quolex.log|75|Path/File access error"
  )
  for row in "${rows[@]}"; do
    IFS='|' read -r name setup status report <<<"$row"
    local dir=/srv/failing-$name unit
    unit=praven@$(instance_of "$dir").service
    make_dir "$dir" mail:mail 0750
    log_of_runs 40 30 0 >"$work/original"
    put "$dir/quolex.log" mail:adm 0640 <"$work/original"
    inside sh -c "cd '$dir' && $setup"
    local mode
    mode=$(inside stat -c '%U:%G %a' "$dir/quolex.log")
    start_unit "$unit"
    expect_run "$unit" exit-code "$status"
    expect_props "$unit" ActiveState=failed Result=exit-code "ExecMainStatus=$status"
    expect_journal "$report in module PRAVEN   at address [0-9A-F]{4}:[0-9A-F]{4}"
    expect_file "$dir/quolex.log" "$work/original"
    expect_owner_mode "$dir/quolex.log" "$mode"
    inside systemctl reset-failed "$unit"
  done
  expect_file /srv/failing-backup/quolex.bak <(printf 'an older backup\r\n')
  expect_absent /srv/failing-read-only/quolex.bak
}

# systemctl stop while a long log is being copied: the pass is held at its
# ninth read (hold_reads), stopped there, and puts the log back, the very
# file it was, whole.
case_stop() {
  local dir=/srv/big unit=praven@srv-big.service
  make_dir "$dir" mail:mail 0750
  # One run before the cutoff, then runs on each of the last 31 days: a trim
  # would copy all but the first two lines.
  { log_of_runs 31 && "$make_log" --bytes 300000000 --days 31 /dev/stdout; } |
    put "$dir/quolex.log" mail:adm 0640
  local before
  before=$(inside sh -c "cd $dir && stat -c '%i %s %U:%G %a' quolex.log && sha256sum <quolex.log")
  coproc hold { inside /usr/local/bin/hold_reads "$dir/quolex.log" 8 2>&1; }
  local line
  read -r -t 30 -u "${hold[0]}" line || fail "hold_reads did not start"
  [ "$line" = ready ] || fail "hold_reads: $line"
  local since
  since=$(journal_now)
  inside systemctl start --no-block "$unit"
  local tries=0
  until read -r -t 1 -u "${hold[0]}" line; do
    ! run_ended "$unit" "$since" || fail "the service ended before the hold, with result $run_result, \
status $run_status; its output:
$(run_output)"
    ((++tries < 60)) || fail "the service did not read its log: $(prop "$unit" ActiveState)"
  done
  local pid=${line#held }
  [ "$line" != "$pid" ] || fail "hold_reads: $line"
  # Under way: the new log has the first part of the copy, and quolex.log
  # is still the whole old log. The new log has its private name, or, where
  # the file system makes files without a name, is found through the run's
  # descriptor.
  local size
  size=$(inside sh -c "if [ -e $dir/.quolex.log.new ]; then stat -c %s $dir/.quolex.log.new; \
else for fd in /proc/$pid/fd/*; do case \$(readlink \$fd) in '$dir/#'*) stat -L -c %s \$fd; break;; esac; done; fi")
  ((size > 0 && size < 300000000)) || fail "the new log holds $size bytes at the hold"
  [ "$(inside stat -c %s "$dir/quolex.log")" -gt 300000000 ] || fail "quolex.log is not whole during the copy"
  ! inside test -e "$dir/quolex.bak" || fail "a quolex.bak while the log is copied"
  inside systemctl stop --no-block "$unit"
  # The stop's SIGTERM waits at the held read; then the read goes on.
  tries=0
  until sigterm_pending "$pid"; do
    ((++tries < 300)) || fail "no SIGTERM reached the program: $(prop "$unit" ActiveState)"
    sleep 0.1
  done
  echo go >&"${hold[1]}"
  await_end "$unit" "$since" 60
  exec {hold[1]}>&-
  wait "$hold_PID" || fail "hold_reads failed"
  local after
  after=$(inside sh -c "cd $dir && stat -c '%i %s %U:%G %a' quolex.log && sha256sum <quolex.log")
  [ "$after" = "$before" ] || fail "the log is not the one it was: before
$before
after
$after"
  expect_absent "$dir/quolex.bak"
  [ "$run_result" = exit-code ] && [ "$run_status" = 143 ] ||
    fail "the stopped run ended with result $run_result, status $run_status, not exit-code, 143"
  inside systemctl reset-failed "$unit"
}

# The timer: enabled, listed with its next run at 04:30, and the service it
# starts trims the log. A drop-in moves its calendar a few seconds ahead.
case_timer() {
  local dir=/srv/timed timer=praven@srv-timed.timer unit=praven@srv-timed.service
  make_dir "$dir" mail:mail 0750
  log_of_runs 40 30 0 | put "$dir/quolex.log" mail:adm 0640
  log_of_runs 30 0 >"$work/expected"
  inside systemctl enable --now "$timer" 2>/dev/null || fail "systemctl enable --now $timer failed"
  [ "$(inside systemctl is-enabled "$timer")" = enabled ] || fail "$timer is not enabled"
  expect_props "$timer" ActiveState=active
  inside systemctl list-timers --all --no-pager "$timer" >"$work/timers"
  grep -qF "$timer" "$work/timers" || fail "list-timers does not list $timer: $(cat "$work/timers")"
  local next now
  next=$(date -d "$(prop "$timer" NextElapseUSecRealtime)" +%s) || fail "$timer has no next run"
  now=$(date +%s)
  [ "$(date -d "@$next" +%T)" = 04:30:00 ] && ((next > now && next <= now + 86400)) ||
    fail "the next run of $timer is $(date -d "@$next"), not the coming 04:30"
  grep -qF "$(date -d "@$next" '+%Y-%m-%d %H:%M:%S')" "$work/timers" ||
    fail "list-timers does not show the next run: $(cat "$work/timers")"
  # Due in a few seconds.
  local soon since
  soon=$(date -d "@$((now + 5))" '+%Y-%m-%d %H:%M:%S')
  since=$(journal_now)
  inside mkdir -p "/etc/systemd/system/$timer.d"
  printf '[Timer]\nOnCalendar=\nOnCalendar=%s\nAccuracySec=1s\n' "$soon" |
    inside sh -c 'cat >"$1"' put "/etc/systemd/system/$timer.d/soon.conf"
  inside systemctl daemon-reload
  [ -n "$(prop "$timer" NextElapseUSecRealtime)" ] || [ -n "$(prop "$timer" LastTriggerUSec)" ] ||
    fail "$soon had passed when the timer was reloaded"
  await_end "$unit" "$since" 60
  run_exit="" # started by the timer, not by systemctl start
  expect_run "$unit" success 0
  [ -n "$(prop "$timer" LastTriggerUSec)" ] || fail "$timer has no last trigger"
  expect_file "$dir/quolex.log" "$work/expected"
  expect_owner_mode "$dir/quolex.log" "mail:adm 640"
  expect_journal "KEEPING LAST  30  DAYS\.\.\."
  inside systemctl disable --now "$timer" 2>/dev/null
}

# A mail program holding the log open: the run fails with 70, the log is
# left as it was, and every line the mail program wrote is in it.
case_live_writer() {
  local dir=/srv/busy unit=praven@srv-busy.service
  make_dir "$dir" mail:mail 0750
  log_of_runs 40 30 0 >"$work/original"
  put "$dir/quolex.log" mail:adm 0640 <"$work/original"
  local size
  size=$(stat -c %s "$work/original")
  inside rm -f /run/quolex-mailer.stop
  # shellcheck disable=SC2016
  inside systemd-run --quiet --unit=quolex-mailer -p User=mail sh -c '
    exec 3>>/srv/busy/quolex.log
    n=0
    while [ ! -e /run/quolex-mailer.stop ]; do
      n=$((n + 1))
      printf " mail line %d\r\n" "$n" >&3
      sleep 0.05
    done'
  local tries=0
  until (($(inside stat -c %s "$dir/quolex.log") > size)); do
    ((++tries < 100)) || fail "the mail program wrote nothing"
    sleep 0.1
  done
  start_unit "$unit"
  inside touch /run/quolex-mailer.stop
  wait_until_done quolex-mailer.service 10
  expect_run "$unit" exit-code 70
  expect_props "$unit" ActiveState=failed ExecMainStatus=70
  inside cat "$dir/quolex.log" >"$work/actual"
  cmp -s -n "$size" "$work/actual" "$work/original" || fail "the log's first part is not as it was"
  local written
  written=$(tail -c +$((size + 1)) "$work/actual" | tr -d '\r' | sed -n 's/^ mail line //p' | tail -1)
  [ -n "$written" ] || fail "the mail program's lines are gone"
  tail -c +$((size + 1)) "$work/actual" | cmp -s - <(seq -f ' mail line %g' 1 "$written" | sed 's/$/\r/') ||
    fail "lines of the mail program are missing: $(tail -c +$((size + 1)) "$work/actual" | tr -d '\r' | head)"
  expect_absent "$dir/quolex.bak"
  inside systemctl reset-failed "$unit"
}

# The package's own life as dpkg drives it: an instance's timer enabled,
# then the package removed (the timer stopped, its link gone, systemd
# reloaded, the settings kept as a conffile), purged (the settings and every
# trace in /etc/systemd/system gone, systemd reloaded) and installed again,
# as the other cases found it.
case_package() {
  local timer=praven@srv-packaged.timer
  local link=/etc/systemd/system/timers.target.wants/$timer
  # The machine's policy may forbid the maintainer scripts to stop units
  # (a policy-rc.d that refuses everything, as in containers); the booted
  # system's copy of it goes, so that the scripts act as on a real system.
  inside rm -f /usr/sbin/policy-rc.d
  # The place in systemd's journal now, and whether systemd reloaded its
  # units since that place.
  mark() { inside journalctl -q -n 0 --show-cursor | sed -n 's/^-- cursor: //p'; }
  reloaded_since() { inside journalctl -q -o cat _PID=1 --after-cursor="$1" | grep -q '^Reloading'; }
  inside systemctl enable --now "$timer" 2>/dev/null || fail "systemctl enable --now $timer failed"
  inside test -L "$link" || fail "enabling $timer made no link $link"
  expect_props "$timer" ActiveState=active
  local since
  since=$(mark)
  [ -n "$since" ] || fail "no place in the journal to start from"
  inside dpkg -r praven >"$work/dpkg.log" 2>&1 || fail "dpkg -r failed: $(cat "$work/dpkg.log")"
  expect_absent "$link"
  expect_absent /usr/bin/praven
  reloaded_since "$since" || fail "dpkg -r did not reload systemd's units"
  # Masked while the package is removed, as deb-systemd-helper does.
  expect_props "$timer" ActiveState=inactive LoadState=masked
  inside test -f /etc/default/praven || fail "dpkg -r removed the conffile /etc/default/praven"
  since=$(mark)
  inside dpkg -P praven >"$work/dpkg.log" 2>&1 || fail "dpkg -P failed: $(cat "$work/dpkg.log")"
  reloaded_since "$since" || fail "dpkg -P did not reload systemd's units"
  expect_absent /etc/default/praven
  # No link (an instance's, the mask) and no record of deb-systemd-helper's;
  # an administrator's drop-ins are theirs and stay.
  local left
  left=$( (inside find /etc/systemd/system -name 'praven@*' -type l
    inside find /var/lib/systemd/deb-systemd-helper-enabled /var/lib/systemd/deb-systemd-helper-masked \
      -name 'praven@*') 2>/dev/null) || true
  [ -z "$left" ] || fail "the purge left: $left"
  inside dpkg -i /root/praven.deb >"$work/dpkg.log" 2>&1 || fail "dpkg -i failed: $(cat "$work/dpkg.log")"
  expect_props "$timer" LoadState=loaded ActiveState=inactive
}

# Fails unless what follows the first SIZE bytes of the log inside (DIR's
# quolex.log) is lines "TAG N" only, in runs that each count 1, 2, 3, ...
# (one run for each start of the writer), and at least one line.
expect_writer_lines() {
  local dir=$1 size=$2 tag=$3
  inside cat "$dir/quolex.log" >"$work/actual"
  tail -c +$((size + 1)) "$work/actual" | tr -d '\r' >"$work/lines"
  [ -s "$work/lines" ] || fail "the writer's lines are not in the log"
  awk -v tag="$tag" '
    $1 != tag || NF != 2 { print "not a line of the writer: " $0; bad = 1; exit }
    { if ($2 != last + 1 && $2 != 1) { print "line " $2 " after " last; bad = 1; exit } last = $2 }
    END { exit bad }' "$work/lines" >"$work/why" || fail "the writer's lines are not whole: $(cat "$work/why")"
}

# A mail program that keeps the log open and reopens it on SIGHUP, under a
# unit of its own as the mail user; the service, with the drop-in the
# README shows, asks it to reopen the log: trimmed, every line kept.
case_reopening_writer() {
  local dir=/srv/reopening unit=praven@srv-reopening.service
  make_dir "$dir" mail:mail 0750
  log_of_runs 40 30 0 >"$work/original"
  put "$dir/quolex.log" mail:adm 0640 <"$work/original"
  log_of_runs 30 0 >"$work/expected"
  inside systemd-run --quiet --unit=reopening-mailer -p User=mail \
    /usr/local/bin/log_writer hup "$dir/quolex.log" m 200
  local tries=0
  until (($(inside stat -c %s "$dir/quolex.log") > $(stat -c %s "$work/expected") + 200)); do
    ((++tries < 100)) || fail "the mail program wrote nothing"
    sleep 0.1
  done
  # Without the drop-in's powers the service cannot see the writer, nor
  # signal it: the wait runs out, the names are exchanged back, 70.
  inside mkdir -p "/etc/systemd/system/$unit.d"
  printf '%s\n' '[Service]' 'Environment=PRAVEN_REOPEN=signal:HUP' 'Environment=PRAVEN_REOPEN_WAIT=1' |
    inside sh -c 'cat >"$1"' put "/etc/systemd/system/$unit.d/reopen.conf"
  inside systemctl daemon-reload
  start_unit "$unit"
  expect_run "$unit" exit-code 70
  expect_journal "Another process has $dir/quolex\.log open for writing and did not reopen it within 1 s"
  inside systemctl reset-failed "$unit"
  local size
  size=$(inside stat -c %s "$dir/quolex.log")
  inside cat "$dir/quolex.log" | head -c "$size" | head -c "$(stat -c %s "$work/original")" |
    cmp -s - "$work/original" || fail "the refused run changed the log"
  printf '%s\n' '[Service]' 'Environment=PRAVEN_REOPEN=signal:HUP' 'ProtectProc=default' 'ProcSubset=all' \
    'CapabilityBoundingSet=CAP_CHOWN CAP_FOWNER CAP_DAC_OVERRIDE CAP_LEASE CAP_KILL CAP_SYS_PTRACE' |
    inside sh -c 'cat >"$1"' put "/etc/systemd/system/$unit.d/reopen.conf"
  inside systemctl daemon-reload
  start_unit "$unit"
  sleep 0.2
  inside systemctl stop reopening-mailer.service
  expect_run "$unit" success 0
  inside cat "$dir/quolex.log" | head -c "$(stat -c %s "$work/expected")" | cmp -s - "$work/expected" ||
    fail "the log does not begin with the trim"
  expect_writer_lines "$dir" "$(stat -c %s "$work/expected")" m
  expect_owner_mode "$dir/quolex.log" "mail:adm 640"
  expect_absent "$dir/quolex.bak"
  expect_absent "$dir/.quolex.log.new"
}

# A mail program that never reopens its log: the drop-in the README shows
# stops its unit for the run and starts it again after. Trimmed, its lines
# before and after the run kept, and it is running again.
case_stopped_writer() {
  local dir=/srv/stopped unit=praven@srv-stopped.service
  make_dir "$dir" mail:mail 0750
  log_of_runs 40 30 0 | put "$dir/quolex.log" mail:adm 0640
  log_of_runs 30 0 >"$work/expected"
  printf '%s\n' '[Service]' 'User=mail' "ExecStart=/usr/local/bin/log_writer keep $dir/quolex.log m 100" |
    inside sh -c 'cat >/etc/systemd/system/stopped-mailer.service'
  inside mkdir -p "/etc/systemd/system/$unit.d"
  printf '%s\n' '[Service]' 'ExecStartPre=+/bin/systemctl stop stopped-mailer.service' \
    'ExecStopPost=+/bin/systemctl start stopped-mailer.service' |
    inside sh -c 'cat >"$1"' put "/etc/systemd/system/$unit.d/stop-writer.conf"
  inside systemctl daemon-reload
  inside systemctl start stopped-mailer.service
  local tries=0
  until (($(inside stat -c %s "$dir/quolex.log") > $(stat -c %s "$work/expected") + 200)); do
    ((++tries < 100)) || fail "the mail program wrote nothing"
    sleep 0.1
  done
  start_unit "$unit"
  expect_run "$unit" success 0
  tries=0
  until [ "$(prop stopped-mailer.service ActiveState)" = active ]; do
    ((++tries < 100)) || fail "the mail program was not started again"
    sleep 0.1
  done
  sleep 0.5
  inside systemctl stop stopped-mailer.service
  inside cat "$dir/quolex.log" | head -c "$(stat -c %s "$work/expected")" | cmp -s - "$work/expected" ||
    fail "the log does not begin with the trim"
  expect_writer_lines "$dir" "$(stat -c %s "$work/expected")" m
  [ "$(grep -c '^m 1$' "$work/lines")" = 2 ] || fail "the mail program's lines are not from two runs of it"
  expect_absent "$dir/quolex.bak"
}

# --- Running them -----------------------------------------------------------

passed=0 failed=0 skipped=0 failures=()
for name in "${cases[@]}"; do
  reason=$(skip_reason "$name")
  if [ -n "$reason" ]; then
    echo "SKIP: $name: $reason"
    skipped=$((skipped + 1))
    continue
  fi
  declare -F "case_$name" >/dev/null || fail "no case named $name"
  begun=$SECONDS
  # A case writes its log for the day it starts on: one that the date
  # changed under is made again.
  if on_one_day "case_$name" </dev/null 2>"$work/case.err"; then
    echo "PASS: $name ($((SECONDS - begun)) s)"
    passed=$((passed + 1))
  else
    echo "FAIL: $name: $(sed 's/^FAIL: //' "$work/case.err")"
    failed=$((failed + 1))
    failures+=("$name")
  fi
done

stop_system
[ -e "$canary" ] || fail "booting the system removed $canary from this machine's /tmp"
journal_listing | cmp -s - "$work/journal.before" || fail "booting the system changed /var/log/journal"
echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0)) || fail "failing cases: ${failures[*]}"
