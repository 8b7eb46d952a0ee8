#!/usr/bin/env bash
# Measures `list` on generated libraries against the floor of reading the same folder tree
# (find printing size, mtime and ctime of every file), with peak memory, and `export` of a large
# file against cp. Run from anywhere after building: bench/list_bench.sh [BINARY] [SIZES...]
# Not a test: it prints figures and checks nothing.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
binary="${1:-$here/build/cli/kel-photos}"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000)
work="$(mktemp -d "${TMPDIR:-/tmp}/kel-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Templates: small JPEGs with Exif capture dates, and a short movie.
mkdir -p "$work/templates"
for i in $(seq 0 11); do
  ffmpeg -loglevel error -f lavfi -i "testsrc=size=160x120:rate=1" -frames:v 1 -q:v 6 \
    "$work/templates/p$i.jpg"
  exiv2 -M"set Exif.Photo.DateTimeOriginal 20$((10 + i)):0$((i % 9 + 1)):1$((i % 9)) 1$((i % 9)):2$i:3$i" \
    -M"set Exif.Photo.SubSecTimeOriginal $((i * 7))" "$work/templates/p$i.jpg"
done
ffmpeg -loglevel error -f lavfi -i "testsrc=size=160x120:rate=5" -t 1 -c:v mpeg4 \
  -metadata creation_time=2021-06-01T10:00:00Z "$work/templates/v.mov"

# Writes N assets: folders of 500, one live pair (JPG+MOV) in 20, one lone video in 50.
generate() {
  python3 - "$work/templates" "$1" "$2" <<'PY'
import os, sys
templates, root, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
photos = [open(os.path.join(templates, f"p{i}.jpg"), "rb").read() for i in range(12)]
movie = open(os.path.join(templates, "v.mov"), "rb").read()
for n in range(count):
    folder = os.path.join(root, f"{2010 + n // 20000}", f"{(n // 500) % 40:02d}")
    if n % 500 == 0:
        os.makedirs(folder, exist_ok=True)
    if n % 50 == 49:
        open(os.path.join(folder, f"VID_{n:06d}.MP4"), "wb").write(movie)
        continue
    open(os.path.join(folder, f"IMG_{n:06d}.JPG"), "wb").write(photos[n % 12])
    if n % 20 == 0:
        open(os.path.join(folder, f"IMG_{n:06d}.MOV"), "wb").write(movie)
PY
}

# Runs a command with its output thrown away; prints "seconds peak-RSS-MiB".
measure() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
elapsed = time.monotonic() - start
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
print(f"{elapsed:8.2f} s  {peak:7.1f} MiB")
PY
}

export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" TZ=UTC
mkdir -p "$HOME"
echo "binary: $binary"
for size in "${sizes[@]}"; do
  root="$work/library-$size"
  mkdir -p "$root"
  generate "$root" "$size"
  files=$(find "$root" -type f | wc -l)
  export XDG_PICTURES_DIR="$root"
  find "$root" -type f -printf '%s %T@ %C@\n' >/dev/null  # warm the caches for both
  echo "== $size assets ($files files, warm page cache)"
  echo "find floor:        $(measure find "$root" -type f -printf '%s %T@ %C@\n')"
  echo "list, first run:   $(measure "$binary" list)"
  echo "list, second run:  $(measure "$binary" list)"
  echo "lines: $("$binary" list | wc -l)"
  rm -rf "$root" "$HOME/.cache"
done

# Export of a large file (KEL_BENCH_EXPORT_MIB, 1 GiB by default) against cp, on the same file
# system as the library. export flushes its file to disk, so cp is timed with and without sync.
export_mib="${KEL_BENCH_EXPORT_MIB:-1024}"
root="$work/library-export"
mkdir -p "$root" "$work/out-cp" "$work/out-export"
head -c $((export_mib << 20)) /dev/urandom >"$root/big.mov"
sync
export XDG_PICTURES_DIR="$root"
echo "== export of a $export_mib MiB file"
echo "cp:                $(measure cp "$root/big.mov" "$work/out-cp/big.mov")"
echo "cp, then sync:     $(measure sh -c 'cp "$1" "$2" && sync "$2"' sh "$root/big.mov" "$work/out-cp/big2.mov")"
echo "export:            $(measure "$binary" export big/0 "$work/out-export")"
cmp "$root/big.mov" "$work/out-export/big.mov" && echo "export: identical bytes"
