#!/usr/bin/env bash
# Measures `list` on two kinds of generated library against the floor of reading the same folder
# tree (find printing size, mtime and ctime of every file):
#   phone:  a phone's camera roll, 55 % HEIC+MOV live photos, 33 % HEIC, 6 % MOV, 6 % JPEG
#   camera: a camera's library, 84 % JPEG, 8 % HEIC, 8 % MP4/MOV
#   pairs:  a camera's library that keeps a RAW beside each JPEG (two photos an asset)
# made of copies of the real samples (see bench/library_mix.py), at each size. For each: cold
# (no index), warm (index) and --since after 1 % of the files were rewritten in place, as the
# median of 3 runs and its ratio to the median floor of the same run, with the peak memory and
# whether a reader process was started.
# Run from anywhere after building (a Release build for figures):
#   bench/library_mix_bench.sh [BINARY] [SIZES...]        (sizes default to 20000 100000)
# KEL_BENCH_KINDS="phone camera" picks the kinds; KEL_BENCH_SAMPLES the samples folder. The kinds
# avi, sequence and names are libraries whose dates come from one source each (compact cameras'
# AVI date chunks, image sequences' movie headers, messenger and screenshot names), for what that
# source costs; see bench/library_mix.py. KEL_BENCH_COLD_RUNS sets the runs of the cold listing
# (default 3), for a binary that reads whole files, whose cold runs take minutes each.
# Needs python3, ffmpeg and /usr/bin/time. Uses up to ~8 GB in $TMPDIR (/tmp) at 100000 assets,
# removed at the end. Not a test: it prints figures and checks nothing.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
binary="$(realpath "${1:-$here/build/cli/kel-photos}")"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(20000 100000)
read -r -a kinds <<<"${KEL_BENCH_KINDS:-phone camera}"
cold_runs="${KEL_BENCH_COLD_RUNS:-3}"
samples="${KEL_BENCH_SAMPLES:-$here/tests/samples}"
generator="$here/bench/library_mix.py"
work="$(mktemp -d "${TMPDIR:-/tmp}/kel-mix-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

python3 "$generator" templates "$samples" "$work/templates"

# The tool runs from a copy whose reader program is a wrapper noting each start, so every run
# tells whether it started reader processes (the reader program is found beside the tool).
reader="$(find "$(dirname "$binary")/.." -maxdepth 4 -type f -name kel-photos-reader -perm -u+x |
  head -1)"
tool="$binary"
readers_log="$work/readers.log"
if [ -n "$reader" ]; then
  reader="$(realpath "$reader")"
  relative="$(realpath --relative-to="$(dirname "$binary")" "$(dirname "$reader")")"
  mkdir -p "$work/bin/$relative"
  cp "$binary" "$work/bin/kel-photos"
  tool="$work/bin/kel-photos"
  printf '#!/bin/sh\necho started >>"%s"\nexec "%s" "$@"\n' "$readers_log" "$reader" \
    >"$work/bin/$relative/kel-photos-reader"
  chmod +x "$work/bin/$relative/kel-photos-reader"
fi

source "$here/bench/measure.sh"

# Each run also notes how many reader processes it started.
measure() {
  : >"$readers_log"
  echo "$(measure_run "$@") $(wc -l <"$readers_log")"
}

# One row: case, median seconds, ratio to the floor, peak RSS, reader processes started.
row() {
  local name="$1" seconds="$2" kib="$3" starts="${4:-}" runs="${5:-3}"
  local readers=""
  if [ -n "$starts" ]; then
    if [ -z "$reader" ]; then
      readers="readers: unknown"
    elif [ "$starts" -eq 0 ]; then
      readers="readers: none"
    else
      readers="readers: started ($starts in $runs runs)"
    fi
  fi
  awk -v n="$name" -v s="$seconds" -v f="$floor" -v k="$kib" -v r="$readers" \
    'BEGIN {printf "%-30s %8.3f s %7.2fx %8.1f MiB  %s\n", n, s, s / f, k / 1024, r}'
}

export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" TZ=UTC
mkdir -p "$HOME"
echo "binary: $binary"
echo "median of 3 runs each, warm page cache; ratio to the find floor of the same library"
for size in "${sizes[@]}"; do
  for kind in "${kinds[@]}"; do
    root="$work/library-$kind-$size"
    mkdir -p "$root"
    python3 "$generator" generate "$kind" "$size" "$root" "$work/templates"
    files=$(find "$root" -type f | wc -l)
    export XDG_PICTURES_DIR="$root"
    floor_command=(find "$root" -type f -printf '%s %T@ %C@\n')
    "${floor_command[@]}" >/dev/null # warm the caches for both
    echo "== $kind library, $size assets ($files files," \
      "$(du -s --apparent-size -BG "$root" | cut -f1) apparent, $(du -s -BM "$root" | cut -f1) on disk)"
    read -r floor kib _ < <(median3 : "${floor_command[@]}")
    row "find floor" "$floor" "$kib"
    read -r seconds kib _ starts < <(for _ in $(seq "$cold_runs"); do
      rm -rf "$XDG_CACHE_HOME"
      out="$work/cold.out" measure "$tool" list
    done | median)
    row "list, cold (no index)$([ "$cold_runs" -eq 3 ] || echo ", $cold_runs runs")" "$seconds" "$kib" \
      "$starts" "$cold_runs"
    read -r seconds kib _ starts < <(out="$work/warm.out" median3 : "$tool" list)
    row "list, warm (index)" "$seconds" "$kib" "$starts"
    if cmp -s "$work/cold.out" "$work/warm.out"; then
      echo "cold and warm output: identical ($(wc -l <"$work/cold.out") lines)"
    else
      echo "cold and warm output: DIFFERENT"
    fi
    # Where the capture dates came from: a record whose date is its file's modification time (to
    # the millisecond) took the file time; the generator sets every file's modification time a
    # whole number of seconds, 0 to 86399, after the date it writes in the file or its name.
    python3 - "$root" "$work/cold.out" <<'PY'
import datetime, json, os, sys
root, listed = sys.argv[1], sys.argv[2]
records = file_time = 0
with open(listed) as lines:
    for line in lines:
        record = json.loads(line)
        records += 1
        path = os.path.join(root, os.path.dirname(record["assetId"]), record["filename"])
        mtime = datetime.datetime.fromtimestamp(os.stat(path).st_mtime, datetime.timezone.utc)
        if mtime.strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z" == record["created"]:
            file_time += 1
print(f"capture dates: {records - file_time} of {records} records from the files' contents or"
      f" names, {file_time} from the file time")
PY
    # Each run sees another 1 % of the files rewritten since the time it is given.
    read -r seconds kib _ starts < <(for round in 1 2 3; do
      since="$(date -u +%Y-%m-%dT%H:%M:%S.%3NZ)"
      sleep 0.01
      python3 "$generator" rewrite "$root" "$round"
      out="$work/since.out" measure "$tool" list --since "$since"
      wc -l <"$work/since.out" >"$work/since.lines.$round"
    done | median)
    row "list --since, 1% rewritten" "$seconds" "$kib" "$starts"
    echo "list --since printed $(cat "$work"/since.lines.* | tr '\n' ' ')lines"
    rm -rf "$root" "$XDG_CACHE_HOME" "$work"/*.out "$work"/since.lines.*
  done
done
