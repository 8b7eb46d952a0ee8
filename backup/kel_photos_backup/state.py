"""The state kept in the backup folder: which copy belongs to which library file, and what both
were when the copy was written."""

import errno
import fcntl
import itertools
import os
import sqlite3
import urllib.parse
import stat

from .manifest import entry_of_row
from .safe_fs import valid_backup_path
from .schema import (COLUMNS, SCHEMA, SCHEMA_OBJECTS, STATE_VERSION, SUSPECT_PATH,
                     UPGRADE_FROM_1)
from .status import EXIT_BUSY, Stop, say

# Keeps the sums of the rows' fingerprint small (SQLite's sum() stops at 64 bits).
FINGERPRINT_MODULUS = 1000000007
# How long a state that another process holds locked is waited for.
LOCK_WAIT_SECONDS = 10
# SQLite's result codes of a lock held elsewhere (SQLITE_BUSY and its extended codes), and of
# locks that the file system refused (SQLITE_IOERR_LOCK, _RDLOCK, _UNLOCK, _CHECKRESERVEDLOCK).
BUSY_ERRORS = {5, 261, 517, 773}
LOCK_ERRORS = BUSY_ERRORS | {3850, 2314, 2058, 3594}


def posix_locks_work(folder_fd, name):
    """Whether the file system of the state takes POSIX record locks: one on a byte that SQLite
    never locks is tried on the state file, or on the folder when there is no file yet."""
    try:
        fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC,
                     dir_fd=folder_fd)
    except OSError:
        fd = os.dup(folder_fd)
    try:
        fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB, 1, 0x3FFF0000)
        fcntl.lockf(fd, fcntl.LOCK_UN, 1, 0x3FFF0000)
    except OSError as error:
        if error.errno in (errno.EAGAIN, errno.EACCES):
            return True  # held by another process: locks work
        return False
    finally:
        os.close(fd)
    return True

# Everything the command keeps in the backup folder lives in this hidden folder.
STATE_DIR = ".kel-photos-backup"
STATE_FILE = "state.sqlite"


class Copy:
    """What the backup holds of one library file, and what that file was when copied: its size,
    modification and capture times and the whole line kel-photos list gave for it (None when not
    known); the copy's size and modification time as written, and the checksum of its bytes."""

    __slots__ = ("path", "size", "modified", "created", "backup_size", "backup_mtime_ns",
                 "checksum", "line", "library_mtime_ns", "rowid")

    def __init__(self, path, size=None, modified=None, created=None, backup_size=None,
                 backup_mtime_ns=None, checksum=None, line=None, library_mtime_ns=None,
                 rowid=None):
        self.rowid = rowid  # of the state's row, as read at the start of the run
        self.path = path
        self.size = size
        self.modified = modified
        self.created = created
        self.backup_size = backup_size
        self.backup_mtime_ns = backup_mtime_ns
        self.checksum = checksum
        self.line = line
        self.library_mtime_ns = library_mtime_ns


class State:
    """Which backup path belongs to which library file (asset id and file name), kept in a SQLite
    database in the backup folder's own folder.

    A path, once given to a library file, stays that file's, so a later file with the same name
    never replaces it and the same file always lands at the same path. Changes are written in
    batches, each one transaction.
    """

    def __init__(self, backup, state_fd):
        self.state_fd = state_fd
        self.folder = os.path.join(backup, STATE_DIR)
        self.path = os.path.join(self.folder, STATE_FILE)
        self.db = None
        # Row id, path (bytes), backup size and time of every copy, as read: all that a run that
        # finds nothing to do needs besides the last listing.
        self.rows = []
        self.cache = {}  # key -> Copy, for the copies read in full or written by this run
        self.complete = False  # whether the cache holds every copy
        self.deleted = set()
        self.pending = {}  # key -> Copy to write, or None to delete, at the next commit
        self.pending_digest = False  # the listing checksum to write at the next commit, if not False
        # Casefolded backup path -> key, so that case-insensitive disks are safe too; built when
        # first needed, as a run with nothing to copy never needs it. Holds the paths reserved
        # for copies under way as well.
        self.owners = None
        self.dropped = set()  # keys of entries whose path would leave the backup folder
        self.changed = False  # whether this run wrote any change to the state
        self.without_locks = False  # SQLite's file locks are left out (a share without them)

    def _stat(self, name):
        try:
            return os.stat(name, dir_fd=self.state_fd, follow_symlinks=False)
        except FileNotFoundError:
            return None

    def load(self):
        """Reads the state; a damaged one is set aside and the run
        starts from an empty state. One that another process holds locked is not damaged: the
        run waits a while for it, then stops (EXIT_BUSY)."""
        try:
            self._open_unlocked()
        except (sqlite3.Error, ValueError) as error:
            self._set_aside(STATE_FILE, error)
            self._open_unlocked()
        dropped = len(self.dropped)
        if dropped:
            say(f"{dropped} entries of {self.path} name paths outside the backup folder or "
                "that are not file names; they are dropped and their files copied again")

    def _open_unlocked(self):
        """Opens the state, without SQLite's file locks where the backup folder's file system
        has none (a share such as sshfs to some NAS): the lock on the backup folder already
        keeps every other run of this command out."""
        try:
            self._open()
        except sqlite3.OperationalError as error:
            code = getattr(error, "sqlite_errorcode", None)
            if code not in LOCK_ERRORS and "locked" not in str(error):
                raise
            self.close()
            if posix_locks_work(self.state_fd, STATE_FILE):
                if code in BUSY_ERRORS or "locked" in str(error):
                    raise Stop(EXIT_BUSY, f"{self.path} is locked by another process (waited "
                               f"{LOCK_WAIT_SECONDS} seconds); not starting") from None
                raise
            self.without_locks = True
            self._open()

    def _connect(self):
        if self.without_locks:
            uri = "file:" + urllib.parse.quote(self.path) + "?vfs=unix-none"
            return sqlite3.connect(uri, uri=True, isolation_level=None, check_same_thread=False)
        return sqlite3.connect(self.path, isolation_level=None, check_same_thread=False,
                               timeout=LOCK_WAIT_SECONDS)

    def _open(self):
        # SQLite follows links to its journal files: a link in the place of one, which only
        # damage or another user could have put there, would have it write outside the folder.
        for suffix in ("-journal", "-wal", "-shm"):
            st = self._stat(STATE_FILE + suffix)
            if st is not None and not stat.S_ISREG(st.st_mode):
                os.unlink(STATE_FILE + suffix, dir_fd=self.state_fd)
        st = self._stat(STATE_FILE)
        if st is not None and not stat.S_ISREG(st.st_mode):
            raise ValueError("not a regular file")
        self.rows, self.cache, self.complete, self.deleted = [], {}, False, set()
        self.pending, self.owners, self.dropped = {}, None, set()
        self.db = self._connect()
        # The file is outside input: nothing in it may run functions with side effects.
        self.db.execute("PRAGMA trusted_schema = OFF")
        version = self.db.execute("PRAGMA user_version").fetchone()[0]
        objects = set(self.db.execute("SELECT type, name FROM sqlite_master"))
        if version == 0 and not objects:
            self.db.executescript(f"BEGIN; {SCHEMA} PRAGMA user_version = {STATE_VERSION}; "
                                  "COMMIT;")
            return
        if version not in (1, STATE_VERSION):
            raise ValueError(f"unknown format {version}")
        if objects != SCHEMA_OBJECTS:
            # Triggers or views would act on this run's writes; other tables are not ours.
            raise ValueError("unknown tables, views or triggers")
        if version == 1:
            self.db.executescript(f"BEGIN; {UPGRADE_FROM_1}; PRAGMA user_version = "
                                  f"{STATE_VERSION}; COMMIT;")
        if self._text_not_utf8(library_files_only=True):
            raise ValueError("text that is not UTF-8")
        self._read_rows()

    def reload_if_text_damaged(self):
        """Sets the state aside, and starts from an empty one, when a photo's row holds text
        that is not UTF-8; whether it did. Checked only by runs that compare the listing line
        by line (those of the sidecars and other files are checked when the state is read, as
        every run reads them): a run that finds nothing to do reads no such text."""
        if not self._text_not_utf8():
            return False
        self._set_aside(STATE_FILE, "text that is not UTF-8")
        self._open_unlocked()
        return True

    def _text_not_utf8(self, library_files_only=False):
        """Whether a text column holds bytes that are not UTF-8, which no run wrote and every
        later read would stop at. SQLite finds the rows with any byte beyond ASCII (few, as a
        rule); only those are decoded here."""
        rows = self.db.execute(
            "SELECT CAST(asset_id AS BLOB), CAST(filename AS BLOB), CAST(modified AS BLOB), "
            "CAST(created AS BLOB) FROM copies WHERE "
            + ("asset_id = '' AND " if library_files_only else "")
            + "asset_id || filename || ifnull(modified, '') || ifnull(created, '') "
            "GLOB '*[^ -~]*'")
        names = self.db.execute("SELECT CAST(name AS BLOB) FROM meta")
        try:
            for row in itertools.chain(rows, names):
                for value in row:
                    if isinstance(value, bytes):
                        value.decode("utf-8")
        except UnicodeDecodeError:
            return True
        return False

    def _read_rows(self):
        self.dropped = set()
        self.rows = self.db.execute(
            f"SELECT rowid, CASE WHEN {SUSPECT_PATH} THEN NULL ELSE path END, backup_size, "
            "backup_mtime_ns FROM copies").fetchall()
        suspects = [row[0] for row in self.rows if row[1] is None]
        if not suspects:
            return
        # Read in full: those that are fine (only long) are kept, the others dropped.
        fine = []
        for rowid in suspects:
            asset_id, filename, path, *stamps = self.db.execute(
                "SELECT asset_id, filename, path, backup_size, backup_mtime_ns FROM copies "
                "WHERE rowid = ?", (rowid,)).fetchone()
            if isinstance(path, bytes) and valid_backup_path(os.fsdecode(path)):
                fine.append((rowid, path, *stamps))
            else:
                self.dropped.add((asset_id, filename))
                self.pending[(asset_id, filename)] = None
        self.rows = [row for row in self.rows if row[1] is not None] + fine

    def lines(self):
        """The listing line of every copy that has one, as row id -> line."""
        return dict(self.db.execute("SELECT rowid, line FROM copies WHERE line IS NOT NULL"))

    def listing_digest(self):
        """The checksum of the listing of the last run that ended with every listed file's copy
        in place, or None."""
        row = self.db.execute("SELECT value FROM meta WHERE name = 'listing'").fetchone()
        return row[0] if row else None

    def rows_fingerprint(self, rows=None):
        """What the copies of the state add up to (their number, row ids, sizes, times and path
        lengths): a run that finds nothing to do checks it, with the listing's checksum, so that
        rows deleted or replaced in the state since are noticed and the listing is compared line
        by line. From the rows as read (rows), or found by SQLite in one pass; both give the
        same for the same rows."""
        if rows is not None:
            mod = FINGERPRINT_MODULUS
            row = (len(rows), sum(rowid % mod for rowid, _, _, _ in rows),
                   sum((size or 0) % mod for _, _, size, _ in rows),
                   sum((mtime or 0) % mod for _, _, _, mtime in rows),
                   sum(len(path) for _, path, _, _ in rows))
        else:
            row = self.db.execute(
                f"SELECT count(*), sum(rowid % {FINGERPRINT_MODULUS}), sum(backup_size % "
                f"{FINGERPRINT_MODULUS}), sum(backup_mtime_ns % {FINGERPRINT_MODULUS}), "
                "sum(length(path)) FROM copies").fetchone()
        return ("/" + ",".join(str(value or 0) for value in row)).encode("ascii")

    def set_listing_digest(self, digest):
        """Keeps the checksum of this run's listing (None: none) with the next commit."""
        self.pending_digest = digest

    def get(self, key):
        """The copy of a library file, or None."""
        copy = self.cache.get(key)
        if copy is not None or self.complete or key in self.deleted or key in self.dropped:
            return copy
        row = self.db.execute(f"SELECT {COLUMNS}, rowid FROM copies WHERE asset_id = ? AND "
                              "filename = ?", key).fetchone()
        if row is not None:
            copy = self.cache[key] = Copy(os.fsdecode(row[2]), *row[3:])
        return copy

    def all_copies(self):
        """Every copy, by key."""
        if not self.complete:
            cache, skip = self.cache, self.deleted | self.dropped
            decode = os.fsdecode
            for row in self.db.execute(f"SELECT {COLUMNS}, rowid FROM copies"):
                key = (row[0], row[1])
                if key not in cache and key not in skip:
                    cache[key] = Copy(decode(row[2]), *row[3:])
            self.complete = True
        return self.cache

    def _set_aside(self, name, error):
        aside = name + ".damaged"
        say(f"cannot read {os.path.join(self.folder, name)} ({error}); keeping it as "
            f"{os.path.join(self.folder, aside)} and comparing the backup's files by content")
        if self.db is not None:
            self.db.close()
            self.db = None
        # A journal left beside a damaged database goes with it: rolled back into a new one, it
        # would damage that one too.
        for suffix in ("", "-journal", "-wal", "-shm"):
            try:
                os.replace(name + suffix, aside + suffix, src_dir_fd=self.state_fd,
                           dst_dir_fd=self.state_fd)
            except FileNotFoundError:
                pass

    def asset_copies(self, asset_id):
        """The copies of the files of one asset, in the order they were first recorded, as
        (file name, Copy) pairs; changes not yet committed included."""
        self.commit()
        found = []
        for row in self.db.execute(f"SELECT {COLUMNS}, rowid FROM copies WHERE asset_id = ? "
                                   "ORDER BY rowid", (asset_id,)):
            copy = self.get((row[0], row[1]))
            if copy is not None and valid_backup_path(copy.path):
                found.append((row[1], copy))
        return found

    def library_file_copies(self):
        """The copies of sidecars and other files of the pictures folder, by key."""
        found = {}
        cache, skip = self.cache, self.deleted | self.dropped
        for row in self.db.execute(f"SELECT {COLUMNS}, rowid FROM copies WHERE asset_id = ''"):
            key = (row[0], row[1])
            if key in skip:
                continue
            copy = cache.get(key)
            if copy is None:
                copy = cache[key] = Copy(os.fsdecode(row[2]), *row[3:])
            found[key] = copy
        for key, copy in cache.items():
            if key[0] == "" and key not in found and key not in skip:
                found[key] = copy  # recorded by this run, not committed yet
        return found

    def entries(self):
        """Every copy, as manifest entries."""
        entries = []
        for row in self.db.execute("SELECT asset_id, filename, path, backup_size, checksum "
                                   "FROM copies"):
            entry = entry_of_row(*row)
            if entry is not None:
                entries.append(entry)
        return entries

    def claim(self, key, copy):
        old = self.get(key)
        if self.owners is not None:
            if old is not None and old.path.casefold() != copy.path.casefold():
                self.owners.pop(old.path.casefold(), None)
            self.owners[copy.path.casefold()] = key
        self.cache[key] = copy
        self.deleted.discard(key)
        self.pending[key] = copy

    def forget(self, key):
        old = self.cache.pop(key)
        self.deleted.add(key)
        if self.owners is not None and self.owners.get(old.path.casefold()) == key:
            del self.owners[old.path.casefold()]
        self.pending[key] = None

    def owner(self, path):
        if self.owners is None:
            self.owners = {copy.path.casefold(): key for key, copy in self.all_copies().items()}
        return self.owners.get(path.casefold())

    def reserve(self, path, key):
        self.owner(path)
        self.owners[path.casefold()] = key

    def release(self, path, key):
        """Gives up a path reserved for key, unless key's copy is there."""
        copy = self.get(key)
        if (self.owners is not None and self.owners.get(path.casefold()) == key
                and (copy is None or copy.path.casefold() != path.casefold())):
            del self.owners[path.casefold()]

    def commit(self):
        """Writes the changes since the last commit in one transaction."""
        if not self.pending and self.pending_digest is False:
            return
        encode = os.fsencode
        rows = [(key[0], key[1], encode(c.path), c.size, c.modified, c.created, c.backup_size,
                 c.backup_mtime_ns, c.checksum, c.line, c.library_mtime_ns)
                for key, c in self.pending.items() if c is not None]
        gone = [key for key, c in self.pending.items() if c is None]
        self.db.execute("BEGIN IMMEDIATE")
        try:
            self.db.executemany(f"INSERT OR REPLACE INTO copies ({COLUMNS}) VALUES "
                                "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
            self.db.executemany("DELETE FROM copies WHERE asset_id = ? AND filename = ?", gone)
            if self.pending_digest is None:
                self.db.execute("DELETE FROM meta WHERE name = 'listing'")
            elif self.pending_digest is not False:
                self.db.execute("INSERT OR REPLACE INTO meta VALUES ('listing', ?)",
                                (self.pending_digest,))
            self.db.execute("COMMIT")
        except BaseException:
            self.db.execute("ROLLBACK")
            raise
        self.pending.clear()
        self.pending_digest = False
        self.changed = True

    def close(self):
        if self.db is not None:
            self.db.close()
            self.db = None
