#!/usr/bin/env bash
# Writes the small example photo library in examples/library: a live photo (JPEG and MOV of one
# stem) with a sidecar, a RAW+JPEG pair, a lone video, a scan without any date, and hidden files
# that the library never lists. Dates are written into the files' metadata with exiv2 and
# ffmpeg, so a listing shows them as capture dates.
set -euo pipefail
cd "$(dirname "$0")"
out=library
rm -rf "$out"
mkdir -p "$out/2024/03" "$out/2023/raw" "$out/2023/clips" "$out/scans" "$out/.thumbnails"

ff() { ffmpeg -loglevel error -y "$@"; }
# A tiny still frame of the named test pattern.
still() { ff -f lavfi -i "$1=size=64x48:rate=1" -frames:v 1 "${@:2}"; }
# Sets the capture date (local wall time, sub-seconds, zone) in a photo's Exif.
date_photo() {
  exiv2 -M"set Exif.Photo.DateTimeOriginal $2" -M"set Exif.Photo.SubSecTimeOriginal $3" \
    -M"set Exif.Photo.OffsetTimeOriginal $4" -M"set Exif.Image.Model kel example" "$1"
}

# Live photo: 2024-03-01 12:00:00.250 at +01:00 (11:00:00.250Z); the movie carries the same
# moment as its QuickTime creation date.
still testsrc -q:v 8 "$out/2024/03/IMG_0001.JPG"
date_photo "$out/2024/03/IMG_0001.JPG" "2024:03:01 12:00:00" 250 "+01:00"
ff -f lavfi -i "testsrc=size=64x48:rate=5" -t 1 -c:v mpeg4 -q:v 20 \
  -metadata creation_time=2024-03-01T11:00:00.250Z \
  -metadata "com.apple.quicktime.creationdate=2024-03-01T12:00:00+0100" -movflags use_metadata_tags \
  "$out/2024/03/IMG_0001.MOV"
cat >"$out/2024/03/IMG_0001.xmp" <<'XMP'
<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="4"/></rdf:RDF></x:xmpmeta>
XMP

# RAW+JPEG of one shot, 2023-08-19 18:45:10 at -04:00. The raw file is a small TIFF-based
# stand-in with DNG's version tag; a real camera file would be far larger.
still smptebars -pix_fmt rgb24 -compression_algo deflate "$out/2023/raw/DSC_0042.tiff"
mv "$out/2023/raw/DSC_0042.tiff" "$out/2023/raw/DSC_0042.DNG"
exiv2 -M"set Exif.Image.DNGVersion Byte 1 4 0 0" "$out/2023/raw/DSC_0042.DNG"
date_photo "$out/2023/raw/DSC_0042.DNG" "2023:08:19 18:45:10" 0 "-04:00"
still smptebars -q:v 8 "$out/2023/raw/DSC_0042.JPG"
date_photo "$out/2023/raw/DSC_0042.JPG" "2023:08:19 18:45:10" 0 "-04:00"
cat >"$out/2023/raw/DSC_0042.DNG.xmp" <<'XMP'
<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Label="Red"/></rdf:RDF></x:xmpmeta>
XMP

# A lone video, recorded 2023-07-14 16:20:00 UTC.
ff -f lavfi -i "testsrc2=size=64x48:rate=5" -t 1 -c:v mpeg4 -q:v 20 \
  -metadata creation_time=2023-07-14T16:20:00Z "$out/2023/clips/beach.mp4"

# A scan with no date in it: its creation date is the file's modification time.
still rgbtestsrc "$out/scans/scan_001.png"
touch -d "2022-05-06T07:08:09Z" "$out/scans/scan_001.png"

# Hidden entries, never listed.
still testsrc -q:v 8 "$out/.hidden_preview.jpg"
still testsrc "$out/.thumbnails/IMG_0001.png"
