#!/usr/bin/env bash
# Read times through a Zenvar view against cold direct reads of the source (prints figures; not a test).
# The source volume is an ext4 image on a loop device, throttled with the cgroup I/O controller to a spinning
# disk (150 random reads/s, 100 MB/s); the cache volume is a folder on the normal disk. Zenvar and the reader run
# in the throttled group. Without the I/O controller the run goes on unthrottled and says so. A first run times
# the view with caching off and the demo's cache file as a device cache; a second run, with Zenvar started again,
# the same cache file as the driver's memory cache. When libfuse's passthrough_ll example is at hand (libfuse3-dev),
# each cached row is also timed against it: over copies of the files on the cache volume's disk for the device
# cache, over copies in RAM (tmpfs) for the memory cache, and over the source for the uncached reads.
#
#   bash bench/read_path.sh [build dir]        as root; ZV_BENCH_READ_MIB sets the data (default 128 MiB)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
mib=${ZV_BENCH_READ_MIB:-128}
[ "$(id -u)" = 0 ] || { echo "read_path.sh mounts an image and views: run it as root" >&2; exit 1; }
for program in "$build/platform/host/Zenvar" "$build/demo/zv_demo_cache" "$build/bench/zv_read_path_bench"; do
  [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zv-read-path.XXXXXX")
export ZENVARO_ROOT="$work/root"
loop="" group="" daemon="" plains=()
cleanup() {
  if [ -n "$daemon" ]; then kill -TERM "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true; fi
  for point in "${plains[@]}"; do mountpoint -q "$point" && umount "$point"; done
  mountpoint -q "$work/ram" && umount "$work/ram"
  mountpoint -q "$work/source" && umount "$work/source"
  [ -n "$loop" ] && losetup -d "$loop"
  if [ -n "$group" ]; then
    echo $$ > "$(dirname "$group")/cgroup.procs" 2>/dev/null || true
    rmdir "$group" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/source" "$work/view" "$work/cache" "$ZENVARO_ROOT/etc/zenvaro"
truncate -s $((mib * 2 + 64))M "$work/source.img"
mkfs.ext4 -q -F "$work/source.img"
loop=$(losetup -f --show "$work/source.img")
mount "$loop" "$work/source"
files=()
for i in $(seq 1 $((mib / 4))); do
  head -c $((4 << 20)) /dev/urandom > "$work/source/file$i.bin"
  files+=("file$i.bin")
done
sync

device=$(cat "/sys/block/$(basename "$loop")/dev")
if [ -w /sys/fs/cgroup/blkio/cgroup.procs ]; then
  group=/sys/fs/cgroup/blkio/zv-read-path-$$
  mkdir "$group"
  echo "$device 150" > "$group/blkio.throttle.read_iops_device"
  echo "$device 104857600" > "$group/blkio.throttle.read_bps_device"
  echo $$ > "$group/cgroup.procs"
  echo "source: $loop ($device) throttled by blkio to 150 reads/s and 100 MB/s"
elif grep -qw io /sys/fs/cgroup/cgroup.controllers 2>/dev/null; then
  echo +io > /sys/fs/cgroup/cgroup.subtree_control 2>/dev/null || true
  group=/sys/fs/cgroup/zv-read-path-$$
  mkdir "$group"
  echo "$device riops=150 rbps=104857600" > "$group/io.max"
  echo $$ > "$group/cgroup.procs"
  echo "source: $loop ($device) throttled by io.max to 150 reads/s and 100 MB/s"
else
  echo "source: $loop ($device) NOT throttled: this machine has no cgroup I/O controller; the figures are unthrottled"
fi

# The plain passthrough: libfuse's example, built here, serving `directory` on `point` until cleanup unmounts it.
example=/usr/share/doc/libfuse3-dev/examples/passthrough_ll.c
plain_program=""
if [ -f "$example" ] &&
  cc -O2 -o "$work/passthrough_ll" "$example" $(pkg-config fuse3 --cflags --libs) 2>/dev/null; then
  plain_program="$work/passthrough_ll"
else
  echo "no passthrough_ll example (libfuse3-dev): the rows against a plain passthrough are left out"
fi
plain_mount() {  # directory point
  mkdir -p "$2"
  "$plain_program" -o "source=$1" "$2"  # returns once mounted, serving in the background
  plains+=("$2")
}
plain_args=()
plain_source_args=()
if [ -n "$plain_program" ]; then
  mkdir -p "$work/plain-disk" "$work/ram"
  mount -t tmpfs -o size=$((mib + 16))M zv-read-path "$work/ram"
  for f in "${files[@]}"; do
    cp "$work/source/$f" "$work/plain-disk/$f"
    cp "$work/source/$f" "$work/ram/$f"
  done
  sync
  plain_mount "$work/plain-disk" "$work/plain-disk-view"
  plain_mount "$work/ram" "$work/ram-view"
  plain_mount "$work/source" "$work/source-view"
  plain_args=(--plain "$work/plain-disk-view")
  plain_source_args=(--plain-source "$work/source-view")
fi

cat > "$ZENVARO_ROOT/etc/zenvaro/volumes.conf" <<CONF
[volume]
device = \\Device\\HarddiskVolume1
letter = S
directory = $work/source
view = $work/view

[volume]
device = \\Device\\HarddiskVolume2
letter = D
directory = $work/cache
CONF
cache_file=$("$build/demo/zv_demo_cache" D $((mib + 64)) S | tee /dev/stderr | sed -n 's/^D:\\\(.*\) holds .*/\1/p' | tr '\\' /)
[ -f "$work/cache/$cache_file" ] || { echo "the demo made no cache file" >&2; exit 1; }

start_daemon() {
  "$build/platform/host/Zenvar" > "$work/zenvar.log" 2>&1 &
  daemon=$!
  for _ in $(seq 1 600); do
    grep -qs " $work/view " /proc/self/mountinfo && return 0
    kill -0 "$daemon" 2>/dev/null || { cat "$work/zenvar.log" >&2; exit 1; }
    sleep 0.1
  done
  echo "Zenvar did not mount its view" >&2
  exit 1
}
stop_daemon() {
  kill -TERM "$daemon"
  wait "$daemon" || true
  daemon=""
}

start_daemon
"$build/bench/zv_read_path_bench" "${plain_args[@]}" "${plain_source_args[@]}" "$work/source" "$work/view" 1000 \
  "${files[@]}"
stop_daemon

# The same cache file as the memory cache: its header's flags (offset 36, little-endian) get the memory bit.
flags=$(od -An -tu4 -j36 -N4 "$work/cache/$cache_file" | tr -d ' ')
flags=$((flags | 0x8000))
printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((flags & 255)) $((flags >> 8 & 255)) $((flags >> 16 & 255)) $((flags >> 24 & 255)))" |
  dd of="$work/cache/$cache_file" bs=1 seek=36 conv=notrunc status=none
start_daemon
[ -n "$plain_program" ] && plain_args=(--plain "$work/ram-view")
"$build/bench/zv_read_path_bench" --memory "${plain_args[@]}" "$work/source" "$work/view" 1000 "${files[@]}" | tail -n +2
