#!/usr/bin/python3
"""A read-only FUSE view of a folder whose chosen entries never answer.

Usage: stalling_fuse.py SOURCE MOUNTPOINT LOG [--getattr NAME]... [--readdir NAME]...
                        [--open NAME]... [--statfs] [--while FILE] [--eio NAME]...
                        [--untyped] [STALLING_NAME...]

Mirrors SOURCE at MOUNTPOINT, as a cloud folder or a network share would. A read of a file
whose name is one of the STALLING_NAMEs, a status request (getattr) of an entry named by
--getattr, a listing of a folder named by --readdir, an open of a file named by --open and, with
--statfs, every file system status request block once this daemon has taken them,
which is how a hung share or an undownloadable placeholder behaves: the calling thread sleeps
uninterruptibly. They block for good, or with --while until FILE no longer exists: removing it is
the share coming back, and every blocked call then answers. A status request of an entry named
by --eio answers EIO at once, as a share with a damaged entry does. With --untyped, listings
give names without their types, as some servers do, so every entry needs a status request. Every open is appended to LOG as the
file's name, so a test can tell which files were read. Runs in the foreground until it is killed;
killing it aborts the stuck calls.
"""
import argparse
import errno
import os
import stat
import sys
import threading
import time

try:
    from fusepy import FUSE, FuseOSError, Operations
except ImportError:
    from fuse import FUSE, FuseOSError, Operations


class StallingView(Operations):
    use_ns = True  # times pass through to the nanosecond

    def __init__(self, source, log, stalling, getattr_stalls, readdir_stalls, open_stalls,
                 statfs_stalls, flag, eio=(), untyped=False):
        self.source = source
        self.log = log
        self.stalling = set(stalling)
        self.getattr_stalls = set(getattr_stalls)
        self.readdir_stalls = set(readdir_stalls)
        self.open_stalls = set(open_stalls)
        self.statfs_stalls = statfs_stalls
        self.flag = flag
        self.eio = set(eio)
        self.untyped = untyped
        self.log_lock = threading.Lock()

    def _real(self, path):
        return os.path.join(self.source, path.lstrip("/"))

    def _stall(self, path, names):
        if names is not True and os.path.basename(path) not in names:
            return
        if self.flag is None:
            threading.Event().wait()
        while os.path.exists(self.flag):
            time.sleep(0.05)

    def getattr(self, path, fh=None):
        self._stall(path, self.getattr_stalls)
        if os.path.basename(path) in self.eio:
            raise FuseOSError(errno.EIO)
        try:
            st = os.lstat(self._real(path))
        except OSError as error:
            raise FuseOSError(error.errno)
        keys = ("st_mode", "st_nlink", "st_size", "st_uid", "st_gid", "st_ino")
        attributes = {key: getattr(st, key) for key in keys}
        for key in ("st_atime", "st_mtime", "st_ctime"):
            attributes[key] = getattr(st, key + "_ns")
        return attributes

    def readdir(self, path, fh):
        self._stall(path, self.readdir_stalls)
        # With their types, as network shares give them, so a folder is known to be one without
        # a status request.
        # In name order, so that which entries a client reaches before a stalled one does not
        # depend on the source's file system.
        entries = [".", ".."]
        listed = sorted(os.scandir(self._real(path)), key=lambda entry: entry.name)
        if self.untyped:
            return entries + [entry.name for entry in listed]
        for entry in listed:
            mode = stat.S_IFDIR if entry.is_dir(follow_symlinks=False) else \
                stat.S_IFLNK if entry.is_symlink() else stat.S_IFREG
            entries.append((entry.name, {"st_mode": mode, "st_ino": entry.inode()}, 0))
        return entries

    def open(self, path, flags):
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise FuseOSError(errno.EROFS)
        self._stall(path, self.open_stalls)
        with self.log_lock, open(self.log, "a") as log:
            log.write(os.path.basename(path) + "\n")
        return os.open(self._real(path), os.O_RDONLY)

    def read(self, path, size, offset, fh):
        self._stall(path, self.stalling)
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)
        return 0

    def statfs(self, path):
        if self.statfs_stalls:
            self._stall(path, True)
        st = os.statvfs(self.source)
        keys = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files",
                "f_flag", "f_frsize", "f_namemax")
        return {key: getattr(st, key) for key in keys}


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("source")
    parser.add_argument("mountpoint")
    parser.add_argument("log")
    parser.add_argument("--getattr", action="append", default=[])
    parser.add_argument("--readdir", action="append", default=[])
    parser.add_argument("--open", action="append", default=[])
    parser.add_argument("--statfs", action="store_true")
    parser.add_argument("--while", dest="flag")
    parser.add_argument("--eio", action="append", default=[])
    parser.add_argument("--untyped", action="store_true")
    parser.add_argument("stalling", nargs="*")
    args = parser.parse_intermixed_args()
    # No attribute caching: a test that changes a file sees its new stamp on the next run. The
    # source's inode numbers, not the kernel's node numbers, which change when the kernel forgets
    # a node: a file's stamp stays the same from run to run, as on a real share. Direct
    # I/O sends every read to this daemon without the page cache, so a stuck read cannot be
    # killed until the daemon answers or ends, as on a hung share.
    view = StallingView(args.source, args.log, args.stalling, args.getattr, args.readdir,
                        args.open, args.statfs, args.flag, args.eio, args.untyped)
    FUSE(view, args.mountpoint, foreground=True, ro=True, use_ino=True,
         attr_timeout=0, entry_timeout=0, negative_timeout=0, direct_io=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
