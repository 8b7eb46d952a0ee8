"""Progress on a terminal: one line on standard error, rewritten in place."""

import shutil
import sys


def human_bytes(count):
    value = float(count)
    for unit in ("B", "kB", "MB", "GB"):
        if value < 1000 or unit == "GB":
            return f"{value:.0f} {unit}" if unit == "B" else f"{value:.1f} {unit}"
        value /= 1000
    return f"{value:.1f} TB"


class Progress:
    """One line on standard error, rewritten in place; shown only when asked for."""

    def __init__(self, enabled, total_files, total_bytes):
        self.enabled = enabled
        self.total_files = total_files
        self.total_bytes = total_bytes
        self.shown = False

    def update(self, files_done, bytes_done, current):
        if not self.enabled:
            return
        width = shutil.get_terminal_size((80, 24)).columns
        line = (f"{files_done}/{self.total_files} files, {human_bytes(bytes_done)} of "
                f"{human_bytes(self.total_bytes)}: {current}")
        line = line.replace("\n", " ")
        if len(line) >= width:
            line = line[: max(width - 2, 10)] + "…"
        sys.stderr.write("\r\033[K" + line)
        sys.stderr.flush()
        self.shown = True

    def clear(self):
        if self.enabled and self.shown:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()
            self.shown = False
