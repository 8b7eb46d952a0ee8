#!/usr/bin/env bash
# Builds the EXIF date reader's libFuzzer target with clang and runs it, seeded with the first
# 64 KB of each sample file. Usage: run-fuzzer.sh [seconds, default 600] [extra libFuzzer flags]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../../.." && pwd)"
seconds="${1:-600}"
shift || true
out="$root/build-fuzz"
mkdir -p "$out/corpus" "$out/seeds" "$out/artifacts"

clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root" "$root/folderlib/dates/exif/exif_date_tags.cpp" \
  "$root/folderlib/dates/readers/date_text.cpp" "$root/folderlib/dates/readers/xmp_dates.cpp" \
  "$root/folderlib/dates/capture_time.cpp" \
  "$here/exif_date_tags_fuzzer.cpp" \
  -o "$out/exif_date_tags_fuzzer"

samples="${KEL_SAMPLES_DIR:-$root/tests/samples}"
for file in "$samples"/* "$here"/seeds/*; do
  [ -f "$file" ] && head -c 65536 "$file" >"$out/seeds/$(basename "$file")"
done

cd "$out"
./exif_date_tags_fuzzer -max_total_time="$seconds" -max_len=65536 \
  -artifact_prefix="$out/artifacts/" -print_final_stats=1 "$@" corpus seeds
