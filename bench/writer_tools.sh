# shellcheck shell=bash disable=SC2154  # $here, $tools and $log_bytes are the sourcing script's
# Sourced by the benchmarks that run tests/writers/log_writer beside
# praven: builds it and the log maker from this checkout into $tools (a
# directory the caller made, and removes), writes $tools/quolex.log of
# $log_bytes bytes, and gives count_lost.
${CXX:-c++} -std=c++20 -O2 -o "$tools/log_writer" "$here/../tests/writers/log_writer.cc"
${CXX:-c++} -std=c++20 -O2 -I "$here/../tests" -o "$tools/make_log" "$here/make_log.cc"
"$tools/make_log" --bytes "$log_bytes" --days 60 "$tools/quolex.log"

# count_lost DIR TAG WRITTEN: of the lines "TAG N ..." that the writer TAG
# wrote, numbered 1 to WRITTEN, how many are in no file of DIR.
count_lost() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, sys
directory, tag, written = sys.argv[1], sys.argv[2].encode() + b' ', int(sys.argv[3])
found = set()
for name in os.listdir(directory):
    path = os.path.join(directory, name)
    if not os.path.isfile(path):
        continue
    with open(path, 'rb') as f:
        for line in f.read().split(b'\r\n'):
            if line.startswith(tag):
                number = line[len(tag):].split(b' ', 1)[0]
                if number.isdigit():
                    found.add(int(number))
print(sum(1 for n in range(1, written + 1) if n not in found))
PY
}
