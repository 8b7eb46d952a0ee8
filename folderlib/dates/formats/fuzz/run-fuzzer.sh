#!/usr/bin/env bash
# Builds one format date reader's libFuzzer target with clang and runs it, seeded with the
# sample files of its format and the seeds here.
# Usage: run-fuzzer.sh heif|quicktime|cr3|avchd|x3f|gif|matroska|asf [seconds, default 600]
#        [extra libFuzzer flags]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../../.." && pwd)"
reader="${1:?reader name}"
shift
seconds="${1:-600}"
shift || true
case "$reader" in
  heif) extensions="heic HEIC heif avif" ;;
  quicktime) extensions="mov mp4" ;;
  cr3) extensions="cr3" ;;
  avchd) extensions="mts m2ts" ;;
  x3f) extensions="x3f" ;;
  gif) extensions="gif" ;;
  matroska) extensions="mkv webm" ;;
  asf) extensions="wmv asf" ;;
  *) echo "unknown reader: $reader" >&2; exit 2 ;;
esac
out="$root/build-fuzz/$reader"
mkdir -p "$out/corpus" "$out/seeds" "$out/artifacts"

sources=()
for file in "$root"/folderlib/dates/formats/*.cpp; do
  case "$file" in *_test.cpp | *_bench.cpp | */format_test_bytes.cpp) continue ;; esac
  sources+=("$file")
done
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root" "${sources[@]}" "$root/folderlib/dates/exif/exif_date_tags.cpp" \
  "$root/folderlib/dates/readers/date_text.cpp" "$root/folderlib/dates/readers/xmp_dates.cpp" \
  "$root/folderlib/dates/capture_time.cpp" \
  "$here/${reader}_date_fuzzer.cpp" \
  -o "$out/${reader}_date_fuzzer"

samples="${KEL_SAMPLES_DIR:-$root/tests/samples}"
shopt -s nullglob
for extension in $extensions; do
  for file in "$samples"/*."$extension"; do cp "$file" "$out/seeds/"; done
done
for file in "$here"/seeds/"$reader"-*; do cp "$file" "$out/seeds/"; done

cd "$out"
./"${reader}_date_fuzzer" -max_total_time="$seconds" -max_len=262144 -timeout=10 \
  -artifact_prefix="$out/artifacts/" -print_final_stats=1 "$@" corpus seeds
