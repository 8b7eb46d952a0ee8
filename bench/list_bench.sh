#!/usr/bin/env bash
# Measures `list` on generated libraries against the floor of reading the same folder tree
# (find printing size, mtime and ctime of every file): without the metadata index (cold), with it
# (warm), and `list --since` after 1% of the files changed; each with peak memory. Then `export`
# of a large file against cp. Run from anywhere after building (a Release build for figures):
# bench/list_bench.sh [BINARY] [SIZES...]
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

source "$here/bench/measure.sh"

# One row: case, median seconds, ratio to the floor, peak RSS.
row() {
  local name="$1" seconds="$2" kib="$3"
  awk -v n="$name" -v s="$seconds" -v f="$floor" -v k="$kib" \
    'BEGIN {printf "%-26s %8.3f s %7.2fx %8.1f MiB\n", n, s, s / f, k / 1024}'
}

# Gives 1% of the library's files new contents times (mtime and ctime), and copies in a few new
# files with their old times kept; each call changes other files.
changed_round=0
change_one_percent() {
  changed_round=$((changed_round + 1))
  find "$root" -type f -name 'IMG_*.JPG' | awk -v r="$changed_round" 'NR % 100 == r' |
    xargs -r touch
  local folder="$root/2010/00"
  for i in $(seq 1 $((size / 2000 + 1))); do
    cp -p "$work/templates/p$((i % 12)).jpg" "$folder/NEW_${changed_round}_$i.JPG"
  done
}

export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" TZ=UTC
mkdir -p "$HOME"
echo "binary: $binary"
echo "median of 3 runs each, warm page cache; ratio to the find floor of the same size"
for size in "${sizes[@]}"; do
  root="$work/library-$size"
  mkdir -p "$root"
  generate "$root" "$size"
  files=$(find "$root" -type f | wc -l)
  export XDG_PICTURES_DIR="$root"
  find "$root" -type f -printf '%s %T@ %C@\n' >/dev/null  # warm the caches for both
  echo "== $size assets ($files files)"
  read -r floor kib _ < <(median3 : find "$root" -type f -printf '%s %T@ %C@\n')
  row "find floor" "$floor" "$kib"
  read -r seconds kib _ < <(out="$work/cold.out" median3 'rm -rf "$XDG_CACHE_HOME"' "$binary" list)
  row "list, cold (no index)" "$seconds" "$kib"
  read -r seconds kib _ < <(out="$work/warm.out" median3 : "$binary" list)
  row "list, warm (index)" "$seconds" "$kib"
  if cmp -s "$work/cold.out" "$work/warm.out"; then
    echo "cold and warm output: identical ($(wc -l <"$work/cold.out") lines)"
  else
    echo "cold and warm output: DIFFERENT"
  fi
  # Each run sees 1% of the files changed since the time it is given.
  read -r seconds kib _ < <(for _ in 1 2 3; do
    since="$(date -u +%Y-%m-%dT%H:%M:%S.%3NZ)"
    sleep 0.01
    change_one_percent
    out="$work/since.out" measure "$binary" list --since "$since"
    wc -l <"$work/since.out" >"$work/since.lines"
  done | median)
  row "list --since, 1% changed" "$seconds" "$kib"
  echo "list --since printed $(cat "$work/since.lines") lines"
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
human() { awk '{printf "%8.3f s %8.1f MiB\n", $1, $2 / 1024}'; }
echo "cp:                $(measure cp "$root/big.mov" "$work/out-cp/big.mov" | human)"
echo "cp, then sync:     $(measure sh -c 'cp "$1" "$2" && sync "$2"' sh "$root/big.mov" "$work/out-cp/big2.mov" | human)"
echo "export:            $(measure "$binary" export big/0 "$work/out-export" | human)"
cmp "$root/big.mov" "$work/out-export/big.mov" && echo "export: identical bytes"
