#!/usr/bin/env bash
# Measures the warm `list` of a camera library (see bench/library_mix.py) against the floor of
# reading the same folder tree (find printing size, mtime and ctime of every file), for one or two
# binaries side by side: warm (index built), then `list --since` after 1 % of the files were
# rewritten in place, after one new photo in a folder of 400, and after a folder of 1,000 photos
# was renamed. Runs alternate between find and the binaries, so a busy machine disturbs them
# alike; medians of ROUNDS runs with their CPU time, the records each binary listed (median) and
# the machine's load.
#
# Each situation is measured twice when it can be: with no file system of the kind that may stall
# mounted anywhere (the listing reads every folder itself), and with one idle FUSE mount outside
# the library (a desktop's usual state, for portals and virtual file systems), which turns on the
# listing's share handling. Both run in a private mount namespace (needs root, unshare and
# python3-fusepy), so other mounts of the machine change nothing; without them, the machine's
# mount table as it is.
#
#   bench/warm_listing_bench.sh BINARY [EARLIER_BINARY] [SIZE] [ROUNDS]
# SIZE defaults to 100000 assets (1000000 needs about 35 GB in $TMPDIR, /tmp), ROUNDS to 7.
# KEL_BENCH_MODES="local" measures without the idle FUSE mount only.
# Not a test: it prints figures and checks nothing.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
binaries=("$(realpath "$1")")
[ -n "${2:-}" ] && binaries+=("$(realpath "$2")")
size="${3:-100000}"
rounds="${4:-7}"
work="$(mktemp -d "${TMPDIR:-/tmp}/kel-warm-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

python3 "$here/bench/library_mix.py" templates "$here/tests/samples" "$work/templates"
python3 "$here/bench/library_mix.py" generate camera "$size" "$work/library" "$work/templates"
# A trip's folder of 1,000 photos, which the renaming case renames.
mkdir -p "$work/library/Trips/Rome"
find "$work/library/2012" -type f -name '*.JPG' | sort | awk 'NR <= 1000' |
  while read -r file; do cp -p "$file" "$work/library/Trips/Rome/"; done
echo "camera library, $size assets ($(find "$work/library" -type f | wc -l) files)"
export XDG_PICTURES_DIR="$work/library" TZ=UTC HOME="$work/home"
mkdir -p "$HOME"
# One index, built once, copied for each binary: the binaries must read the same format.
XDG_CACHE_HOME="$work/index" "${binaries[0]}" list >/dev/null
for i in "${!binaries[@]}"; do cp -a "$work/index" "$work/cache-$i"; done

# Runs the measurement in the current mount namespace: warm, then --since, per round.
measure() {
  python3 - "$work" "$here/bench/library_mix.py" "$rounds" "${binaries[@]}" <<'PY'
import datetime, os, shutil, statistics, subprocess, sys, time
work, generator, rounds, binaries = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
library = os.path.join(work, "library")
floor = ["find", library, "-type", "f", "-printf", "%s %T@ %C@\n"]
names = ["this", "earlier"][:len(binaries)]

listed = os.path.join(work, "listed.out")

def run(command, cache=None):
    env = dict(os.environ)
    if cache is not None:
        env["XDG_CACHE_HOME"] = cache
    with open(listed, "wb") as sink:
        start = time.monotonic()
        child = subprocess.Popen(command, stdout=sink, stderr=subprocess.DEVNULL, env=env)
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.monotonic() - start
    if status != 0:
        sys.exit(f"failed: {command}")
    with open(listed, "rb") as output:
        lines = sum(chunk.count(b"\n") for chunk in iter(lambda: output.read(1 << 20), b""))
    return elapsed, usage.ru_utime + usage.ru_stime, lines

trip = os.path.join(library, "Trips")
photo = next(os.path.join(folder, name) for folder, _, names in os.walk(os.path.join(library, "2012"))
             for name in sorted(names) if name.endswith(".JPG"))

def change(case, round_number):
    if case == "since":
        subprocess.run(["python3", generator, "rewrite", library, str(round_number)], check=True)
    elif case == "new photo":
        shutil.copy(photo, os.path.join(os.path.dirname(photo), f"NEW_{round_number:04d}.JPG"))
    elif case == "renamed":
        current = os.listdir(trip)[0]
        os.rename(os.path.join(trip, current), os.path.join(trip, f"Rome {round_number}"))

def one_round(results, extra, round_number):
    results.setdefault("find", []).append(run(floor))
    order = list(range(len(binaries)))
    order = order[round_number % len(order):] + order[:round_number % len(order)]
    for i in order:
        results.setdefault(names[i], []).append(
            run([binaries[i], "list"] + extra, os.path.join(work, f"cache-{i}")))

for case in ("warm", "since", "new photo", "renamed"):
    results, loads = {}, []
    run(floor)  # a first run of each, to warm the caches
    for i, binary in enumerate(binaries):
        run([binary, "list"], os.path.join(work, f"cache-{i}"))
    for r in range(rounds):
        extra = []
        if case != "warm":
            # The mark before the change, the change past the coarse clock that stamps it.
            since = datetime.datetime.now(datetime.timezone.utc)
            time.sleep(0.02)
            change(case, r)
            extra = ["--since", since.strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"]
        one_round(results, extra, r)
        loads.append(open("/proc/loadavg").read().split()[0])
    base = statistics.median(w for w, _, _ in results["find"])
    for name, runs in results.items():
        walls = sorted(w for w, _, _ in runs)
        cpu = statistics.median(c for _, c, _ in runs)
        lines = "" if name == "find" else f"  {int(statistics.median(n for _, _, n in runs))} listed"
        print(f"  {case:9} {name:8} {statistics.median(walls):7.3f} s ({walls[0]:.3f}-{walls[-1]:.3f})"
              f" {statistics.median(walls) / base:6.2f}x  CPU {cpu:6.3f} s{lines}")
    print(f"  load (1 min) per round: {' '.join(loads)}")
PY
}

can_isolate() {
  [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null &&
    { /usr/bin/python3 -c 'import fusepy' 2>/dev/null || /usr/bin/python3 -c 'import fuse' 2>/dev/null; }
}

if can_isolate; then
  export -f measure
  export work here rounds
  for mode in ${KEL_BENCH_MODES:-local share}; do
    echo "== $mode: $([ "$mode" = local ] && echo "no FUSE or network file system mounted" ||
      echo "one idle FUSE mount outside the library")"
    unshare -m --propagation private bash -c '
      mode="$1"
      shift
      binaries=("$@")
      # Other mounts of the kinds that may stall are detached in this namespace only.
      awk -F" - " "{split(\$1, f, \" \"); split(\$2, t, \" \");
        if (t[1] ~ /^(fuse|nfs|cifs|smb|9p|ceph|autofs|virtiofs)/) print f[5]}" \
        /proc/self/mountinfo | while read -r point; do umount -l "$point"; done
      if [ "$mode" = share ]; then
        mkdir -p "$work/share-source" "$work/share"
        /usr/bin/python3 "$here/tests/e2e/stalling_fuse.py" "$work/share-source" "$work/share" \
          "$work/share.log" & daemon=$!
        for _ in $(seq 50); do grep -q " $work/share " /proc/self/mountinfo && break; sleep 0.1; done
      fi
      measure
      if [ -n "${daemon:-}" ]; then kill "$daemon"; wait "$daemon" 2>/dev/null || true; fi' \
      _ "$mode" "${binaries[@]}"
  done
else
  echo "== the machine's mount table as it is (no root, unshare or python3-fusepy)"
  measure
fi
