#!/usr/bin/env bash
# Measures one `export` of a photo on the local disk, as a backup makes one per photo, for one or
# two binaries side by side: the median and quartiles of COUNT exports each (runs alternate
# between the binaries, so a busy machine disturbs them alike), with no file system of the kind
# that may stall mounted anywhere, then with one idle FUSE mount outside the library (a desktop's
# usual state). Both run in a private mount namespace (needs root, unshare and python3-fusepy);
# without them, the machine's mount table as it is.
#
#   bench/local_export_bench.sh BINARY [EARLIER_BINARY] [COUNT]
# COUNT defaults to 100. Not a test: it prints figures and checks nothing.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
binaries=("$(realpath "$1")")
[ -n "${2:-}" ] && binaries+=("$(realpath "$2")")
count="${3:-100}"
work="$(mktemp -d "${TMPDIR:-/tmp}/kel-export-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/library/2024/03" "$work/home"
cp "$here/tests/samples/Apple.jpg" "$work/library/2024/03/IMG_0001.JPG"
export XDG_PICTURES_DIR="$work/library" TZ=UTC HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache"

measure() {
  python3 - "$work" "$count" "${binaries[@]}" <<'PY'
import os, statistics, subprocess, sys, time
work, count, binaries = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
names = ["this", "earlier"][:len(binaries)]
times = {name: [] for name in names}
for round_number in range(count + 1):
    order = list(range(len(binaries)))
    order = order[round_number % len(order):] + order[:round_number % len(order)]
    for i in order:
        out = os.path.join(work, f"out-{i}")
        with open(os.devnull, "wb") as sink:
            start = time.monotonic()
            status = subprocess.run([binaries[i], "export", "2024/03/IMG_0001/0", out],
                                    stdout=sink, stderr=sink).returncode
            elapsed = time.monotonic() - start
        if status != 0:
            sys.exit(f"export failed: {binaries[i]}")
        if round_number > 0:  # the first round warms the caches
            times[names[i]].append(elapsed * 1000)
for name, runs in times.items():
    q = statistics.quantiles(runs, n=4)
    print(f"  {name:8} median {statistics.median(runs):6.2f} ms  quartiles {q[0]:6.2f}-{q[2]:6.2f} ms"
          f"  ({len(runs)} exports)")
print(f"  load (1 min): {open('/proc/loadavg').read().split()[0]}")
PY
}

if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && { /usr/bin/python3 -c 'import fusepy' 2>/dev/null || /usr/bin/python3 -c 'import fuse' 2>/dev/null; }; then
  export -f measure
  export work here count
  for mode in local share; do
    echo "== $mode: $([ "$mode" = local ] && echo "no FUSE or network file system mounted" ||
      echo "one idle FUSE mount outside the library")"
    unshare -m --propagation private bash -c '
      mode="$1"
      shift
      binaries=("$@")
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
