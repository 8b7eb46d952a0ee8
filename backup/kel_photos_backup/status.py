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


class Stop(Exception):
    """Ends the run early with an exit status, after the state is saved."""

    def __init__(self, status, message=None):
        super().__init__(message)
        self.status = status
        self.message = message


def say(message):
    print(f"{PROGRAM}: {message}", file=sys.stderr, flush=True)


def seconds_setting(name, default):
    try:
        value = float(os.environ.get(name, ""))
    except ValueError:
        return default
    return value if value >= 0 else default
