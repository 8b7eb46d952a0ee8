"""--restore: the library's layout rebuilt from a backup folder in an empty folder.

The mapping from copies to library paths comes from the state database, or, when that is
missing or damaged, from the manifest the last run wrote. Every copy is read once: its bytes are
written to its library path under the target (never over a file already there) and its checksum
is compared with the one recorded when it was written. A copy whose bytes changed since is
restored as it is, and named; a copy that is missing is named too. The backup folder is only
read."""

import errno
import os
import sqlite3
import stat
import urllib.parse

from .manifest import entry_of_row, read_manifest
from .names import name_bytes, safe_library_path
from .progress import Progress, human_bytes
from .safe_fs import (NotAFolder, copy_with_checksum, open_folder, split_path,
                      valid_backup_path)
from .schema import SCHEMA_OBJECTS, STATE_VERSION
from .state import LOCK_ERRORS, STATE_DIR, STATE_FILE, posix_locks_work
from .status import (EXIT_DAMAGED_COPIES, EXIT_INCOMPLETE, EXIT_NO_BACKUP_FOLDER, EXIT_OK,
                     EXIT_TARGET_NOT_EMPTY, Stop, say)

READ_FLAGS = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC
WRITE_FLAGS = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC


def state_entries(path, state_fd=None):
    """The entries of the state database at path, opened read-only; raises sqlite3.Error or
    ValueError when it is missing, damaged or not one this command wrote. On a file system that
    refuses record locks (the state folder state_fd on a share such as sshfs to some NAS), read
    without SQLite's locks, as the runs write it there."""
    if not os.path.isfile(path):
        raise ValueError("no state database")
    try:
        return entries_of_database(f"file:{urllib.parse.quote(path)}?mode=ro")
    except sqlite3.OperationalError as error:
        if state_fd is None or getattr(error, "sqlite_errorcode", None) not in LOCK_ERRORS and \
                "locked" not in str(error):
            raise
        if posix_locks_work(state_fd, STATE_FILE):
            raise
    return entries_of_database(f"file:{urllib.parse.quote(path)}?mode=ro&vfs=unix-none")


def entries_of_database(uri):
    """The entries of the state database that the SQLite URI names."""
    db = sqlite3.connect(uri, uri=True)
    try:
        db.execute("PRAGMA trusted_schema = OFF")
        version = db.execute("PRAGMA user_version").fetchone()[0]
        if version not in (1, STATE_VERSION):
            raise ValueError(f"unknown format {version}")
        if set(db.execute("SELECT type, name FROM sqlite_master")) != SCHEMA_OBJECTS:
            raise ValueError("unknown tables, views or triggers")
        entries = []
        for row in db.execute("SELECT asset_id, filename, path, backup_size, checksum "
                              "FROM copies"):
            if not all(isinstance(text, str) for text in row[:2]):
                raise ValueError("not text")
            entry = entry_of_row(*row)
            if entry is not None:
                entries.append(entry)
        return entries
    finally:
        db.close()


def selected(entries, folder):
    """The entries below a folder of the library ("" for all), by library path."""
    if folder:
        entries = [entry for entry in entries
                   if entry.library == folder or entry.library.startswith(folder + "/")]
    return sorted(entries, key=lambda entry: entry.library)


def library_folder(text):
    """A folder of the library as given on the command line, normalised; None when it is not
    a plain relative path."""
    folder = text.strip("/")
    if folder in ("", "."):
        return ""
    return folder if safe_library_path(folder) else None


class Restore:
    def __init__(self, backup, backup_fd, target, folder, progress_enabled, verbose):
        self.backup = backup
        self.backup_fd = backup_fd
        self.target = target
        self.folder = folder
        self.progress_enabled = progress_enabled
        self.verbose = verbose
        self.progress = None
        self.counts = {"photo": 0, "sidecar": 0, "other": 0}
        self.restored_bytes = 0
        self.damaged = []  # target paths of copies restored with bytes that changed
        self.missing = 0  # copies that could not be read at all
        self.failed = 0  # files that could not be written to the target
        self.source = None  # where the mapping came from
        self.started = False  # whether the target was taken

    def error(self, message):
        if self.progress:
            self.progress.clear()
        say(message)

    def entries(self):
        """The copies to restore, from the state, else from the manifest."""
        state_folder = os.path.join(self.backup, STATE_DIR)
        try:
            state_fd = open_folder(self.backup_fd, STATE_DIR)
        except (FileNotFoundError, NotAFolder):
            raise Stop(EXIT_NO_BACKUP_FOLDER, f"{self.backup} holds no backup of this command "
                       f"(no folder {STATE_DIR} in it)") from None
        try:
            try:
                entries = state_entries(os.path.join(state_folder, STATE_FILE), state_fd)
                if entries:
                    self.source = os.path.join(state_folder, STATE_FILE)
                    return entries
            except (sqlite3.Error, ValueError) as error:
                state_error = error
            else:
                state_error = "it holds no copies"
            try:
                entries, bad = read_manifest(state_fd)
            except OSError as error:
                raise Stop(EXIT_NO_BACKUP_FOLDER, "cannot restore: the state "
                           f"{os.path.join(state_folder, STATE_FILE)} cannot be read "
                           f"({state_error}) and neither can the manifest "
                           f"{os.path.join(state_folder, 'manifest.jsonl')} ({error.strerror})"
                           ) from None
            self.error(f"cannot read {os.path.join(state_folder, STATE_FILE)} ({state_error}); "
                       f"restoring from the manifest {os.path.join(state_folder, 'manifest.jsonl')}")
            if bad:
                self.error(f"{bad} lines of the manifest could not be read; their files are not "
                           "restored")
                self.failed += bad
            self.source = os.path.join(state_folder, "manifest.jsonl")
            return entries
        finally:
            os.close(state_fd)

    def open_target(self):
        """The target folder, created when missing; refused when it holds anything."""
        try:
            os.makedirs(self.target, exist_ok=True)
            fd = os.open(self.target, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        except OSError as error:
            raise Stop(EXIT_TARGET_NOT_EMPTY, f"cannot restore into {self.target}: "
                       f"{error.strerror}") from None
        if os.listdir(fd):
            os.close(fd)
            raise Stop(EXIT_TARGET_NOT_EMPTY, f"{self.target} is not empty; restore into a new "
                       "or empty folder (nothing is ever overwritten)")
        return fd

    def run(self):
        entries = self.entries()
        entries = selected(entries, self.folder)
        if self.folder and not entries:
            raise Stop(EXIT_INCOMPLETE, f"the backup holds no file below {self.folder}")
        target_fd = self.open_target()
        self.started = True
        self.progress = Progress(self.progress_enabled, len(entries),
                                 sum(entry.size or 0 for entry in entries))
        done_bytes = 0
        try:
            for done, entry in enumerate(entries):
                self.progress.update(done, done_bytes, entry.library)
                self.restore_one(target_fd, entry)
                done_bytes += entry.size or 0
            # Flushed once at the end rather than file by file, which would take many times as
            # long: a restore cut short is started again into a new folder anyway.
            self.progress.update(len(entries), done_bytes, "flushing to disk")
            os.sync()
        finally:
            self.progress.clear()
            os.close(target_fd)

    def restore_one(self, target_fd, entry):
        library = os.fsdecode(name_bytes(entry.library))
        backup = os.fsdecode(name_bytes(entry.backup))
        where = os.path.join(self.target, library)
        if not safe_library_path(entry.library) or not valid_backup_path(backup):
            self.error(f"not restoring {entry.library!r} from {entry.backup!r}: a path that "
                       "would leave its folder")
            self.failed += 1
            return
        copy_path = os.path.join(self.backup, backup)
        try:
            source = self.open_copy(backup)
        except (OSError, NotAFolder) as error:
            reason = getattr(error, "strerror", None) or "a symbolic link or not a folder"
            self.error(f"cannot restore {where}: its copy {copy_path} cannot be read ({reason})")
            self.missing += 1
            return
        try:
            st = os.fstat(source)
            folder, leaf = split_path(library)
            try:
                parent = open_folder(target_fd, folder, create=True)
                try:
                    target = os.open(leaf, WRITE_FLAGS, 0o644, dir_fd=parent)
                finally:
                    os.close(parent)
            except (OSError, NotAFolder) as error:
                reason = getattr(error, "strerror", None) or "a file is in the place of a folder"
                self.error(f"cannot restore {where}: {reason}")
                self.failed += 1
                return
            try:
                digest = copy_with_checksum(source, target)
                os.utime(target, ns=(st.st_atime_ns, st.st_mtime_ns))
            except OSError as error:
                self.error(f"cannot restore {where}: {error.strerror}")
                self.failed += 1
                return
            finally:
                os.close(target)
        finally:
            os.close(source)
        self.counts[entry.kind if entry.kind in self.counts else "other"] += 1
        self.restored_bytes += st.st_size
        if entry.checksum is not None and digest.digest() != entry.checksum:
            self.damaged.append(where)
            self.error(f"{copy_path}: the copy is damaged (its bytes changed since it was "
                       f"written); restored it as it is to {where}")
        elif self.verbose:
            if self.progress:
                self.progress.clear()
            print(f"restored {where}", flush=True)

    def open_copy(self, backup):
        folder, leaf = split_path(backup)
        parent = open_folder(self.backup_fd, folder)
        try:
            fd = os.open(leaf, READ_FLAGS, dir_fd=parent)
        finally:
            os.close(parent)
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            os.close(fd)
            raise OSError(errno.EINVAL, "not a regular file")
        return fd

    def summary(self):
        files = sum(self.counts.values())
        return (f"restored {files} files ({human_bytes(self.restored_bytes)}) from {self.backup} "
                f"to {self.target}: {self.counts['photo']} photos and videos, "
                f"{self.counts['sidecar']} sidecars, {self.counts['other']} other files; "
                f"{len(self.damaged)} damaged, {self.missing} missing, {self.failed} failed")

    def status(self):
        if self.damaged or self.missing:
            say(f"{len(self.damaged)} copies were damaged (restored as they are, see above) and "
                f"{self.missing} could not be read")
            return EXIT_DAMAGED_COPIES
        if self.failed:
            say(f"{self.failed} files could not be restored (see above)")
            return EXIT_INCOMPLETE
        return EXIT_OK
