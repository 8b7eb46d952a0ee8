#!/usr/bin/env python3
"""Generates picture folders shaped like a phone's camera roll, a camera's library, or that of a
camera that keeps a RAW beside each JPEG, for bench/library_mix_bench.sh; or made of one kind of
file whose date comes from one source only: compact cameras' AVI movies (IDIT chunk), HEIF and
AVIF image sequences (movie header), or files without metadata named by messenger desktop apps
and the desktop screenshot tool.

Every file is a copy of a real sample (or a short cut of one), with its capture dates patched to
another moment in most copies and left as they are in the rest. Files are padded to the sizes
phones and cameras write with a trailing `free` box (HEIF and QuickTime) or bytes after the end
of the image (JPEG); the padding is a hole, so a large library needs little disk. With DATA_MIB,
the padding within the first DATA_MIB MiB of each file is written out as zero bytes instead, so
the file's start lies on the disk as a real photo's would: a hole is read without touching the
disk, and files of a few kilobytes each lie next to one another.

  library_mix.py templates SAMPLES_DIR TEMPLATE_DIR
  library_mix.py generate phone|camera|pairs|avi|sequence|names COUNT ROOT TEMPLATE_DIR [DATA_MIB]
  library_mix.py rewrite ROOT ROUND     (rewrites 1 % of the media files in place)
"""
import datetime
import os
import random
import re
import struct
import subprocess
import sys

MEDIA = (".heic", ".jpg", ".mov", ".mp4", ".avi", ".avif")
EXIF_DATE = re.compile(rb"(?<![0-9])[12][0-9]{3}:[01][0-9]:[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]")
ISO_DATE = re.compile(rb"(?<![0-9])[12][0-9]{3}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")
EPOCH_1904 = datetime.datetime(1904, 1, 1)
MIB = 1 << 20


def templates(samples, out):
    """Copies the real samples used and cuts short movies out of the real movies."""
    os.makedirs(out, exist_ok=True)
    for name in ("IMG_5195.HEIC", "photo.heic", "spring_1440x960.heic", "Apple.jpg",
                 "Canon1DmkIII.jpg", "ship.jpg", "prairie_falcon.jpg", "buggy_panorama.jpg",
                 "image-2011.jpg", "Sigma.jpg", "no-exif.jpg", "small_video.mp4", "CanonRaw.cr2"):
        with open(os.path.join(samples, name), "rb") as source:
            data = source.read()
        with open(os.path.join(out, name), "wb") as target:
            target.write(data)

    def cut(source, target, *options):
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", os.path.join(samples, source),
                        *options, "-c", "copy", os.path.join(out, target)], check=True)

    # A phone's movie: the mdat first, the moov with Apple's creation date last.
    apple = ["-map_metadata", "-1", "-movflags", "use_metadata_tags",
             "-metadata", "com.apple.quicktime.creationdate=2021-04-11T15:47:53-0500",
             "-metadata", "creation_time=2021-04-11T20:47:53Z"]
    cut("sample_640x360.mov", "live.mov", "-t", "0.5", *apple)
    cut("sample_640x360.mov", "video.mov", "-t", "1", *apple)
    cut("sample_640x360.mov", "undated.mov", "-t", "0.5", "-map_metadata", "-1")
    cut("mp42-hvc1.mp4", "clip.mp4", "-t", "0.3", "-metadata", "creation_time=2023-09-22T16:35:02Z")

    for name in ("RIFF.avi", "PNG.png"):
        with open(os.path.join(samples, name), "rb") as source:
            data = source.read()
        with open(os.path.join(out, name), "wb") as target:
            target.write(data)
        # A compact camera's AVI: the real one, its IDIT in EXIF form, which patch() rewrites.
        if name == "RIFF.avi":
            at = data.index(b"IDIT") + 8
            text = b"2003:03:10 15:04:43"
            with open(os.path.join(out, "camera.avi"), "wb") as target:
                target.write(data[:at] + text + bytes(26 - len(text)) + data[at + 26:])
    # Image sequences whose only date is their movie header: an AVIF one with an image item and
    # no Exif, and a HEIF one without items.
    def box(kind, content):
        return struct.pack(">I", len(content) + 8) + kind + content

    def full_box(kind, content):
        return box(kind, bytes(4) + content)

    created = int((datetime.datetime(2023, 9, 22, 16, 35, 2) - EPOCH_1904).total_seconds())
    moov = box(b"moov", full_box(b"mvhd", struct.pack(">III", created, created, 600) + bytes(84)))
    items = full_box(b"meta", full_box(b"hdlr", bytes(4) + b"pict" + bytes(13)) + full_box(
        b"iinf", struct.pack(">H", 1) + box(b"infe", b"\x02\0\0\0\0\x01\0\0av01\0")))
    frames = box(b"mdat", bytes(4096))
    with open(os.path.join(out, "sequence.avif"), "wb") as target:
        target.write(box(b"ftyp", b"avis" + bytes(4) + b"avifmsf1miaf") + items + moov + frames)
    with open(os.path.join(out, "burst.heic"), "wb") as target:
        target.write(box(b"ftyp", b"hevc" + bytes(4) + b"msf1mif1") + moov + frames)


class Template:
    """A file's bytes and the places of its date fields."""

    def __init__(self, data, name=""):
        self.data = data
        self.name = name
        self.bmff = data[4:8] == b"ftyp"
        self.exif = [m.start() for m in EXIF_DATE.finditer(data)]
        self.iso = [m.start() for m in ISO_DATE.finditer(data)]
        self.mvhd = []
        at = data.find(b"mvhd")
        if at > 0 and at + 32 < len(data):
            size = 8 if data[at + 4] == 1 else 4
            for field in (at + 8, at + 8 + size):
                if int.from_bytes(data[field:field + size], "big") != 0:
                    self.mvhd.append((field, size))

    @staticmethod
    def load(path):
        with open(path, "rb") as f:
            return Template(f.read(), os.path.basename(path))

def patch(data, template, moment):
    """Puts `moment` (a naive datetime) into every date field the template has."""
    exif = moment.strftime("%Y:%m:%d %H:%M:%S").encode()
    iso = moment.strftime("%Y-%m-%dT%H:%M:%S").encode()
    seconds = int((moment - EPOCH_1904).total_seconds())
    for at in template.exif:
        data[at:at + 19] = exif
    for at in template.iso:
        data[at:at + 19] = iso
    for at, size in template.mvhd:
        data[at:at + size] = seconds.to_bytes(size, "big")


def write(path, template, size, moment, mtime, data_bytes=0):
    data = bytearray(template.data)
    if moment is not None:
        patch(data, template, moment)
    with open(path, "wb") as f:
        f.write(data)
        padding = size - len(data)
        if padding > 8:
            if template.bmff:
                f.write(struct.pack(">I", padding) + b"free")
            written = f.tell()
            if written < min(size, data_bytes):
                f.write(bytes(min(size, data_bytes) - written))
            f.truncate(size)
    os.utime(path, (mtime, mtime))


# (template, share, smallest MiB, largest MiB); shares within each kind of file.
PHONE = {
    "heic": [("photo.heic", 55, 1.2, 3.5), ("spring_1440x960.heic", 43, 1.2, 3.5),
             ("IMG_5195.HEIC", 2, 1.2, 3.5)],
    "live": [("live.mov", 97, 1.5, 4), ("undated.mov", 3, 1.5, 4)],
    "video": [("video.mov", 90, 10, 120), ("undated.mov", 10, 10, 120)],
    "jpeg": [("Apple.jpg", 40, 0.5, 3), ("no-exif.jpg", 30, 0.2, 1), ("ship.jpg", 30, 0.5, 3)],
}
CAMERA = {
    "jpeg": [("Canon1DmkIII.jpg", 30, 3, 9), ("ship.jpg", 20, 3, 9), ("prairie_falcon.jpg", 5, 3, 9),
             ("buggy_panorama.jpg", 15, 3, 9), ("image-2011.jpg", 10, 2, 6), ("Sigma.jpg", 15, 2, 6),
             ("no-exif.jpg", 5, 1, 4)],
    "heic": [("photo.heic", 50, 1.5, 4), ("spring_1440x960.heic", 48, 1.5, 4),
             ("IMG_5195.HEIC", 2, 1.5, 4)],
    "video": [("clip.mp4", 45, 30, 300), ("video.mov", 45, 30, 300), ("small_video.mp4", 10, 5, 30)],
}


# A camera set to keep a RAW beside each JPEG: every asset has two photos, whose order the
# listing keeps.
PAIRS = {"jpeg": [("Canon1DmkIII.jpg", 60, 3, 9), ("ship.jpg", 40, 3, 9)],
         "raw": [("CanonRaw.cr2", 100, 20, 30)]}

# Libraries of one kind of file each, for what each date source costs.
AVI = {"avi": [("RIFF.avi", 30, 5, 40), ("camera.avi", 70, 5, 40)]}
SEQUENCE = {"sequence": [("sequence.avif", 60, 0.5, 3), ("burst.heic", 40, 1, 4)]}
# Messenger copies without metadata (their app strips it), and desktop screenshots.
NAMES = {"photo": [("no-exif.jpg", 100, 0.1, 1)], "video": [("undated.mov", 100, 1, 20)],
         "screenshot": [("PNG.png", 100, 0.1, 1)]}
NAME_FORMS = {"photo": ("photo_%Y-%m-%d_%H-%M-%S", ".jpg"),
              "video": ("video_%Y-%m-%d_%H-%M-%S", ".mp4"),
              "screenshot": ("Screenshot from %Y-%m-%d %H-%M-%S", ".png")}
ONE_SOURCE = {"avi": AVI, "sequence": SEQUENCE, "names": NAMES}


def pick(rng, choices):
    total = sum(c[1] for c in choices)
    point = rng.uniform(0, total)
    for choice in choices:
        point -= choice[1]
        if point <= 0:
            return choice
    return choices[-1]


def generate(kind, count, root, template_dir, data_mib=0):
    cache = {}

    def template(name):
        if name not in cache:
            cache[name] = Template.load(os.path.join(template_dir, name))
        return cache[name]

    rng = random.Random(f"{kind}-{count}")
    if kind in ONE_SOURCE:
        generate_one_source(kind, count, root, template, rng)
        return
    mix = PHONE if kind == "phone" else PAIRS if kind == "pairs" else CAMERA
    start = datetime.datetime(2012, 1, 1)
    span = int((datetime.datetime(2024, 12, 31) - start).total_seconds())
    per_folder = 1000 if kind == "phone" else 400
    for n in range(count):
        if kind == "phone":
            folder = os.path.join(root, "DCIM", f"{100 + n // per_folder}APPLE")
            roll = rng.uniform(0, 100)
            shape = "live" if roll < 55 else "heic" if roll < 88 else "video" if roll < 94 else "jpeg"
            stem = f"IMG_{n % 10000:04d}"
        else:
            folder = os.path.join(root, f"{2012 + n // 10000}", f"{(n // per_folder) % 25:02d}")
            roll = rng.uniform(0, 100)
            shape = ("pairs" if kind == "pairs" else
                     "jpeg" if roll < 84 else "heic" if roll < 92 else "video")
            stem = f"DSC_{n:06d}"
        if n % per_folder == 0:
            os.makedirs(folder, exist_ok=True)
        moment = start + datetime.timedelta(seconds=rng.randrange(span))
        mtime = (moment - datetime.datetime(1970, 1, 1)).total_seconds() + rng.randrange(86400)
        # Most copies carry a date of their own; the rest keep the sample's.
        patched = moment if rng.random() < 0.7 else None
        parts = ([("heic", ".HEIC"), ("live", ".MOV")] if shape == "live" else
                 [("jpeg", ".JPG"), ("raw", ".CR2")] if shape == "pairs" else [(shape, None)])
        for part, extension in parts:
            name, _, smallest, largest = pick(rng, mix[part])
            if extension is None:
                extension = os.path.splitext(name)[1].upper()
            size = int(rng.uniform(smallest, largest) * MIB)
            write(os.path.join(folder, stem + extension), template(name), size, patched, mtime,
                  int(data_mib * MIB))


def generate_one_source(kind, count, root, template, rng):
    mix = ONE_SOURCE[kind]
    start = datetime.datetime(2012, 1, 1)
    span = int((datetime.datetime(2024, 12, 31) - start).total_seconds())
    per_folder = 500
    for n in range(count):
        folder = os.path.join(root, f"{n // per_folder:03d}")
        if n % per_folder == 0:
            os.makedirs(folder, exist_ok=True)
        moment = start + datetime.timedelta(seconds=rng.randrange(span))
        mtime = (moment - datetime.datetime(1970, 1, 1)).total_seconds() + rng.randrange(86400)
        if kind == "names":
            roll = rng.uniform(0, 100)
            part = "photo" if roll < 70 else "screenshot" if roll < 90 else "video"
            # A second suffix keeps names of the same second apart.
            form, extension = NAME_FORMS[part]
            stem = moment.strftime(form) + (f" ({n})" if part != "screenshot" else f"-{n}")
            patched = None
        else:
            part = kind
            stem = f"MOV_{n:05d}" if kind == "avi" else f"SEQ_{n:05d}"
            extension = None
            patched = moment if rng.random() < 0.7 else None
        name, _, smallest, largest = pick(rng, mix[part])
        if extension is None:
            extension = os.path.splitext(name)[1].upper()
        size = int(rng.uniform(smallest, largest) * MIB)
        write(os.path.join(folder, stem + extension), template(name), size, patched, mtime)


def rewrite(root, round_number):
    """Rewrites the date fields (or else the first block) of 1 % of the media files in place."""
    paths = []
    for folder, subfolders, names in os.walk(root):
        subfolders.sort()
        for name in sorted(names):
            if name.lower().endswith(MEDIA):
                paths.append(os.path.join(folder, name))
    rng = random.Random(round_number)
    moment = datetime.datetime(2024, 6, 1) + datetime.timedelta(seconds=rng.randrange(10**7))
    for path in paths[round_number % 100::100]:
        with open(path, "r+b") as f:
            head = bytearray(f.read(MIB))
            fields = Template(bytes(head))
            patch(head, fields, moment)
            places = [(at, 19) for at in fields.exif + fields.iso] + fields.mvhd
            # Only the changed bytes are written, so the padding stays a hole.
            for at, size in places or [(0, min(len(head), 4096))]:
                f.seek(at)
                f.write(head[at:at + size])


def main():
    command = sys.argv[1]
    if command == "templates":
        templates(sys.argv[2], sys.argv[3])
    elif command == "generate":
        generate(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5],
                 float(sys.argv[6]) if len(sys.argv) > 6 else 0)
    elif command == "rewrite":
        rewrite(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
