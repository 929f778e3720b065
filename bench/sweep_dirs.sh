# shellcheck shell=bash disable=SC2154  # $here, $systems and $log_bytes are the sourcing script's
# Sourced by bench/takeover_faults.sh and bench/kill_points.sh: builds the
# writer and the log maker from this checkout, writes the sweep's log, and
# makes the directories the sweep runs in: one in /dev/shm (tmpfs) and one
# on an ext4 image of its own, a sparse file in a scratch directory under
# build-sweeps/ of this checkout, mounted there. Whatever it made is
# unmounted, detached and removed on every exit of the script.
#
# In: $here (bench/), $systems ("tmpfs ext4" or one of them), $log_bytes.
# Out: $tools (log_writer, quolex.log), $sweep_dirs ("LABEL=DIR ...").
scratch=() mounts=() devices=()
cleanup() {
  local m d
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
  for d in "${devices[@]}"; do losetup -d "$d" 2>/dev/null || true; done
  for d in "${scratch[@]}"; do rm -rf "$d"; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

tools=$(mktemp -d "${TMPDIR:-/tmp}/commit-sweep-tools.XXXXXX")
scratch+=("$tools")
# shellcheck source=bench/writer_tools.sh
source "$here/writer_tools.sh"

sweep_dirs=""
for system in $systems; do
  case $system in
    tmpfs)
      dir=$(mktemp -d /dev/shm/commit-sweep.XXXXXX)
      scratch+=("$dir")
      sweep_dirs+=" tmpfs=$dir"
      ;;
    ext4)
      if [[ $(id -u) != 0 ]] || ! command -v mkfs.ext4 >/dev/null; then
        echo "note: the ext4 image needs root and mkfs.ext4; no ext4 sweep" >&2
        continue
      fi
      mkdir -p "$here/../build-sweeps"
      dir=$(mktemp -d "$here/../build-sweeps/ext4.XXXXXX")
      scratch+=("$dir")
      truncate -s 256M "$dir/image"
      mkfs.ext4 -q -F "$dir/image" >/dev/null
      device=$(losetup --find --show "$dir/image")
      devices+=("$device")
      mkdir "$dir/mount"
      mount "$device" "$dir/mount"
      mounts+=("$dir/mount")
      sweep_dirs+=" ext4=$dir/mount"
      ;;
    *) echo "no file system $system (tmpfs, ext4)" >&2; exit 2 ;;
  esac
done
