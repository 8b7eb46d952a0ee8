"""The command's name, its exit statuses, and how a run stops early and speaks to people."""

import os
import sys


PROGRAM = "kel-photos-backup"

# Exit statuses, documented in kel-photos-backup(1).
EXIT_OK = 0
EXIT_INCOMPLETE = 1  # some file was not copied or some library folder was not read
EXIT_USAGE = 2
EXIT_NO_ACCESS = 3  # kel-photos has no access to the photo library
EXIT_NO_BACKUP_FOLDER = 4
EXIT_INSIDE_LIBRARY = 5
EXIT_BUSY = 6  # another run holds the backup folder
EXIT_OLD_LOCK = 7  # a run that started long ago still holds the backup folder
EXIT_DAMAGED = 8  # --verify found copies whose bytes changed since they were written
EXIT_TARGET_NOT_EMPTY = 9  # --restore: the target folder holds files, or cannot be made
EXIT_DAMAGED_COPIES = 10  # --restore: copies damaged (restored as they are) or missing
EXIT_MANY_CHANGES = 11  # many library files with a copy changed at once; versions kept
EXIT_OVERDUE = 12  # the last complete backup to the folder is older than --max-age


class Stop(Exception):
    """Ends the run early with an exit status, after the state is saved."""

    def __init__(self, status, message=None):
        super().__init__(message)
        self.status = status
        self.message = message


# Priorities of the journal (syslog's levels), given to each line when standard error is the
# journal.
ERROR = 3
WARNING = 4
NOTICE = 5


def stderr_is_journal(environ=os.environ, stream=sys.stderr):
    """Whether standard error is connected to the journal: systemd sets JOURNAL_STREAM to the
    device and inode of the stream it gave the service, which stays true only while standard
    error is that stream (not once the service's output is redirected elsewhere)."""
    value = environ.get("JOURNAL_STREAM", "")
    device, _, inode = value.partition(":")
    try:
        st = os.fstat(stream.fileno())
        return (int(device), int(inode)) == (st.st_dev, st.st_ino)
    except (ValueError, OSError, AttributeError):
        return False


def journal_prefix(priority, journal):
    """The prefix that gives a line its priority in the journal ("<3>"), or none elsewhere."""
    return f"<{priority}>" if journal else ""


def say(message, priority=ERROR):
    print(f"{journal_prefix(priority, stderr_is_journal())}{PROGRAM}: {message}",
          file=sys.stderr, flush=True)


def relay_lines(lines):
    """Passes on lines that kel-photos wrote on its standard error, each with the journal's
    priority when standard error is the journal: a folder or file it could not read is a warning
    (the run goes on without it), any other line an error."""
    journal = stderr_is_journal()
    sys.stderr.write("".join(
        journal_prefix(WARNING if line.startswith(("Cannot read folder ", "Cannot read file "))
                       else ERROR, journal) + line + "\n" for line in lines))
    sys.stderr.flush()


def seconds_setting(name, default, minimum=0):
    """A number of seconds from the environment variable name, default when it is not set.
    A value that is not a number, or below minimum, stops the run: a bound that cannot be kept
    (an export given no time at all) would fail every file without saying why."""
    text = os.environ.get(name, "")
    if not text:
        return default
    try:
        value = float(text)
    except ValueError:
        value = None
    if value is None or not value >= minimum:
        raise Stop(EXIT_USAGE, f"{name}={text!r}: not a number of seconds"
                   + (f" of at least {minimum:g}" if minimum else ""))
    return value
