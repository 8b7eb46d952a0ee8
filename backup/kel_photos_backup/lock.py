"""The backup folder's lock: one run at a time, and who holds it when another run finds it
taken."""

import errno
import fcntl
import os
import time

from .status import (EXIT_BUSY, EXIT_NO_BACKUP_FOLDER, EXIT_OLD_LOCK, Stop, seconds_setting)

# A run that finds the backup folder held by a run older than this says so even when quiet;
# KEL_PHOTOS_BACKUP_OLD_LOCK_SECONDS sets another age.
OLD_LOCK_SECONDS = 6 * 3600


class FolderAbsent(Stop):
    """The backup folder is not there: a disk that is not plugged in, under a timer."""


def printable(raw):
    """A command line as bytes, safe to print on a terminal or in a log: control characters
    (escape sequences, newlines) and bytes that are not UTF-8 are written as escapes, and a
    backslash as two, so that what is printed can be told apart from an escape."""
    text = raw.replace(b"\\", b"\\\\").decode("utf-8", "backslashreplace")
    return "".join(ch if ch.isprintable() or ch == " " else
                   ch.encode("unicode_escape").decode("ascii") for ch in text)


def lock_holder(fd):
    """The process holding the lock on the open folder, as (pid, command, start time), from
    /proc/locks; None when it is not known (a holder on another machine of a network share, or
    no /proc)."""
    st = os.fstat(fd)
    device = f"{os.major(st.st_dev):02x}:{os.minor(st.st_dev):02x}:{st.st_ino}"
    try:
        with open("/proc/locks", "rb") as file:
            locks = file.read().decode("ascii", "replace").split("\n")
        pid = next(int(fields[4]) for fields in (line.split() for line in locks)
                   if len(fields) >= 6 and fields[1] == "FLOCK" and fields[5] == device)
        with open(f"/proc/{pid}/stat", "rb") as file:
            ticks = int(file.read().rsplit(b")", 1)[1].split()[19])
        with open("/proc/stat", "rb") as file:
            boot = next(int(line.split()[1]) for line in file if line.startswith(b"btime "))
        with open(f"/proc/{pid}/cmdline", "rb") as file:
            command = printable(file.read().rstrip(b"\0").replace(b"\0", b" "))
    except (OSError, ValueError, IndexError, StopIteration):
        return None
    return pid, command, boot + ticks / os.sysconf("SC_CLK_TCK")


def open_backup_folder(path, create, quiet):
    """A descriptor of the backup folder, locked for this run. Quiet, a folder another run
    holds stops this one without a message: that run is doing the work, and a scheduler such as
    cron would send one mail for every run a long first backup outlasts. A run that has held it
    for hours is reported all the same: it may be stuck, and every later run would stop too."""
    if create:
        try:
            os.makedirs(path, exist_ok=True)
        except OSError as error:
            raise Stop(EXIT_NO_BACKUP_FOLDER, f"cannot create the backup folder {path}: "
                       f"{error.strerror}")
    try:
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError as error:
        if error.errno == errno.ENOENT:
            raise FolderAbsent(EXIT_NO_BACKUP_FOLDER, f"the backup folder {path} does not exist "
                               "(is the disk mounted? --create makes a new one)")
        if error.errno == errno.ENOTDIR:
            raise Stop(EXIT_NO_BACKUP_FOLDER, f"the backup folder {path} does not exist or is "
                       "not a folder")
        raise Stop(EXIT_NO_BACKUP_FOLDER, f"cannot open the backup folder {path}: "
                   f"{error.strerror}")
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as error:
        if error.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
            holder = lock_holder(fd)
            os.close(fd)
            old_age = seconds_setting("KEL_PHOTOS_BACKUP_OLD_LOCK_SECONDS", OLD_LOCK_SECONDS)
            if holder is not None and time.time() - holder[2] > old_age:
                pid, command, started = holder
                since = time.strftime("%Y-%m-%d %H:%M:%S %Z", time.localtime(started))
                raise Stop(EXIT_OLD_LOCK, f"{path} has been held since {since} by process {pid} "
                           f"({command}), a run that started more than {old_age / 3600:g} hours "
                           "ago; it may be stuck: no backup is made into this folder until it "
                           f"ends (kill {pid} ends it)")
            raise Stop(EXIT_BUSY, None if quiet else
                       f"another run is backing up into {path}; not starting")
        os.close(fd)
        raise Stop(EXIT_NO_BACKUP_FOLDER, f"cannot lock the backup folder {path}: "
                   f"{error.strerror}")
    return fd
