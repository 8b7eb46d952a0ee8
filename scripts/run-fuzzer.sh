#!/usr/bin/env bash
# Builds one libFuzzer target of the date readers with clang (address and undefined sanitizers)
# and runs it, seeded with the samples of its formats and the seeds beside its source.
# Usage: scripts/run-fuzzer.sh FUZZER [seconds, default 600] [extra libFuzzer flags]
#   FUZZER: exif_date_tags, sidecar_dates, or a format reader's: heif_date, quicktime_date,
#   cr3_date, avchd_date, x3f_date, gif_date, matroska_date, asf_date, avi_date
# The fuzzer's source (FUZZER_fuzzer.cpp) is found wherever it lies below the repository; the
# code it calls comes from an archive of the standard-library-only sources of the layers below
# it, so moving files between folders needs no change here.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
fuzzer="${1:?fuzzer name, see the usage in $0}"
shift
seconds="${1:-600}"
shift || true

source_file=$(find "$root" -path "$root/build*" -prune -o -path '*/fuzz/*' \
  -name "${fuzzer}_fuzzer.cpp" -print | head -n 1)
[ -n "$source_file" ] || { echo "no fuzzer named $fuzzer (no ${fuzzer}_fuzzer.cpp)" >&2; exit 2; }
seeds_dir="$(dirname "$source_file")/seeds"
samples="${KEL_SAMPLES_DIR:-$root/tests/samples}"

# What each fuzzer is seeded with and how long an input may be.
sample_patterns=()
seed_pattern="*"
max_len=262144
case "$fuzzer" in
  exif_date_tags) sample_patterns=("*"); max_len=65536 ;;
  sidecar_dates) max_len=4096 ;;
  heif_date) sample_patterns=("*.heic" "*.HEIC" "*.heif" "*.avif") ;;
  quicktime_date) sample_patterns=("*.mov" "*.mp4") ;;
  cr3_date) sample_patterns=("*.cr3") ;;
  avchd_date) sample_patterns=("*.mts" "*.m2ts") ;;
  x3f_date) sample_patterns=("*.x3f") ;;
  gif_date) sample_patterns=("*.gif") ;;
  matroska_date) sample_patterns=("*.mkv" "*.webm") ;;
  asf_date) sample_patterns=("*.wmv" "*.asf") ;;
  avi_date) sample_patterns=("*.avi") ;;
  *) echo "unknown fuzzer: $fuzzer" >&2; exit 2 ;;
esac
case "$fuzzer" in *_date) seed_pattern="${fuzzer%_date}-*" ;; esac

out="$root/build-fuzz"
objects="$out/objects"
run="$out/$fuzzer"
mkdir -p "$objects" "$run/corpus" "$run/seeds" "$run/artifacts"
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
  -I"$root")

# The archive: every source of the standard-library-only layers that is no test, benchmark,
# fuzzer or program, and includes no outside library. The linker takes from it only what the
# fuzzer reaches. Objects are rebuilt when their source or a header is newer.
newest_header=$(find "$root/folderlib" "$root/photos" "$root/system" "$root/text" -name '*.h' \
  -printf '%T@\n' | sort -n | tail -n 1)
mapfile -t sources < <(find "$root/folderlib/dates" "$root/photos" "$root/system" "$root/text" \
  -name '*.cpp' ! -name '*_test.cpp' ! -name '*_bench.cpp' ! -path '*/fuzz/*' \
  ! -path '*/test_support/*' -print0 | xargs -0 grep -L -E \
  '#include <(exiv2|libav|sqlite3|gtest|gmock|benchmark)|^int main\(' | sort)
stale=()
archived=()
for file in "${sources[@]}"; do
  object="$objects/$(realpath --relative-to="$root" "$file" | tr / _).o"
  archived+=("$object")
  if [ ! -f "$object" ] || [ "$file" -nt "$object" ] ||
    awk -v h="$newest_header" -v o="$(stat -c %Y "$object")" 'BEGIN {exit !(h > o)}'; then
    stale+=("$file")
  fi
done
if [ ${#stale[@]} -gt 0 ]; then
  export KEL_FUZZ_FLAGS="${flags[*]}"
  printf '%s\n' "${stale[@]}" | xargs -P "$(nproc)" -I{} bash -c \
    'clang++ $KEL_FUZZ_FLAGS -c "$1" -o "$2/$(realpath --relative-to="$3" "$1" | tr / _).o"' \
    _ {} "$objects" "$root"
fi
rm -f "$out/libkel-fuzz.a"
# Only the objects of today's sources: those of files since moved or removed stay out.
ar rcs "$out/libkel-fuzz.a" "${archived[@]}"
clang++ "${flags[@]/fuzzer-no-link/fuzzer}" "$source_file" "$out/libkel-fuzz.a" -lpthread \
  -o "$run/${fuzzer}_fuzzer"

shopt -s nullglob
for pattern in "${sample_patterns[@]}"; do
  for file in "$samples"/$pattern; do
    [ "$(basename "$file")" = README.md ] && continue
    head -c "$max_len" "$file" >"$run/seeds/$(basename "$file")"
  done
done
for file in "$seeds_dir"/$seed_pattern; do cp "$file" "$run/seeds/"; done

cd "$run"
./"${fuzzer}_fuzzer" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
  -artifact_prefix="$run/artifacts/" -print_final_stats=1 "$@" corpus seeds
