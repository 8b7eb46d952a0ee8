#!/usr/bin/env bash
# Measures kel-photos-backup: a first backup of a generated library (2,000 photos by default);
# a first backup of photos of about 2 MB (1,000 by default) against `rsync -a` + `sync` and
# `cp -a` + `sync` of the same library, and --verify of that backup against `sha256sum` and
# `b2sum` of the same copies (medians of 3); and a run that finds nothing to do on a large library
# (20,000 photos by default) against one warm `kel-photos list` of the same library, the floor
# of a run that compares the whole library.
# Run from anywhere after building (a Release build for figures):
# bench/backup_bench.sh [BINARY] [FIRST_SIZE] [NO_CHANGE_SIZE] [LARGE_COUNT]
# KEL_BACKUP_COMMAND names another backup command to measure (by default the one of this tree):
# either the script beside its package kel_photos_backup, or an earlier single-file command.
# rsync is needed only for its comparison, which is left out without it. Not a test: it prints
# figures and checks nothing beyond the backups being complete.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
binary="$(realpath "${1:-$here/build/cli/kel-photos}")"
first_size="${2:-2000}"
no_change_size="${3:-20000}"
large_count="${4:-1000}"
command="$(realpath "${KEL_BACKUP_COMMAND:-$here/backup/kel-photos-backup}")"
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
import importlib.machinery, importlib.util, os, shutil, sys
sys.dont_write_bytecode = True  # no __pycache__ beside the command in the source tree
command, library, backup, listing = sys.argv[1:]
if os.path.isdir(os.path.join(os.path.dirname(command), "kel_photos_backup")):
    sys.path.insert(0, os.path.dirname(command))
    from kel_photos_backup.listing import Resource, listing_lines, parse_lines
    from kel_photos_backup.naming import capture_month, numbered
    from kel_photos_backup.safe_fs import checksum_of, open_folder
    from kel_photos_backup.state import STATE_DIR, Copy, State
    with_library_mtime = True
else:  # a command in one file, whose state has no library modification times
    loader = importlib.machinery.SourceFileLoader("backup_command", command)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    (Resource, listing_lines, parse_lines, capture_month, numbered, checksum_of, open_folder,
     STATE_DIR, Copy, State) = (module.Resource, module.listing_lines, module.parse_lines,
                                module.capture_month, module.numbered, module.checksum_of,
                                module.open_folder, module.STATE_DIR, module.Copy, module.State)
    with_library_mtime = False
lines = listing_lines(open(listing, "rb").readlines())
pairs, unreadable = parse_lines(lines)
assert unreadable == 0
os.makedirs(backup, exist_ok=True)
backup_fd = os.open(backup, os.O_RDONLY | os.O_DIRECTORY)
state_fd = open_folder(backup_fd, STATE_DIR, create=True)
state = State(backup, state_fd)
state.load()
for line, record in pairs:
    resource = Resource(record)
    month = capture_month(resource.created)
    n = 1
    while state.owner(f"{month}/{numbered(resource.filename, n)}") is not None:
        n += 1
    path = f"{month}/{numbered(resource.filename, n)}"
    os.makedirs(os.path.join(backup, month), exist_ok=True)
    source = os.path.join(library, os.path.dirname(resource.asset_id), resource.filename)
    shutil.copy2(source, os.path.join(backup, path))
    fd = os.open(os.path.join(backup, path), os.O_RDONLY)
    checksum, _ = checksum_of(fd)
    st = os.fstat(fd)
    os.close(fd)
    extra = (os.stat(source).st_mtime_ns,) if with_library_mtime else ()
    state.claim(resource.key, Copy(path, resource.size, resource.modified, resource.created,
                                   st.st_size, st.st_mtime_ns, checksum, line, *extra))
state.commit()
state.close()
PY
}

# Each command's standard output is kept in $work/last.out.
source "$here/bench/measure.sh"
out="$work/last.out"

export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" TZ=UTC KEL_PHOTOS="$binary"
mkdir -p "$HOME"
echo "binary: $binary"
echo "command: $command"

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

echo "== first backup of $large_count photos of about 2 MB (median of 3; every run ends with sync)"
export XDG_PICTURES_DIR="$work/library-large-files"
python3 - "$work/templates" "$XDG_PICTURES_DIR" "$large_count" <<'PY'
import os, sys
templates, root, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
photos = [open(os.path.join(templates, f"p{i}.jpg"), "rb").read() for i in range(12)]
for n in range(count):
    folder = os.path.join(root, f"{n // 250:03d}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"IMG_{n:06d}.JPG"), "wb") as file:
        file.write(photos[n % 12] + os.urandom(2_000_000))
PY
"$binary" list >/dev/null
sync
large_run() {  # NAME COMMAND...: the median of 3 runs into a fresh folder, each ending with sync
  local name="$1"
  shift
  read -r seconds kib cpu _ < <(for _ in 1 2 3; do
    rm -rf "$work/copy"
    sync
    measure sh -c '"$@" && sync' sh "$@"
  done | median)
  printf '%-26s %7.2f s  CPU %6.2f s\n' "$name" "$seconds" "$cpu"
}
large_run "kel-photos-backup:" "$command" --create "$work/copy"
cat "$work/last.out"
if command -v rsync >/dev/null; then
  large_run "rsync -a:" rsync -a "$XDG_PICTURES_DIR/" "$work/copy/"
else
  echo "rsync -a: not installed, left out"
fi
large_run "cp -a:" cp -a "$XDG_PICTURES_DIR/." "$work/copy/"
rm -rf "$work/copy"
"$command" --create "$work/copy" >/dev/null
echo "== --verify of that backup against checksum tools on the same copies (warm caches, median of 3)"
verify_run() {
  local name="$1"
  shift
  read -r seconds kib cpu _ < <(for _ in 1 2 3; do measure "$@"; done | median)
  awk -v n="$name" -v s="$seconds" -v c="$cpu" -v mb="$(du -sm --exclude=.kel-photos-backup \
    "$work/copy" | cut -f1)" 'BEGIN {printf "%-26s %7.2f s  CPU %6.2f s  %6.0f MB/s\n", n, s, c, mb / s}'
}
verify_run "kel-photos-backup --verify:" "$command" --verify "$work/copy"
cat "$work/last.out"
for tool in sha256sum b2sum; do
  verify_run "$tool:" sh -c 'find "$2" -type f ! -path "*/.kel-photos-backup/*" -print0 |
    xargs -0 "$1" >/dev/null' sh "$tool" "$work/copy"
done
rm -rf "$work/copy" "$XDG_PICTURES_DIR" "$XDG_CACHE_HOME"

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
