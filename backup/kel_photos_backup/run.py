"""One backup run: list the library, compare the listing with the state and the copies, export
what is missing or changed, and keep the state."""

import os
import subprocess
import time

from .changes import CHANGED, READ, SAME, library_change
from .exports import STALL_SECONDS, Exports, Job, start_failure
from .library_files import LibraryFiles, library_checksum
from .manifest import manifest_exists, write_manifest
from .names import library_path, name_bytes
from .listing import ListingOutput, Resource, parse_lines
from .placement import Placement
from .safe_fs import NotAFolder, open_folder
from .state import STATE_DIR, State
from .status import (ERROR, EXIT_INCOMPLETE, EXIT_NO_ACCESS, Stop, relay_lines, say,
                     seconds_setting)
from .refile import Refiling, misfiled
from .verify import Verification
from .versions import keep_version, version_folder

# A batch of copies is committed this often, so that a killed run loses at most its last batch
# (whose copies the next run finds in place and takes over by content).
COMMIT_SECONDS = 5
COMMIT_COPIES = 500


class Backup(Exports, Placement, LibraryFiles, Refiling, Verification):
    """One run into one backup folder; its parts (exports, placement, the library's other files,
    verification) are the classes it is made of."""

    def __init__(self, kel, library, backup, backup_fd, progress_enabled, verbose):
        self.kel = kel
        self.library = library  # the pictures folder, "" when not known
        self.backup = backup
        self.backup_fd = backup_fd
        self.progress_enabled = progress_enabled
        self.verbose = verbose
        self.stall_seconds = seconds_setting("KEL_PHOTOS_BACKUP_STALL_SECONDS", STALL_SECONDS,
                                            minimum=1)
        self.state_fd = self.staging_fd = None
        self.state = None
        self.progress = None
        self.library_walk = None  # the walk of the pictures folder, while it runs (walk.ChildWalk)
        self.copied = self.copied_bytes = self.unchanged = self.failed = 0
        self.damaged = self.restored = self.verified = 0
        self.mended = 0  # checksum records found wrong by --verify, and mended
        self.refiled = 0  # copies moved to the month they were taken in
        self.misfiled = []  # (key, copy, resource) of copies filed under another month
        self.taken_over = 0  # copies of files moved or renamed in the library, taken over
        self.verify_summary = None  # the summary line of --verify, once it ran
        self.listed = None  # key -> listing line, for every file of this run's listing
        self.lines_of_listing, self.intact_lines = [], {}
        self.changed_listed = {}  # key -> line, for the lines that were not those of a copy
        self.done_files = self.done_bytes = 0
        self.slots = 0
        self.free_slots = []  # (name, descriptor) of empty staging folders to use again
        self.abandoned = []  # exports stuck in the kernel, never waited for
        self.written = set()  # keys copied by this run
        self.failed_keys = set()
        self.moved_from = None  # (size, created) -> keys of copies whose file is not listed
        self.last_commit = time.monotonic()
        self.version_folder = version_folder(time.time())
        self.changed_files = 0  # library files with a copy that changed: versions kept
        self.gone_library_files = None  # keys of sidecars and other files no longer found
        self.unread_folders = set()  # folders kel-photos list reported it could not read
        self.intact_rows = set()  # row ids of the copies found as written
        self.moved_files = None  # (size, checksum) -> keys of other files gone from the library
        self.copies_before = 0  # copies the state held at the start
        self.library_counts = {"sidecar": [0, 0], "other": [0, 0]}  # copied, unchanged

    def error(self, message, priority=ERROR):
        if self.progress:
            self.progress.clear()
        say(message, priority)

    def relay(self, messages):
        if messages:
            if self.progress:
                self.progress.clear()
            relay_lines(messages)

    def commit(self, force=False):
        if force or (len(self.state.pending) >= COMMIT_COPIES
                     or time.monotonic() - self.last_commit > COMMIT_SECONDS):
            self.state.commit()
            self.last_commit = time.monotonic()

    def keep_previous(self, path, parent, leaf, counted=True):
        """Keeps the copy at path (leaf in the open folder parent) as a version of its library
        file before a new copy takes its place; returns where it went. Counted among the
        changes that may be a warning sign unless told otherwise: sidecars change whenever a
        photo is rated or edited, many at once in a batch."""
        where = keep_version(self.state_fd, self.version_folder, path, parent, leaf)
        if counted:
            self.changed_files += 1
        return os.path.join(self.backup, STATE_DIR, where)

    def library_file(self, key):
        """The path (bytes) of the library file a copy was made of, or None when the library
        folder is not known."""
        if not self.library:
            return None
        return os.path.join(os.fsencode(self.library), name_bytes(library_path(key)))

    def library_mtime(self, key):
        """The modification time of the library file a copy was made of, or None."""
        path = self.library_file(key)
        try:
            return os.stat(path).st_mtime_ns if path is not None else None
        except (OSError, ValueError):
            return None

    def open_state_folder(self):
        try:
            self.state_fd = open_folder(self.backup_fd, STATE_DIR, create=True)
        except NotAFolder:
            raise Stop(EXIT_INCOMPLETE, f"{os.path.join(self.backup, STATE_DIR)} is a symbolic "
                       "link or not a folder; not following it (remove it, and the next run "
                       "starts a new state)") from None

    def start_listing(self):
        try:
            process = subprocess.Popen([self.kel, "list"], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
        except OSError as error:
            raise start_failure(self.kel, error) from None
        return ListingOutput(process)

    def finish_listing(self, listing):
        """The lines of the listing, their checksum, and whether it skipped a folder."""
        lines, digest, errors = listing.finish()
        messages = os.fsdecode(errors)
        if messages:
            if self.progress:
                self.progress.clear()
            relay_lines(messages.removesuffix("\n").split("\n"))
        returncode = listing.process.returncode
        if returncode == 3:
            raise Stop(EXIT_NO_ACCESS, "kel-photos has no access to the photo library (see "
                       "above): check that the pictures folder exists and can be read")
        if returncode != 0:
            raise Stop(EXIT_INCOMPLETE, f"kel-photos list failed with status {returncode}")
        skipped_folders = False
        for line in messages.split("\n"):
            if line.startswith("Cannot read folder "):
                skipped_folders = True
                self.unread_folders.add(line[len("Cannot read folder "):].partition(": ")[0])
            elif line.startswith("Cannot read file "):
                # A file seen but not read: one that failed, tried again next run.
                self.failed += 1
        return lines, digest, skipped_folders

    def check_copies(self):
        """The row ids of the copies that still have the size and modification time they were
        written with."""
        intact_rows = set()
        stat, fd = os.stat, self.backup_fd
        for rowid, path, size, mtime_ns in self.state.rows:
            try:
                # Relative to the open backup folder: no path to build or resolve for each copy.
                st = stat(path, dir_fd=fd, follow_symlinks=False)
            except (OSError, ValueError):
                continue
            if st.st_size == size and st.st_mtime_ns == mtime_ns:
                intact_rows.add(rowid)
        return intact_rows

    def listed_files(self):
        """Every file of this run's listing, as key -> listing line."""
        if self.listed is None:
            lines, intact_lines = self.lines_of_listing, self.intact_lines
            key_of = {copy.rowid: key for key, copy in self.state.all_copies().items()}
            self.listed = {key_of[intact_lines[line]]: line for line in lines
                           if line in intact_lines and intact_lines[line] in key_of}
            self.listed.update(self.changed_listed)
        return self.listed

    def compare(self, lines, intact_rows):
        """The files of the listing lines to copy, as jobs, and how many lines could not be
        read."""
        # A line a copy was made from, with the copy intact, is a file still as it was copied:
        # only the other lines are read as JSON and compared member by member.
        intact_lines = {line: rowid for rowid, line in self.state.lines().items()
                        if rowid in intact_rows}
        self.lines_of_listing, self.intact_lines = lines, intact_lines
        changed = [line for line in lines if line not in intact_lines]
        self.unchanged += len(lines) - len(changed)
        pairs, unreadable = parse_lines(changed)
        if len(pairs) > 1000:
            self.state.all_copies()  # at once rather than one by one
        todo = []
        for line, record in pairs:
            try:
                resource = Resource(record)
            except (KeyError, TypeError, ValueError, AttributeError):
                unreadable += 1
                continue
            key = resource.key
            if key in self.changed_listed:
                continue  # listed twice: copied once
            self.changed_listed[key] = line
            copy = self.state.get(key)
            keep = False
            if copy is not None and copy.rowid in intact_rows:
                change = self.library_change(key, copy, resource)
                if change == SAME:
                    self.unchanged += 1
                    if copy.line != line:
                        # Another member changed, or only its change time (the bytes are the
                        # same): noted, so that the next run finds the line as it is now.
                        copy.line, copy.created = line, resource.created
                        copy.modified = resource.modified
                        copy.library_mtime_ns = self.library_mtime(key)
                        self.state.claim(key, copy)
                    if misfiled(copy.path, resource.created):
                        self.misfiled.append((key, copy, resource))
                    continue
                keep = True
            todo.append(Job(resource, copy, line, copy.path if copy else None, keep=keep))
        # Paths for the new files in the order of the listing, so that which of two files of
        # the same name gets the plain name does not depend on which export ends first.
        for job in todo:
            if job.copy is None:
                job.path = self.reserve(job.resource.key, job.resource, job.resource.filename)
        return todo, unreadable

    def library_change(self, key, copy, resource):
        """SAME or CHANGED: whether a listed file with an intact copy changed since it was
        copied, by its size and modification time, and where those agree but its change time
        (the listed modification) moved, by its bytes."""
        change = library_change(copy.size, copy.library_mtime_ns, copy.modified, resource.size,
                                self.library_mtime(key), resource.modified)
        if change != READ:
            return change
        if copy.checksum is None or resource.size is None:
            return CHANGED
        try:
            same = library_checksum(self.library_file(key)) == copy.checksum
        except (OSError, TypeError, ValueError):
            return CHANGED  # the export says what is wrong with it
        return SAME if same else CHANGED

    def run(self, verify=False):
        self.open_state_folder()
        self.state = State(self.backup, self.state_fd)
        try:
            listing = self.start_listing()
            self.start_library_walk()
            try:
                self.state.load()
                intact_rows = self.check_copies()
                saved = self.state.listing_digest()
                fingerprint = self.state.rows_fingerprint(self.state.rows)
                lines, digest, incomplete = self.finish_listing(listing)
            finally:
                listing.close()
            self.copies_before = len(self.state.rows)
            # The listing's checksum is kept with what the state's rows added up to at the end of
            # that run: a state whose rows were deleted or replaced since is not trusted.
            shortcut = (digest + fingerprint == saved and len(intact_rows) == len(self.state.rows)
                        and not verify and not self.state.dropped)
            if shortcut:
                # The library lists as it did when every file was last found in the backup, and
                # the copies are as they were written: nothing to compare line by line.
                self.unchanged += len(lines)
            else:
                if self.state.reload_if_text_damaged():
                    intact_rows = self.check_copies()
                todo, unreadable = self.compare(lines, intact_rows)
                if unreadable:
                    self.error(f"{unreadable} lines of kel-photos list could not be read")
                    incomplete = True
                if incomplete:
                    self.moved_from = {}  # a file not listed may be in a folder not read
                self.export_all(todo)
                self.refile_all(self.misfiled)
            # The sidecars and other files, after the photos their sidecars go beside.
            if self.back_up_library_files(intact_rows):
                incomplete = True
            if len(intact_rows) < len(self.state.rows) and not incomplete:
                self.forget_lost(intact_rows)
            if verify:
                self.verify()
            complete = not (incomplete or self.failed or self.damaged > self.restored)
            value = None
            if complete:
                value = saved
                if not shortcut or self.state.pending or self.state.changed:
                    self.state.commit()
                    value = digest + self.state.rows_fingerprint()
            if value != saved:
                self.state.set_listing_digest(value)
        finally:
            try:
                self.state.commit()
                if self.state.db is not None and (self.state.changed or self.state.rows
                                                  and not manifest_exists(self.state_fd)):
                    write_manifest(self.state_fd, self.state.entries())
            finally:
                self.state.close()
                self.stop_library_walk()
                self.remove_staging()
                os.close(self.state_fd)
        return incomplete
