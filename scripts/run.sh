#!/usr/bin/env bash
# Installs what is needed, builds, and starts Zenvaro on its embedded default: a private root (./demo-root)
# with a source volume S: seen through a view, a cache volume D: and the demo's cache file, empty at first
# until the service fills it. Zenvar runs in the foreground until Ctrl+C, the cache service ZenvrSvc beside it.
set -euo pipefail
cd "$(dirname "$0")/.."

# What Zenvar needs is checked before anything is installed or built, so that a machine that cannot run it
# says so at once.
if [ "$(id -u)" != 0 ]; then
  echo "Zenvar mounts volumes and views: run this as root (sudo bash scripts/run.sh)." >&2
  exit 1
fi
if [ ! -e /dev/fuse ]; then
  modprobe fuse 2>/dev/null || true
fi
if [ ! -e /dev/fuse ]; then
  echo "There is no /dev/fuse on this machine, so Zenvar cannot show its views." >&2
  exit 1
fi

root="$PWD/demo-root"
export ZENVARO_ROOT="$root"
source="$root/volumes/source"
cache="$root/volumes/cache"
view="$root/view"
if [ -S "$root/run/zenvaro/zenvar.sock" ] && grep -qs " $view " /proc/self/mountinfo; then
  echo "Zenvar runs already on $root." >&2
  exit 1
fi

bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only the programs this script and the second terminal run; scripts/test.sh builds the tests and benchmarks.
cmake --build build -j "$(nproc)" --target Zenvar ZenvrSvc zenvaro-cache-now zenvaro-stat zv_demo_cache
# The statistics viewer, a window the second terminal may open, and the control panel.
cmake --build build -j "$(nproc)" --target Usagelens ZenvaroCP

mkdir -p "$root/etc/zenvaro" "$view"
cat > "$root/etc/zenvaro/volumes.conf" <<CONF
[volume]
device = \\Device\\HarddiskVolume1
letter = S
kind = fixed
directory = $source
view = $view

[volume]
device = \\Device\\HarddiskVolume2
letter = D
kind = fixed
directory = $cache
CONF
# The cache service's registration lives in the machine registry: it is installed with the registry (the first
# run, or a run after var/lib/zenvaro was removed), so that no later start logs a refused second install.
if [ ! -f "$root/var/lib/zenvaro/registry/hklm.db" ]; then
  ./build/service/ZenvrSvc -install -silent || echo "ZenvrSvc could not be installed; Zenvar runs without it." >&2
fi
# The embedded default, made once: an empty cache file (made before the source has files; builds of the
# service fill it and it keeps them from run to run), then a few files of several sizes on the source volume.
if [ ! -d "$source" ]; then
  mkdir -p "$source" "$cache"
  ./build/demo/zv_demo_cache D 64 S
  mkdir -p "$source/docs" "$source/apps"
  printf 'Zenvaro demo: this file is read through the view.\n' > "$source/docs/readme.txt"
  head -c $((3 << 20)) /dev/urandom > "$source/apps/tool.bin"
  head -c $((200 << 10)) /dev/urandom > "$source/apps/library.dll"
  seq 1 20000 > "$source/docs/numbers.txt"
fi
# A cache file made by an earlier run may be readable by everyone, which the driver and the service refuse.
chmod o= "$cache"/ZENVARO/* 2>/dev/null || true

cat <<TEXT

The views:   $view   shows the source volume S: ($source)
             read it with any program, for example: cat $view/docs/readme.txt
The caches:  $cache/ZENVARO
The service: ZenvrSvc (ZENVAROSVC) runs beside Zenvar. In a second terminal (see README.md, "Two commands"):
             read the files through the view unbuffered for a few seconds, so that the service keeps their
             journal, ask it for a build now, and a moment later see their reads come from the cache:
             export ZENVARO_ROOT=$root
             end=\$((SECONDS + 8)); while [ \$SECONDS -lt \$end ]; do for f in $view/*/*; do
               dd if="\$f" of=/dev/null bs=1M iflag=direct status=none; done; done
             ./build/service/zenvaro-cache-now
             sync; echo 3 > /proc/sys/vm/drop_caches; cat $view/*/* >/dev/null; ./build/demo/zenvaro-stat
             the applications that read them, their files and the share the cache holds (needs a display):
             ./build/viewers/usagelens/Usagelens
The control panel: ZenvaroCP starts here with its window when a display is there (\$DISPLAY, its output in
             $root/var/log/zenvaro/ZenvaroCP.log); otherwise start it from a terminal that has one:
             ZENVARO_ROOT=$root ./build/controlpanel/qt/ZenvaroCP -showwindow
Their messages go to syslog, or to $root/var/log/zenvaro/ where no syslog runs.
Stop both with Ctrl+C (Zenvar unmounts its views on the way out).

TEXT
./build/platform/host/Zenvar --foreground &
zenvar=$!
stopped=0
panel=""
stop_all() {
  stopped=1
  [ -z "$panel" ] || kill -TERM "$panel" 2>/dev/null || true
  ./build/service/ZenvrSvc -stop -silent >/dev/null 2>&1 || true
  kill -TERM "$zenvar" 2>/dev/null || true
}
trap stop_all INT TERM
# The service starts once the driver's control socket answers (bounded: 30 s).
for _ in $(seq 1 300); do
  [ -S "$root/run/zenvaro/zenvar.sock" ] && break
  kill -0 "$zenvar" 2>/dev/null || break
  sleep 0.1
done
if [ -S "$root/run/zenvaro/zenvar.sock" ]; then
  started=0
  ./build/service/ZenvrSvc -start || started=$?
  # 36: not installed (an install that failed before, or a registry made by an older run): installed now.
  if [ "$started" = 36 ] && ./build/service/ZenvrSvc -install -silent; then
    started=0
    ./build/service/ZenvrSvc -start || started=$?
  fi
  [ "$started" = 0 ] || echo "ZenvrSvc did not start; Zenvar runs on." >&2
  if [ -n "${DISPLAY:-}" ]; then
    mkdir -p "$root/var/log/zenvaro"
    ./build/controlpanel/qt/ZenvaroCP -showwindow >>"$root/var/log/zenvaro/ZenvaroCP.log" 2>&1 &
    panel=$!
  fi
fi
status=0
while kill -0 "$zenvar" 2>/dev/null; do wait "$zenvar" || status=$?; done
trap - INT TERM
# Stopped once: a second stop would log an error about a service that is not running.
[ "$stopped" = 1 ] || ./build/service/ZenvrSvc -stop -silent >/dev/null 2>&1 || true
[ -z "$panel" ] || kill -TERM "$panel" 2>/dev/null || true
exit "$status"
