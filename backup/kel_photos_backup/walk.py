"""The files of the pictures folder that kel-photos does not list: sidecars and other files.

kel-photos lists photos and videos only, so the backup walks the pictures folder itself for the
rest, leaving out what kel-photos leaves out (names beginning with "." and everything below them:
application caches and thumbnails; the NAS folders @eaDir, #recycle, #snapshot and lost+found). A
link to a folder is followed only when the folder is inside the library, and every real folder
is walked once; links to files, and anything but regular files, are left out, so nothing outside
the library is ever read."""

import os
import pickle
import stat
import subprocess
import sys

# By extension, case-insensitive: the files kel-photos lists as photos and videos, and sidecars.
PHOTO_EXTENSIONS = frozenset(
    "jpg jpeg jpe jfif heic heif hif avif png gif webp tif tiff bmp jxl dng cr2 cr3 crw nef nrw "
    "arw srf sr2 orf rw2 raf pef srw rwl 3fr erf kdc mrw x3f iiq mov mp4 m4v 3gp 3g2 avi mkv "
    "webm mts m2ts mpg mpeg wmv".split())
PHOTO_EXTENSION_BYTES = frozenset(ext.encode() for ext in PHOTO_EXTENSIONS)
SIDECAR_EXTENSIONS = frozenset(("xmp", "aae", "json"))
SKIPPED_FOLDERS = frozenset((b"@eaDir", b"#recycle", b"#snapshot", b"lost+found"))


def extension(name):
    """The extension of a file name (bytes or text), lowercase, without the dot; "" if none."""
    if isinstance(name, bytes):
        name = name.decode("utf-8", "replace")
    stem, dot, ext = name.rpartition(".")
    return ext.lower() if dot and stem else ""


def stem(name):
    """A file name up to its last "." (the whole name when it has none)."""
    head, dot, _ = name.rpartition(b".")
    return head if dot and head else name


def sidecar_owner(name, stems):
    """The stem, among those of the photos and videos of the sidecar's folder, whose asset a
    sidecar of this name belongs to: the longest one the name begins with, followed by a ".";
    None when there is none. IMG_1.xmp, IMG_1.CR2.xmp, IMG_1.jpg.json and
    IMG_1.jpg.supplemental-metadata.json all belong to IMG_1."""
    best = None
    for i in range(len(name)):
        if name[i:i + 1] == b"." and i > 0 and name[:i] in stems:
            best = name[:i]
    return best


class WalkedFile:
    """A regular file of the pictures folder that kel-photos does not list."""

    __slots__ = ("path", "stat", "owner")

    def __init__(self, path, st, owner):
        self.path = path  # bytes, relative to the library folder
        self.stat = st
        self.owner = owner  # the stem of the asset a sidecar belongs to, or None


def walk_library(root):
    """The sidecars and other files below the library folder root (bytes), as WalkedFile, and
    the folders that could not be read, as (relative path, reason) pairs."""
    found, errors = [], []
    real_root = os.path.realpath(root)
    seen = set()

    def inside(path):
        real = os.path.realpath(path)
        return real == real_root or real.startswith(real_root.rstrip(b"/") + b"/")

    pending = [b""]
    while pending:
        relative = pending.pop()
        folder = os.path.join(root, relative) if relative else root
        try:
            st = os.stat(folder)
            if (st.st_dev, st.st_ino) in seen:
                continue
            seen.add((st.st_dev, st.st_ino))
            with os.scandir(folder) as entries:
                entries = list(entries)
        except OSError as error:
            errors.append((relative or b".", error.strerror))
            continue
        files, stems, folders = [], set(), []
        prefix = relative + b"/" if relative else b""
        for entry in entries:
            name = entry.name
            if name[:1] == b".":
                continue
            head, dot, ext = name.rpartition(b".")
            photo = bool(dot and head) and ext.lower() in PHOTO_EXTENSION_BYTES
            try:
                if entry.is_symlink():
                    if entry.is_dir() and inside(entry.path):
                        folders.append(prefix + name)
                    elif photo:
                        stems.add(head)  # a link to a photo counts as that photo
                    continue
                # A photo or video needs no status of its own (the folder's listing tells a
                # regular file), and they are most of the library: the loop stays short for them.
                if photo and entry.is_file(follow_symlinks=False):
                    stems.add(head)
                    continue
                if entry.is_dir(follow_symlinks=False):
                    if name not in SKIPPED_FOLDERS:
                        folders.append(prefix + name)
                    continue
                st = entry.stat(follow_symlinks=False)
            except OSError:
                continue
            if stat.S_ISREG(st.st_mode) and not photo:
                files.append((name, prefix + name, st, extension(name)))
        for name, path, st, ext in files:
            owner = sidecar_owner(name, stems) if ext in SIDECAR_EXTENSIONS else None
            found.append(WalkedFile(path, st, owner))
        # Depth first, in name order, as kel-photos walks.
        pending.extend(sorted(folders, reverse=True))
    return found, errors


# The walk as a program of its own (see walk_in_child): the package's folder and the library
# folder as arguments, the result pickled on standard output.
CHILD_PROGRAM = ("import os, pickle, sys; sys.path.insert(0, sys.argv[1]); "
                 "from kel_photos_backup.walk import walk_library; "
                 "found, errors = walk_library(os.fsencode(sys.argv[2])); "
                 "pickle.dump(([(f.path, f.stat, f.owner) for f in found], errors), "
                 "sys.stdout.buffer, protocol=pickle.HIGHEST_PROTOCOL)")


class ChildWalk:
    """walk_library(root) made by a process of its own, which runs beside this one's work
    without taking turns with its threads for the interpreter. result() waits for it."""

    def __init__(self, root):
        package = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        # -I -S: none of the user's settings, and no site start-up to wait for.
        self.process = subprocess.Popen(
            [sys.executable, "-I", "-S", "-c", CHILD_PROGRAM, package, os.fsdecode(root)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def result(self):
        """What the walk found, as walk_library gives it; None when the child failed."""
        data = self.process.stdout.read()
        self.process.stdout.close()
        if self.process.wait() != 0:
            return None
        try:
            # Pickled by this package's own child: trusted as this process's own data.
            found, errors = pickle.loads(data)
        except (pickle.UnpicklingError, EOFError, ValueError, TypeError):
            return None
        return [WalkedFile(path, st, owner) for path, st, owner in found], errors

    def close(self):
        """Ends the child if it still runs (the run is stopping)."""
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        if not self.process.stdout.closed:
            self.process.stdout.close()
