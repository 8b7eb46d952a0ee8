"""When the last complete backup to a folder was made, kept outside the backup folder (under
$XDG_STATE_HOME), so that a run that finds the disk absent can still tell how old the backup
is, and say so once it is older than the age allowed."""

import hashlib
import json
import os
import urllib.parse

from .location import home_folder

# A backup older than this many days is overdue; --max-age sets another age.
MAX_AGE_DAYS = 7
RECORD_FOLDER = "kel-photos-backup"


def state_folder(environ):
    """$XDG_STATE_HOME/kel-photos-backup, with the XDG default ~/.local/state; "" without a
    home."""
    base = environ.get("XDG_STATE_HOME", "")
    if not base.startswith("/"):
        home = home_folder(environ)
        if not home:
            return ""
        base = os.path.join(home, ".local", "state")
    return os.path.join(base, RECORD_FOLDER)


def record_name(backup):
    """The file name of a backup folder's record: its path with "/" and "%" quoted, readable by
    a person; a checksum of it where that would be too long for a file name."""
    name = urllib.parse.quote(backup, safe="") + ".json"
    if len(os.fsencode(name)) > 200:
        name = hashlib.sha256(os.fsencode(backup)).hexdigest() + ".json"
    return name


def read_record(folder, backup):
    """The record of a backup folder: a dict with "complete" (the end of the last complete run,
    seconds since the epoch) or "first_try" (when a run first found no complete backup), or
    an empty one."""
    try:
        with open(os.path.join(folder, record_name(backup)), "rb") as file:
            record = json.loads(file.read(1 << 16))
    except (OSError, ValueError):
        return {}
    if not isinstance(record, dict) or record.get("folder") != backup:
        return {}
    return {name: value for name, value in record.items()
            if name in ("complete", "first_try") and isinstance(value, (int, float))}


def write_record(folder, backup, record):
    """Writes the record atomically (a run killed meanwhile leaves the previous one)."""
    os.makedirs(folder, mode=0o700, exist_ok=True)
    name = record_name(backup)
    temporary = os.path.join(folder, f".{name}.{os.getpid()}")
    with open(temporary, "w", encoding="utf-8") as file:
        json.dump({"folder": backup, **record}, file)
        file.write("\n")
    os.replace(temporary, os.path.join(folder, name))


def note_complete(folder, backup, now):
    write_record(folder, backup, {"complete": now})


def note_attempt(folder, backup, now):
    """Keeps when a run first tried a folder that never had a complete backup, so that a timer
    whose disk is never plugged in is overdue as well."""
    if not read_record(folder, backup):
        write_record(folder, backup, {"first_try": now})


def age_text(seconds):
    """12 days, 5 hours, 1 minute: the age in the largest unit that says it."""
    for unit, length in (("day", 86400), ("hour", 3600), ("minute", 60)):
        count = int(seconds // length)
        if count >= 1:
            return f"{count} {unit}" + ("s" if count > 1 else "")
    return "less than a minute"


def overdue_notice(record, backup, now, max_age_days):
    """The notice of a backup older than max_age_days (0: never overdue), or None."""
    if max_age_days <= 0:
        return None
    if "complete" in record:
        age = now - record["complete"]
        if age > max_age_days * 86400:
            return f"the last complete backup to {backup} was {age_text(age)} ago"
    elif "first_try" in record:
        age = now - record["first_try"]
        if age > max_age_days * 86400:
            return (f"there has been no complete backup to {backup} in the {age_text(age)} "
                    "since the first try")
    return None
