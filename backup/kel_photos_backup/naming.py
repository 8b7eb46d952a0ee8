"""Where a new copy goes in the backup folder: its capture month, and a number when the name is
taken."""

import calendar
import time


def capture_month(created):
    """YYYY/MM of a capture time such as 2024-03-01T12:00:00.000Z, in local time."""
    try:
        stamp = calendar.timegm(time.strptime(created[:19], "%Y-%m-%dT%H:%M:%S"))
        if not created.endswith("Z"):
            raise ValueError
        return time.strftime("%Y/%m", time.localtime(stamp))
    except (TypeError, ValueError, OverflowError):
        return "undated"


def numbered(name, n):
    """IMG_0001.jpg, IMG_0001 (2).jpg, IMG_0001 (3).jpg, ..."""
    if n == 1:
        return name
    dot = name.rfind(".")
    if dot > 0:
        return f"{name[:dot]} ({n}){name[dot:]}"
    return f"{name} ({n})"
