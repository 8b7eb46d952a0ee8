"""The manifest: every copy of the backup with its file's path in the library, one JSON object a
line, in .kel-photos-backup/manifest.jsonl. It is written in full (to a temporary file, flushed,
then renamed over the old one) at the end of every run that changed the state, so that a
restore, by this command or by hand, needs no database: a state lost or damaged leaves it as the
last run wrote it. Names are shown as kel-photos shows them (see names.py)."""

import errno
import json
import os
import stat

from .names import kind_of, library_path, name_text
from .safe_fs import FILE_FLAGS, valid_backup_path

MANIFEST_FILE = "manifest.jsonl"
TEMPORARY_FILE = "manifest.jsonl.new"


class Entry:
    """One copy to restore: the library path and the backup path (both text as kel-photos
    prints names), what it is, and its size and checksum as written (None when not known)."""

    __slots__ = ("library", "backup", "kind", "size", "checksum")

    def __init__(self, library, backup, kind, size, checksum):
        self.library = library
        self.backup = backup
        self.kind = kind
        self.size = size
        self.checksum = checksum

    def record(self):
        return {"library": self.library, "backup": self.backup, "kind": self.kind,
                "size": self.size,
                "sha256": self.checksum.hex() if self.checksum is not None else None}


def entry_of_row(asset_id, filename, path, backup_size, checksum):
    """The entry of a row of the state (path as bytes), or None when its path is not usable."""
    if not isinstance(path, bytes) or not valid_backup_path(os.fsdecode(path)):
        return None
    key = (asset_id, filename)
    backup = name_text(path)
    return Entry(library_path(key), backup, kind_of(key, backup), backup_size,
                 checksum if isinstance(checksum, bytes) else None)


def manifest_text(entries):
    """The manifest's bytes, entries sorted by library path."""
    lines = [json.dumps(entry.record(), ensure_ascii=False, separators=(",", ":"))
             for entry in sorted(entries, key=lambda entry: entry.library)]
    return "".join(line + "\n" for line in lines).encode("utf-8", "surrogatepass")


def write_manifest(state_fd, entries):
    """Writes the manifest atomically into the state folder, unless it holds these entries
    already."""
    text = manifest_text(entries)
    try:
        fd = os.open(MANIFEST_FILE, FILE_FLAGS | os.O_NONBLOCK, dir_fd=state_fd)
        with open(fd, "rb") as file:
            if stat.S_ISREG(os.fstat(fd).st_mode) and file.read(len(text) + 1) == text:
                return
    except OSError:
        pass
    try:
        os.unlink(TEMPORARY_FILE, dir_fd=state_fd)
    except FileNotFoundError:
        pass
    fd = os.open(TEMPORARY_FILE, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW
                 | os.O_CLOEXEC, 0o644, dir_fd=state_fd)
    try:
        data = memoryview(text)
        while data:
            data = data[os.write(fd, data):]
        os.fsync(fd)
    finally:
        os.close(fd)
    os.replace(TEMPORARY_FILE, MANIFEST_FILE, src_dir_fd=state_fd, dst_dir_fd=state_fd)
    os.fsync(state_fd)


def parse_manifest(data):
    """The entries of a manifest's bytes, and how many of its lines could not be read."""
    entries, bad = [], 0
    for line in data.split(b"\n"):
        if not line.strip():
            continue
        try:
            record = json.loads(line.decode("utf-8", "surrogatepass"))
            checksum = record.get("sha256")
            entry = Entry(record["library"], record["backup"], record.get("kind", "photo"),
                          record.get("size"), bytes.fromhex(checksum) if checksum else None)
            if not isinstance(entry.library, str) or not isinstance(entry.backup, str):
                raise ValueError("not text")
        except (ValueError, KeyError, TypeError, AttributeError):
            bad += 1
            continue
        entries.append(entry)
    return entries, bad


def read_manifest(state_fd):
    """The entries of the manifest in the state folder (OSError when there is none) and how many
    lines could not be read."""
    fd = os.open(MANIFEST_FILE, FILE_FLAGS | os.O_NONBLOCK, dir_fd=state_fd)
    with open(fd, "rb") as file:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError(errno.EINVAL, "not a regular file")
        return parse_manifest(file.read())


def manifest_exists(state_fd):
    try:
        os.stat(MANIFEST_FILE, dir_fd=state_fd, follow_symlinks=False)
        return True
    except FileNotFoundError:
        return False
