#!/usr/bin/env bash
# Measures `list` where its cost is not the CPU, each figure as a ratio to a floor measured in the
# same run (median of RUNS runs, default 3), with the machine's load before and after:
#   share:   a phone library on sshfs to this machine's own sshd, remounted before every run so
#            nothing is cached: cold `list` against `find -printf` on the mount, and against the
#            content floor (the first 64 KB of every file read once, one file after another);
#            then `list --since` after 1 % of the files were rewritten, against find.
#   boot:    a phone library on the local disk with every cache dropped before each run (the
#            first run after boot): cold `list` against `find` with caches dropped too. Its
#            files' padding is a hole, which is read without touching the disk;
#            KEL_BENCH_BOOT_DATA_MIB=1 writes the first MiB of every file out instead, as a real
#            photo's would lie on the disk (that library takes about 1 MiB a file).
#   warm:    a camera library on the local disk, warm page cache and index: `list` against
#            find, and `list --since` after 1 % rewritten in place (bench/warm_listing_bench.sh).
#   stalled: the share, through a FUSE view whose listing of one folder never returns: how long
#            `list` takes to end, the folders it gave up, and the lines it printed.
# Run as root (sshd on a loopback port, drop_caches, FUSE), after building:
#   bench/share_bench.sh [BINARY] [SHARE_ASSETS] [BOOT_ASSETS] [WARM_ASSETS]
# (defaults 2000 4000 20000; the issue's sizes are 10000, 20000 and 1000000). KEL_BENCH_CASES
# picks cases ("share boot warm stalled"), KEL_BENCH_RUNS the runs per figure,
# KEL_BENCH_KEEP_OUTPUT a file to keep the share's cold listing in, KEL_BENCH_BASELINE an earlier
# binary to measure side by side, KEL_BENCH_PEERS=1 to measure exiftool on the share and after
# boot too. KEL_BENCH_DELAY_MS=1.3 puts bench/delay_relay.py between sshfs and sshd, holding
# every byte that many milliseconds each way, for a share on a LAN (a round trip of about 2.6 ms
# more than the loopback's); unset, sshfs talks to sshd directly. Needs
# openssh-server, sshfs, python3-fusepy, python3, ffmpeg. Dropping caches slows everything else
# on the machine for a moment. Not a test: it prints figures and checks nothing.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
binary="$(realpath "${1:-$here/build/cli/kel-photos}")"
share_assets="${2:-2000}"
boot_assets="${3:-4000}"
warm_assets="${4:-20000}"
read -r -a cases <<<"${KEL_BENCH_CASES:-share boot warm stalled}"
runs="${KEL_BENCH_RUNS:-3}"
samples="${KEL_BENCH_SAMPLES:-$here/tests/samples}"
generator="$here/bench/library_mix.py"
work="$(mktemp -d "${TMPDIR:-/tmp}/kel-share-bench-XXXXXX")"
mounts=()
sshd_pid=""
relay_pid=""
cleanup() {
  for point in "${mounts[@]}"; do fusermount -uz "$point" 2>/dev/null || umount -l "$point" 2>/dev/null || true; done
  [ -z "$sshd_pid" ] || kill "$sshd_pid" 2>/dev/null || true
  [ -z "$relay_pid" ] || kill "$relay_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" TZ=UTC
mkdir -p "$HOME"
python3 "$generator" templates "$samples" "$work/templates" >/dev/null

load() { cut -d' ' -f1-3 /proc/loadavg; }
drop_caches() { sync; echo 3 >/proc/sys/vm/drop_caches; }

. "$here/bench/measure.sh"

# Prints measure_run's "seconds KiB cpu-seconds" for a command (a function of this script
# too), its output sent to $out (default /dev/null) and its standard error to $work/last.err.
run_once() { measure_run bash -c '"$@" 2>"$0"' "$work/last.err" "$@"; }
seconds() { run_once "$@" | awk '{print $1, $3}'; }

# Runs "prepare; seconds command" RUNS times; prints the median "seconds cpu-seconds".
median_of() {
  local prepare="$1"
  shift
  for _ in $(seq "$runs"); do
    eval "$prepare"
    run_once "$@"
  done | median | awk '{print $1, $3}'
}

row() { # name "seconds cpu" floor-seconds floor-name
  local seconds cpu
  read -r seconds cpu <<<"$2"
  awk -v n="$1" -v s="$seconds" -v c="$cpu" -v f="$3" -v fn="$4" \
    'BEGIN {printf "  %-50s %8.3f s  %6.2fx %-14s (CPU %.3f s)\n", n, s, s / f, fn, c}'
}

generate() { # kind count root [MiB of data at the start of each file]
  mkdir -p "$3"
  python3 "$generator" generate "$1" "$2" "$3" "$work/templates" "${4:-0}" >/dev/null
  echo "  $1 library, $2 assets: $(find "$3" -type f | wc -l) files, $(du -s -BM "$3" | cut -f1) on disk"
}

# Runs a command once with caches dropped; prints the reads the disk holding $1 served meanwhile
# (everything the machine read from that disk counts), or "?" where its counters are not found.
disk_reads() {
  local stat before after
  stat="/sys/dev/block/$(findmnt -n -o MAJ:MIN -T "$1" 2>/dev/null | tr -d ' ')/stat"
  shift
  if [ ! -r "$stat" ]; then
    echo "?"
    return
  fi
  drop_caches
  before=$(awk '{print $1, $3}' "$stat")
  "$@" >/dev/null 2>&1
  after=$(awk '{print $1, $3}' "$stat")
  awk -v b="$before" -v a="$after" 'BEGIN {split(b, x, " "); split(a, y, " ");
    printf "%.1f MiB in %d requests\n", (y[2] - x[2]) * 512 / 1048576, y[1] - x[1]}'
}

floor_find() { find "$1" -type f -printf '%s %T@ %C@\n'; }
floor_content() { find "$1" -type f -print0 | xargs -0 -r head -q -c 65536; }
export -f floor_find floor_content

start_sshd() {
  mkdir -p "$work/ssh" /run/sshd
  ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host" </dev/null
  ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/client" </dev/null
  cp "$work/ssh/client.pub" "$work/ssh/authorized_keys"
  port=$((20000 + RANDOM % 20000))
  cat >"$work/ssh/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $work/ssh/host
AuthorizedKeysFile $work/ssh/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
StrictModes no
UsePAM no
PidFile $work/ssh/sshd.pid
Subsystem sftp internal-sftp
EOF
  /usr/sbin/sshd -D -f "$work/ssh/sshd_config" </dev/null >/dev/null 2>&1 &
  sshd_pid=$!
  sleep 1
  share_port=$port
  if [ -n "${KEL_BENCH_DELAY_MS:-}" ]; then
    share_port=$((port + 1))
    python3 "$here/bench/delay_relay.py" "$share_port" "$port" "$KEL_BENCH_DELAY_MS" \
      "$work/ssh/relay.ready" </dev/null >/dev/null 2>&1 &
    relay_pid=$!
    for _ in $(seq 50); do [ -e "$work/ssh/relay.ready" ] && break; sleep 0.1; done
    [ -e "$work/ssh/relay.ready" ] || { echo "bench/delay_relay.py did not start" >&2; exit 1; }
    echo "  sshfs reaches sshd through bench/delay_relay.py, $KEL_BENCH_DELAY_MS ms each way"
  fi
}

# The round trip to the share's server, measured two ways: an uncached status request (stat) of
# each of up to 200 files of the freshly mounted share $2 (its source folder $1), one after
# another; and a line echoed back by a shell on the server over one ssh connection, 50 times.
round_trip() {
  mount_share "$1" "$2"
  python3 - "$1" "$2" "$work/ssh/client" "$share_port" <<'PY'
import os, statistics, subprocess, sys, time
source, point, key, port = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
files = sorted(os.path.join(folder, name) for folder, _, names in os.walk(source) for name in names)
files = [os.path.join(point, os.path.relpath(path, source)) for path in files[:200]]
for path in files[:1]:  # the folders on the way, looked up once
    os.stat(path)
times = []
for path in files[1:]:
    start = time.monotonic()
    os.stat(path)
    times.append((time.monotonic() - start) * 1000)
print(f"  round trip: stat of an uncached file on the mount median {statistics.median(times):.3f} ms"
      f" (quartiles {statistics.quantiles(times, n=4)[0]:.3f}-{statistics.quantiles(times, n=4)[2]:.3f},"
      f" {len(times)} files)")
echo = subprocess.Popen(["ssh", "-i", key, "-o", "StrictHostKeyChecking=no", "-o",
                         "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-p", port,
                         "root@127.0.0.1", "cat"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
times = []
for n in range(51):
    start = time.monotonic()
    echo.stdin.write(b"ping\n")
    echo.stdin.flush()
    echo.stdout.readline()
    if n:  # the first one meets the connection's start
        times.append((time.monotonic() - start) * 1000)
echo.stdin.close()
echo.wait()
print(f"  round trip: a line echoed over ssh median {statistics.median(times):.3f} ms"
      f" (quartiles {statistics.quantiles(times, n=4)[0]:.3f}-{statistics.quantiles(times, n=4)[2]:.3f},"
      f" {len(times)} lines)")
PY
}

# Mounts the folder $1 at $2 over sshfs, from scratch (nothing cached).
mount_share() {
  fusermount -uz "$2" 2>/dev/null || true
  mkdir -p "$2"
  sshfs -o "IdentityFile=$work/ssh/client,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null" \
    -o "port=$share_port,LogLevel=ERROR" "root@127.0.0.1:$1" "$2"
}

# The binaries measured: KEL_BENCH_BASELINE, when set, is measured too, each run of it right
# before the same run of BINARY, so that both meet the same machine. Each has its own index.
binaries=()
[ -z "${KEL_BENCH_BASELINE:-}" ] || binaries+=("$(realpath "$KEL_BENCH_BASELINE")")
binaries+=("$binary")
tag() { [ "${#binaries[@]}" -eq 1 ] || { [ "$1" -eq 0 ] && echo " [baseline]" || echo " [new]"; }; }

# The binaries' positions in the order of run number $1: the first goes first in odd runs, last
# in even ones, so that neither always meets what the other left behind.
order_of() { if (($1 % 2)); then echo "${!binaries[@]}"; else echo "${!binaries[@]}" | rev; fi; }

# Runs "prepare; BINARY arguments" RUNS times for every binary, alternating, each with its own
# XDG_CACHE_HOME; prints a row per binary against each floor given as "seconds name" pairs.
# With keep=yes, the last run's output and standard error stay in $work/out-N and $work/err-N.
list_rows() { # prepare name floor floor-name [floor floor-name ...] -- arguments...
  local prepare="$1" name="$2" i run
  shift 2
  local floors=()
  while [ "$1" != "--" ]; do floors+=("$1" "$2"); shift 2; done
  shift
  for run in $(seq "$runs"); do
    for i in $(order_of "$run"); do
      export XDG_CACHE_HOME="$work/cache-$i"
      eval "$prepare"
      out="$work/out-$i" run_once "${binaries[$i]}" "$@" >>"$work/times-$i"
      cp "$work/last.err" "$work/err-$i"
    done
  done
  for i in "${!binaries[@]}"; do
    local figure
    figure=$(median <"$work/times-$i" | awk '{print $1, $3}')
    for ((f = 0; f < ${#floors[@]}; f += 2)); do
      row "$name$(tag "$i")" "$figure" "${floors[f]}" "${floors[f + 1]}"
    done
    rm -f "$work/times-$i"
    [ "${keep:-}" = yes ] || rm -f "$work/out-$i" "$work/err-$i"
  done
}

# RUNS rounds of: rewrite 1 % of the library's files in place, then "prepare; list --since" with
# each binary, against the find floor.
since_rows() { # library prepare floor
  local library="$1" prepare="$2" floor="$3" round i mark
  for round in $(seq "$runs"); do
    mark="$(date -u +%Y-%m-%dT%H:%M:%S.%3NZ)"
    sleep 0.01
    python3 "$generator" rewrite "$library" "$round" >/dev/null
    for i in $(order_of "$round"); do
      export XDG_CACHE_HOME="$work/cache-$i"
      eval "$prepare"
      run_once "${binaries[$i]}" list --since "$mark" >>"$work/times-$i"
    done
  done
  for i in "${!binaries[@]}"; do
    row "list --since, 1% rewritten$(tag "$i")" "$(median <"$work/times-$i" | awk '{print $1, $3}')" \
      "$floor" "find"
    rm -f "$work/times-$i"
  done
}

# With KEL_BENCH_PEERS=1, what a user would run instead to read every file's capture date:
# exiftool, recursively, asking only for the date tags (skipped when not installed).
peer_exiftool() { exiftool -q -q -fast2 -json -r -DateTimeOriginal -CreateDate -CreationDate "$1"; }
export -f peer_exiftool
peer_rows() { # prepare library floor floor-name
  [ "${KEL_BENCH_PEERS:-0}" = 1 ] && command -v exiftool >/dev/null || return 0
  row "peer: exiftool -fast2 -r (dates only)" "$(median_of "$1" peer_exiftool "$2")" "$3" "$4"
}

for i in "${!binaries[@]}"; do echo "binary$(tag "$i"): ${binaries[$i]}"; done
echo "load before: $(load) (1, 5, 15 min; $(nproc) cores)"
echo "median of $runs runs per figure"

for case in "${cases[@]}"; do
  case "$case" in
  share)
    echo "== share: sshfs to localhost, remounted before every run"
    start_sshd
    source="$work/share-source"
    point="$work/share"
    mounts+=("$point")
    generate phone "$share_assets" "$source"
    export XDG_PICTURES_DIR="$point"
    round_trip "$source" "$point"
    find_floor=$(median_of 'mount_share "$source" "$point"' floor_find "$point")
    row "find -printf floor" "$find_floor" "${find_floor% *}" "find"
    content_floor=$(median_of 'mount_share "$source" "$point"' floor_content "$point")
    row "content floor (64 KB of every file)" "$content_floor" "${find_floor% *}" "find"
    find_floor="${find_floor% *}"
    content_floor="${content_floor% *}"
    peer_rows 'mount_share "$source" "$point"' "$point" "$find_floor" "find"
    keep=yes list_rows 'rm -rf "$XDG_CACHE_HOME"; mount_share "$source" "$point"' \
      "list, cold (no index)" "$find_floor" "find" "$content_floor" "content floor" -- list
    for i in "${!binaries[@]}"; do
      # What each binary printed, so that two binaries can be compared.
      echo "  list$(tag "$i") printed $(wc -l <"$work/out-$i") lines (sha1 of the sorted lines:" \
        "$(sort "$work/out-$i" | sed 's/"modified":"[^"]*",//' | sha1sum | cut -c1-12))," \
        "$(wc -l <"$work/err-$i") lines on standard error"
    done
    [ -z "${KEL_BENCH_KEEP_OUTPUT:-}" ] || cp "$work/out-$((${#binaries[@]} - 1))" "$KEL_BENCH_KEEP_OUTPUT"
    since_rows "$source" 'mount_share "$source" "$point"' "$find_floor"
    fusermount -uz "$point"
    rm -rf "$source" "$work"/cache-*
    ;;
  boot)
    echo "== boot: local disk, every cache dropped before each run"
    root="$work/boot"
    generate phone "$boot_assets" "$root" "${KEL_BENCH_BOOT_DATA_MIB:-0}"
    export XDG_PICTURES_DIR="$root"
    floor=$(median_of drop_caches floor_find "$root")
    row "find floor, caches dropped" "$floor" "${floor% *}" "find"
    floor="${floor% *}"
    peer_rows drop_caches "$root" "$floor" "find"
    list_rows 'rm -rf "$XDG_CACHE_HOME"; drop_caches' "list, cold (no index), caches dropped" \
      "$floor" "find" -- list
    echo "  disk reads of one run: find $(disk_reads "$root" floor_find "$root")"
    for i in "${!binaries[@]}"; do
      export XDG_CACHE_HOME="$work/cache-$i"
      rm -rf "$XDG_CACHE_HOME"
      echo "  disk reads of one run: list$(tag "$i") $(disk_reads "$root" "${binaries[$i]}" list)"
    done
    rm -rf "$root" "$work"/cache-*
    ;;
  warm)
    # The warm listing has its own script, which also isolates the machine's mounts.
    echo "== warm: local disk, warm page cache (bench/warm_listing_bench.sh)"
    "$here/bench/warm_listing_bench.sh" "$binary" "${KEL_BENCH_BASELINE:-}" "$warm_assets" "$runs"
    ;;
  stalled)
    echo "== stalled: a share whose listing of one folder never returns (default limits)"
    source="$work/stall-source"
    point="$work/stalled"
    mounts+=("$point")
    generate phone 2500 "$source"
    stalled_folder="$(find "$source" -mindepth 2 -maxdepth 2 -type d | sort | sed -n 2p)"
    mkdir -p "$point"
    /usr/bin/python3 "$here/tests/e2e/stalling_fuse.py" --readdir "$(basename "$stalled_folder")" \
      "$source" "$point" /dev/null </dev/null >/dev/null 2>&1 &
    fuse_pid=$!
    disown "$fuse_pid"
    for _ in $(seq 50); do mountpoint -q "$point" && break; sleep 0.1; done
    export XDG_PICTURES_DIR="$point"
    listed="$work/stalled.out"
    # A run that has not ended after 120 s is ended by ending the share, which fails the stuck call.
    (sleep 120 && kill -9 "$fuse_pid") </dev/null >/dev/null 2>&1 &
    watchdog=$!
    took=$(out="$listed" seconds "$binary" list | cut -d' ' -f1)
    if kill "$watchdog" 2>/dev/null; then
      echo "  list ended after $took s, printed $(wc -l <"$listed") lines; standard error:"
    else
      echo "  list did not end until the share was killed after 120 s; it printed $(wc -l <"$listed") lines"
    fi
    sed 's/^/    /' "$work/last.err"
    kill -9 "$fuse_pid" 2>/dev/null || true
    fusermount -uz "$point" 2>/dev/null || umount -l "$point"
    rm -rf "$source" "$XDG_CACHE_HOME"
    ;;
  esac
done
echo "load after: $(load)"
