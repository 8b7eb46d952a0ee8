"""Backing up the sidecars and other files of the pictures folder, which kel-photos does not
list: found by walking the folder (walk.py) and copied by this process, each read once to copy
it and take its checksum, written into the staging folder, flushed, and renamed into place.

A sidecar goes beside its photo's copy, named so that it still pairs with it (IMG_1.jpg.xmp
beside the copy IMG_1 (2).jpg becomes IMG_1 (2).jpg.xmp, IMG_1.xmp becomes IMG_1 (2).xmp); a
sidecar whose photo has no copy yet waits for the run that copies it. Other files go under
other-files/ at their path in the library."""

import errno
import hashlib
import os
import stat

from .changes import CHANGED, READ, SAME, library_change
from .names import LIBRARY_FILE, OTHER_FILES, kind_of, name_bytes, name_in_lines, name_text
from .naming import numbered
from .safe_fs import (CHECKSUM, NotAFolder, checksum_in, copy_with_checksum, file_checksum,
                      file_stat, open_folder, split_path, stat_in)
from .progress import Progress
from .state import Copy
from .walk import ChildWalk, WalkedFile, walk_library

READ_FLAGS = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC
CHUNK = 1 << 20


def library_checksum(path):
    """The checksum of the library file at path (bytes), opened without following a link at its
    end and only when it is a regular file."""
    fd = os.open(path, READ_FLAGS)
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError(errno.EINVAL, "not a regular file")
        digest = hashlib.new(CHECKSUM)
        while data := os.read(fd, CHUNK):
            digest.update(data)
        return digest.digest()
    finally:
        os.close(fd)


def sidecar_name(name, owner, pairs):
    """The name in the backup of a sidecar called name (bytes) of the asset of stem owner
    (bytes), whose files' copies are pairs of (file name, backup path): the name of the copy of
    the file it names in full (IMG_1.jpg.xmp), else of the asset's first file's copy, with the
    sidecar's own ending. None when the asset has no copy."""
    for filename, path in pairs:
        full = name_bytes(filename)
        if name.startswith(full + b"."):
            return split_path(path)[1] + os.fsdecode(name[len(full):])
    if not pairs:
        return None
    leaf = split_path(pairs[0][1])[1]
    head, dot, _ = leaf.rpartition(".")
    return (head if dot and head else leaf) + os.fsdecode(name[len(owner):])


class LibraryFiles:
    """The part of a run that backs up the sidecars and other files of the pictures folder."""

    def start_library_walk(self):
        """Starts walking the pictures folder in a process of its own, beside the listing and
        the reading of the state, so the walk costs the run no time of its own; where no process
        can start (a process limit), the walk waits for back_up_library_files."""
        if not self.library:
            return
        try:
            self.library_walk = ChildWalk(os.fsencode(self.library))
        except OSError:
            pass

    def stop_library_walk(self):
        if self.library_walk:
            self.library_walk.close()
            self.library_walk = None

    def walked_library(self, root):
        """What the walk started by start_library_walk found, else a walk made now."""
        walk = self.library_walk
        if walk:
            self.library_walk = None
            try:
                result = walk.result()
            finally:
                walk.close()
            if result is not None:
                return result
        return walk_library(root)

    def back_up_library_files(self, intact_rows):
        """Copies the sidecars and other files that are new, changed, or whose copy is not as
        written; returns whether a folder of the library could not be read."""
        if not self.library:
            return False
        root = os.fsencode(self.library)
        walked, errors = self.walked_library(root)
        for folder, reason in errors:
            if name_in_lines(folder) not in self.unread_folders:  # said once is enough
                self.error(f"cannot read the folder {name_in_lines(folder)} of the library: "
                           f"{reason}")
        known = self.state.library_file_copies()
        # The files recorded but no longer in the library: a moved sidecar may take over its
        # old copy. Not known when a folder could not be read.
        self.gone_library_files = (None if errors else
                                   known.keys() - {(LIBRARY_FILE, name_text(found.path))
                                                   for found in walked})
        self.progress = Progress(self.progress_enabled, len(walked),
                                 sum(found.stat.st_size for found in walked))
        try:
            self.compare_library_files(root, walked, known, intact_rows)
        finally:
            self.progress.clear()
        # Files gone from the library whose copy is gone too: nothing is left to keep or to
        # restore.
        for key in self.gone_library_files or ():
            copy = self.state.get(key)
            if copy is not None and file_stat(self.backup_fd, copy.path) is None:
                self.state.forget(key)
        return bool(errors)

    def compare_library_files(self, root, walked, known, intact_rows):
        self.intact_rows, self.moved_files = intact_rows, None
        done_bytes = 0
        for done, found in enumerate(walked):
            done_bytes += found.stat.st_size
            key = (LIBRARY_FILE, name_text(found.path))
            kind = "sidecar" if found.owner is not None else "other"
            copy = known.get(key)
            counts = self.library_counts[kind]
            st = found.stat
            keep = False
            if copy is not None and (copy.rowid in intact_rows or key in self.written):
                change = library_change(copy.size, copy.library_mtime_ns, copy.modified,
                                        st.st_size, st.st_mtime_ns, str(st.st_ctime_ns))
                if change == READ:
                    try:
                        same = library_checksum(os.path.join(root, found.path)) == copy.checksum
                    except OSError as error:
                        self.fail_library_file(key, error.strerror)
                        continue
                    change = SAME if same else CHANGED
                    if same:
                        copy.modified, copy.library_mtime_ns = str(st.st_ctime_ns), st.st_mtime_ns
                        self.state.claim(key, copy)
                if change == SAME:
                    counts[1] += 1
                    continue
                keep = True
            taken = False
            if copy is not None:
                path = copy.path
            else:
                path, taken = self.library_file_path(key, found)
                if path is None:
                    continue  # a sidecar whose photo has no copy yet
            # Shown for the files copied only: a line for each file a run only looks at would
            # cost more than the look.
            self.progress.update(done, done_bytes - found.stat.st_size, name_text(found.path))
            try:
                self.copy_library_file(key, root, found, path, copy, keep or taken, kind)
            except NotAFolder as link:
                self.fail_library_file(key, f"{os.path.join(self.backup, link.folder)} is a "
                                       "symbolic link or not a folder; not writing through it")
            except OSError as error:
                self.fail_library_file(key, error.strerror)
            self.commit()

    def take_over_moved_file(self, key, staged, path, st, checksum):
        """Whether the copy of an other file gone from the library had these bytes (the file
        was moved or renamed in the library), and was moved to path for the new one."""
        if self.moved_files is None:
            self.moved_files = {}
            for gone in self.gone_library_files or ():
                copy = self.state.get(gone)
                if (copy is not None and copy.rowid in self.intact_rows
                        and kind_of(gone, copy.path) == "other"):
                    self.moved_files.setdefault((copy.backup_size, copy.checksum), []).append(gone)
        candidates = self.moved_files.get((st.st_size, checksum))
        if not candidates:
            return False
        old_key = candidates.pop()
        old = self.state.get(old_key)
        old_folder, old_leaf = split_path(old.path)
        folder, leaf = split_path(path)
        parent = open_folder(self.backup_fd, folder, create=True)
        try:
            old_parent = open_folder(self.backup_fd, old_folder)
            try:
                if stat_in(parent, leaf) is not None:
                    return False
                os.rename(old_leaf, leaf, src_dir_fd=old_parent, dst_dir_fd=parent)
            finally:
                os.close(old_parent)
            written = os.stat(leaf, dir_fd=parent, follow_symlinks=False)
        finally:
            os.close(parent)
        os.unlink(staged, dir_fd=self.staging_fd)
        self.state.forget(old_key)
        self.state.claim(key, Copy(path, st.st_size, str(st.st_ctime_ns), None, written.st_size,
                                   written.st_mtime_ns, checksum, None, st.st_mtime_ns))
        self.written.add(key)
        self.library_counts["other"][1] += 1
        if self.verbose:
            if self.progress:
                self.progress.clear()
            print(f"took over {os.path.join(self.backup, old.path)} for {key[1]} as "
                  f"{os.path.join(self.backup, path)}", flush=True)
        return True

    def repair_library_file(self, key, copy):
        """Copies a damaged copy of a sidecar or other file again when its library file still
        has the bytes the copy was written with; whether it did."""
        path = os.path.join(os.fsencode(self.library), name_bytes(key[1])) if self.library else None
        try:
            st = os.stat(path, follow_symlinks=False)
            if not stat.S_ISREG(st.st_mode) or library_checksum(path) != copy.checksum:
                return False
            found = WalkedFile(name_bytes(key[1]), st, None)
            self.copy_library_file(key, os.fsencode(self.library), found, copy.path, copy, False,
                                   kind_of(key, copy.path), repair=True)
        except (OSError, TypeError, NotAFolder):
            return False
        self.restored += 1
        self.error(f"{os.path.join(self.backup, copy.path)}: the copy was damaged (its bytes "
                   "changed since it was written); copied it again from the library")
        return True

    def fail_library_file(self, key, reason):
        self.failed += 1
        self.failed_keys.add(key)
        self.error(f"cannot copy {key[1]} of the library: {reason}")

    def library_file_path(self, key, found):
        """A path in the backup for a new sidecar or other file, reserved for it, and whether it
        takes over the copy of a sidecar that was moved; (None, False) for a sidecar whose photo
        has no copy yet."""
        if found.owner is not None:
            folder, _, name = found.path.rpartition(b"/")
            asset_id = name_text((folder + b"/" if folder else b"") + found.owner)
            pairs = [(filename, copy.path) for filename, copy in
                     self.state.asset_copies(asset_id)]
            leaf = sidecar_name(name, found.owner, pairs)
            if leaf is None:
                return None, False
            path = f"{split_path(pairs[0][1])[0]}/{leaf}"
            owner = self.state.owner(path)
            if owner in (None, key):
                self.state.reserve(path, key)
                return path, False
            if owner in (self.gone_library_files or ()):
                # The copy of a sidecar that is no longer in the library under its old path:
                # this one, moved or renamed with its photo, takes it over (keeping it as a
                # version when the bytes differ).
                self.state.forget(owner)
                self.state.reserve(path, key)
                return path, True
            # Taken by another file (only names that differ in case alone can do this): the
            # sidecar is kept with the other files rather than under a name that no longer
            # pairs.
        path = f"{OTHER_FILES}/{os.fsdecode(found.path)}"
        folder, leaf = split_path(path)
        n = 1
        while self.state.owner(path) not in (None, key):
            n += 1
            path = f"{folder}/{numbered(leaf, n)}"
        self.state.reserve(path, key)
        return path, False

    def copy_library_file(self, key, root, found, path, copy, keep, kind, repair=False):
        """Copies one file of the library to path, keeping the copy there when the library file
        changed, or taking over identical bytes already there that the state does not know."""
        source = os.open(os.path.join(root, found.path), READ_FLAGS)
        try:
            st = os.fstat(source)
            if not stat.S_ISREG(st.st_mode):
                raise OSError(errno.EINVAL, "not a regular file")
            self.reset_staging()
            staged = f"file-{self.slots}"
            self.slots += 1
            target = os.open(staged, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW
                             | os.O_CLOEXEC, 0o644, dir_fd=self.staging_fd)
            try:
                digest = copy_with_checksum(source, target)
                os.fsync(target)
                os.utime(target, ns=(st.st_atime_ns, st.st_mtime_ns))
            finally:
                os.close(target)
        finally:
            os.close(source)
        checksum = digest.digest()
        if (copy is None and not keep and kind == "other"
                and self.take_over_moved_file(key, staged, path, st, checksum)):
            return
        folder, leaf = split_path(path)
        parent = open_folder(self.backup_fd, folder, create=True)
        try:
            adopted = False
            if copy is None and keep:
                # Taken over from a sidecar that moved: the same bytes stay, others are kept.
                there = stat_in(parent, leaf)
                adopted = (there is not None and stat.S_ISREG(there.st_mode)
                           and there.st_size == st.st_size
                           and file_checksum(parent, leaf)[0] == checksum)
            elif copy is None:
                path, adopted = self.settle_unknown(parent, folder, leaf, path, key, st.st_size,
                                                    checksum)
                leaf = split_path(path)[1]
            kept = None
            if (keep and not adopted and (copy is None or copy.checksum != checksum)
                    and stat_in(parent, leaf) is not None):
                kept = self.keep_previous(path, parent, leaf, counted=kind != "sidecar")
            elif (copy is not None and not adopted and not repair
                  and checksum_in(parent, leaf) not in (None, checksum)):
                # A copy no longer as written, which other bytes would replace: kept, as it may
                # be the only good one (see Placement.place).
                kept = self.keep_previous(path, parent, leaf, counted=kind != "sidecar")
            if adopted:
                os.unlink(staged, dir_fd=self.staging_fd)
            else:
                os.replace(staged, leaf, src_dir_fd=self.staging_fd, dst_dir_fd=parent)
            written = os.stat(leaf, dir_fd=parent, follow_symlinks=False)
        finally:
            os.close(parent)
        self.state.claim(key, Copy(path, st.st_size, str(st.st_ctime_ns), None, written.st_size,
                                   written.st_mtime_ns, checksum, None, st.st_mtime_ns))
        self.written.add(key)
        if repair:
            return
        counts = self.library_counts[kind]
        if adopted:
            counts[1] += 1
        else:
            counts[0] += 1
            if self.verbose:
                if self.progress:
                    self.progress.clear()
                print(f"copied {key[1]} to {os.path.join(self.backup, path)}", flush=True)
                if kept:
                    print(f"kept the previous copy as {kept}", flush=True)
