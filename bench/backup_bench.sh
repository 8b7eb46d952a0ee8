#!/usr/bin/env bash
# Measures kel-photos-backup: a first backup of a generated library (2,000 photos by default),
# and a run that finds nothing to do on a large one (100,000 photos by default) against one warm
# `kel-photos list` of the same library, the floor of a run that compares the whole library.
# Run from anywhere after building (a Release build for figures):
# bench/backup_bench.sh [BINARY] [FIRST_SIZE] [NO_CHANGE_SIZE]
# Not a test: it prints figures and checks nothing beyond the backups being complete.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
binary="$(realpath "${1:-$here/build/cli/kel-photos}")"
first_size="${2:-2000}"
no_change_size="${3:-100000}"
command="$here/backup/kel-photos-backup"
work="$(mktemp -d "${TMPDIR:-/tmp}/kel-backup-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Templates: small JPEGs with Exif capture dates in twelve different months.
mkdir -p "$work/templates"
for i in $(seq 0 11); do
  ffmpeg -loglevel error -f lavfi -i "testsrc=size=160x120:rate=1" -frames:v 1 -q:v 6 \
    "$work/templates/p$i.jpg"
  exiv2 -M"set Exif.Photo.DateTimeOriginal 20$((10 + i)):$(printf %02d $((i + 1))):11 12:00:00" \
    "$work/templates/p$i.jpg"
done

# Writes N photos in folders of 500; the first name of each folder is the same, so that some
# copies need a " (2)" name.
generate() {
  python3 - "$work/templates" "$1" "$2" <<'PY'
import os, sys
templates, root, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
photos = [open(os.path.join(templates, f"p{i}.jpg"), "rb").read() for i in range(12)]
for n in range(count):
    folder = os.path.join(root, f"{n // 500:03d}")
    if n % 500 == 0:
        os.makedirs(folder, exist_ok=True)
    name = f"IMG_{0 if n % 500 == 0 else n:06d}.JPG"
    open(os.path.join(folder, name), "wb").write(photos[n % 12] + n.to_bytes(4, "little"))
PY
}

# Fills a backup folder as a complete run of the command would have, without exporting every
# file (which is what the first-backup figure measures): the command's own state code, and
# copies made with their times kept. (Hard links would change the library files' change times.)
seed_backup() {
  "$binary" list >"$work/seed.list"
  python3 - "$command" "$XDG_PICTURES_DIR" "$1" "$work/seed.list" <<'PY'
import importlib.machinery, os, shutil, sys
sys.dont_write_bytecode = True  # no __pycache__ beside the command in the source tree
command, library, backup, listing = sys.argv[1:]
backup_command = importlib.machinery.SourceFileLoader("backup_command", command).load_module()
lines = backup_command.listing_lines(open(listing, "rb").readlines())
pairs, unreadable = backup_command.parse_lines(lines)
assert unreadable == 0
state = backup_command.State(backup)
# Saved in the listing's order, as a run that found every file in the backup leaves it.
state.listing = lines
for line, record in pairs:
    resource = backup_command.Resource(record)
    month = backup_command.capture_month(resource.created)
    n = 1
    while state.owner(f"{month}/{backup_command.numbered(resource.filename, n)}") is not None:
        n += 1
    path = f"{month}/{backup_command.numbered(resource.filename, n)}"
    os.makedirs(os.path.join(backup, month), exist_ok=True)
    source = os.path.join(library, os.path.dirname(resource.asset_id), resource.filename)
    shutil.copy2(source, os.path.join(backup, path))
    st = os.stat(os.path.join(backup, path))
    state.claim(resource.key, backup_command.Copy(path, resource.size, resource.modified,
                                                  st.st_size, st.st_mtime_ns, line))
os.makedirs(os.path.join(backup, backup_command.STATE_DIR), exist_ok=True)
state.save()
PY
}

# Each command's standard output is kept in $work/last.out.
source "$here/bench/measure.sh"
out="$work/last.out"

export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" TZ=UTC KEL_PHOTOS="$binary"
mkdir -p "$HOME"
echo "binary: $binary"

echo "== first backup of $first_size photos"
export XDG_PICTURES_DIR="$work/library-first"
generate "$XDG_PICTURES_DIR" "$first_size"
"$binary" list >/dev/null  # capture dates read once, as on any machine that listed before
read -r seconds kib cpu < <(measure "$command" --create "$work/backup-first")
cat "$work/last.out"
awk -v s="$seconds" -v n="$first_size" -v k="$kib" -v c="$cpu" 'BEGIN {
  printf "first backup: %.2f s (CPU %.2f s), %.1f ms per photo, peak %.1f MiB\n", s, c,
    1000 * s / n, k / 1024 }'
# The same number of bare exports, one process each, as the floor of copying file by file.
"$binary" list >"$work/first.list"
python3 -c 'import json, sys
for line in open(sys.argv[1]): print(json.loads(line)["id"])' "$work/first.list" >"$work/first.ids"
read -r seconds kib cpu < <(measure sh -c 'while IFS= read -r id; do
  "$1" export "$id" "$2" >/dev/null 2>&1 || exit 1; done <"$3"' sh "$binary" "$work/bare" \
  "$work/first.ids")
awk -v s="$seconds" -v n="$first_size" -v c="$cpu" \
  'BEGIN {printf "bare export loop: %.2f s (CPU %.2f s), %.1f ms per photo\n", s, c, 1000 * s / n}'
read -r seconds kib cpu < <(measure "$command" "$work/backup-first")
cat "$work/last.out"
printf 'no-change run of the same library: %.3f s\n' "$seconds"
rm -rf "$work/library-first" "$work/backup-first" "$work/bare" "$XDG_CACHE_HOME"

echo "== no-change run on $no_change_size photos (median of 3, warm caches)"
export XDG_PICTURES_DIR="$work/library-large"
generate "$XDG_PICTURES_DIR" "$no_change_size"
seed_backup "$work/backup-large"
"$binary" list >/dev/null
read -r list_seconds list_kib list_cpu _ < <(for _ in 1 2 3; do measure "$binary" list; done | median)
read -r run_seconds run_kib run_cpu _ < <(for _ in 1 2 3; do
  measure "$command" "$work/backup-large"; done | median)
cat "$work/last.out"
awk -v l="$list_seconds" -v lk="$list_kib" -v lc="$list_cpu" \
  -v r="$run_seconds" -v rk="$run_kib" -v rc="$run_cpu" 'BEGIN {
  printf "kel-photos list:    %7.3f s (%.2fx)  CPU %7.3f s (%.2fx)  peak %7.1f MiB\n", l, 1, lc, 1,
    lk / 1024
  printf "kel-photos-backup:  %7.3f s (%.2fx)  CPU %7.3f s (%.2fx)  peak %7.1f MiB\n", r, r / l,
    rc, rc / lc, rk / 1024
}'
