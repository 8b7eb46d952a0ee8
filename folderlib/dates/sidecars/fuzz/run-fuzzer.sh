#!/usr/bin/env bash
# Builds the sidecar and file-name date readers' libFuzzer target with clang and runs it, seeded
# with small XMP, Takeout JSON and file-name examples. Usage: run-fuzzer.sh [seconds, default 600]
# [extra libFuzzer flags]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../../.." && pwd)"
seconds="${1:-600}"
shift || true
out="$root/build-fuzz/sidecars"
mkdir -p "$out/corpus" "$out/seeds" "$out/artifacts"

parsers=()
for file in "$root"/folderlib/dates/parsers/*.cpp; do
  case "$file" in *_test.cpp | *_bench.cpp | */format_test_bytes.cpp | */exif_test_files.cpp) continue ;; esac
  parsers+=("$file")
done
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root" "${parsers[@]}" "$root/system/file_io.cpp" \
  "$root"/folderlib/dates/sidecars/{sidecar_text,takeout_sidecar,xmp_sidecar_date}.cpp \
  "$here/sidecar_dates_fuzzer.cpp" -o "$out/sidecar_dates_fuzzer"

cat >"$out/seeds/packet.xmp" <<'XMP'
<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF
 xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about=""
 xmlns:exif="http://ns.adobe.com/exif/1.0/" xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/"
 exif:DateTimeOriginal="2019-05-04T06:51:47.25+02:00"><!-- c --><photoshop:DateCreated>2018-02-03
 </photoshop:DateCreated><xmp:CreateDate>2017:01:02 03:04:05</xmp:CreateDate></rdf:Description>
</rdf:RDF></x:xmpmeta><?xpacket end='w'?>
XMP
printf '%s' '{"title":"IMG_1.jpg","a":[1,{"b":"}]"},null,-1.5e3],"creationTime":{"timestamp":"1"},"photoTakenTime":{"timestamp":"1577880000","formatted":"x\u0041"}}' \
  >"$out/seeds/takeout.json"
printf '%s' 'IMG_1.jpg.supplemental-metadata(1).json' >"$out/seeds/name1"
printf '%s' 'PXL_20200101_120000123.MP.jpg' >"$out/seeds/name2"
printf '%s' 'Screenshot 2020-01-01 at 12.00.00.png' >"$out/seeds/name3"

cd "$out"
./sidecar_dates_fuzzer -max_total_time="$seconds" -max_len=4096 \
  -artifact_prefix="$out/artifacts/" -print_final_stats=1 "$@" corpus seeds
