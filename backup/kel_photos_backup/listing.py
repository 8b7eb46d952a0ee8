"""Running kel-photos list and reading what it prints: one JSON line per library file."""

import hashlib
import io
import json
import threading

from .safe_fs import CHECKSUM


class Resource:
    __slots__ = ("id", "asset_id", "filename", "created", "modified", "size")

    def __init__(self, record):
        self.id = record["id"]
        self.asset_id = record["assetId"]
        self.filename = record["filename"]
        self.created = record.get("created")
        self.modified = record.get("modified")
        self.size = record.get("size")
        for text in (self.id, self.asset_id, self.filename):
            if not isinstance(text, str) or not text:
                raise ValueError("missing member")
        if self.size is not None and (not isinstance(self.size, int) or self.size < 0):
            raise ValueError("bad size")

    @property
    def key(self):
        """The library file this resource is, stable while ids shift within an asset."""
        return (self.asset_id, self.filename)


def parse_lines(lines):
    """The JSON value of each line of kel-photos list output (each line ending in a newline), as
    (line, value) pairs, and how many lines could not be read as one."""
    if not lines:
        return [], 0
    try:
        # One parse of all the lines is several times faster than one per line; the newlines
        # are blanks to the parser.
        values = json.loads(b"[" + b",".join(lines) + b"]")
        if len(values) == len(lines):
            return list(zip(lines, values)), 0
    except ValueError:
        pass
    pairs = []
    for line in lines:
        try:
            pairs.append((line, json.loads(line.decode("utf-8", "replace"))))
        except ValueError:
            pass
    return pairs, len(lines) - len(pairs)


def listing_lines(lines):
    """The lines of kel-photos list output as compared with the state: blank lines left out, and
    a newline after the last one."""
    lines = [line for line in lines if line != b"\n"]
    if lines and not lines[-1].endswith(b"\n"):
        lines[-1] += b"\n"
    return lines


class ListingOutput:
    """The standard output and error of a running kel-photos list, read by threads of their own
    so that the state can be read and the backup folder checked meanwhile."""

    CHUNK = 1 << 16

    def __init__(self, process):
        self.process = process
        self.chunks = []
        self.errors = []
        self.threads = [
            threading.Thread(target=self._read, args=(process.stdout, self.chunks), daemon=True),
            threading.Thread(target=self._read, args=(process.stderr, self.errors), daemon=True)]
        for thread in self.threads:
            thread.start()

    def _read(self, pipe, into):
        while chunk := pipe.read(self.CHUNK):
            into.append(chunk)

    def finish(self):
        """Waits for the end of the listing: its lines, the checksum of those lines one after
        the other, and its standard error."""
        for thread in self.threads:
            thread.join()
        self.process.wait()
        # The output is held once: each piece read is let go once its lines are taken.
        chunks, self.chunks = self.chunks, []
        chunks.reverse()
        digest, size, lines, rest = hashlib.new(CHECKSUM), 0, [], b""
        while chunks:
            chunk = chunks.pop()
            digest.update(chunk)
            size += len(chunk)
            pieces = io.BytesIO(rest + chunk).readlines()
            rest = b"" if pieces[-1].endswith(b"\n") else pieces.pop()
            lines.extend(pieces)
        if rest:
            lines.append(rest)
        lines = listing_lines(lines)
        # The lines are the output itself unless blank lines were left out or a newline added.
        if rest or sum(map(len, lines)) != size:
            digest = hashlib.new(CHECKSUM, b"".join(lines))
        return lines, digest.digest(), b"".join(self.errors)

    def close(self):
        """Ends the listing if it still runs (the run is stopping) and its reading threads."""
        if self.process.poll() is None:
            self.process.kill()
        for thread in self.threads:
            thread.join()
        self.process.stdout.close()
        self.process.stderr.close()
        self.process.wait()
