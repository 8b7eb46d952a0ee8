"""Library file names as kel-photos prints them, and the library path of each copy.

kel-photos shows each byte of a name that is not valid UTF-8 as the private-use character
U+10FE00 + byte; these functions turn such text back into the name's bytes and the other way, so
that the files found by walking the pictures folder and the listed ones are named alike."""

import json

SHIFT = 0x10FE00
# Sidecars and other files of the pictures folder are recorded under this asset id (no listed
# asset has an empty one), with their path in the library as the file name.
LIBRARY_FILE = ""
# The folder of the backup that holds the files of the pictures folder that are neither photos,
# videos nor sidecars, at their paths in the library.
OTHER_FILES = "other-files"


def name_bytes(text):
    """The bytes of a name as kel-photos prints it."""
    out = bytearray()
    for char in text:
        code = ord(char)
        if SHIFT + 0x80 <= code <= SHIFT + 0xFF:
            out.append(code - SHIFT)
        else:
            out += char.encode("utf-8", "surrogatepass")
    return bytes(out)


def name_text(data):
    """A name's bytes as kel-photos prints them: valid UTF-8 as it is, each other byte as
    U+10FE00 + byte."""
    parts = []
    while data:
        try:
            parts.append(data.decode("utf-8"))
            break
        except UnicodeDecodeError as error:
            parts.append(data[:error.start].decode("utf-8"))
            parts.extend(chr(SHIFT + byte) for byte in data[error.start:error.end])
            data = data[error.end:]
    return "".join(parts)


def name_in_lines(data):
    """A name's bytes as kel-photos shows them in its lines of standard error: as name_text,
    escaped as in a JSON string, so a name holds no line break or control character."""
    return json.dumps(name_text(data), ensure_ascii=False)[1:-1]


def library_path(key):
    """The path in the library, relative to its folder, of the file a copy was made of, as
    kel-photos prints names: a listed file is in its asset's folder."""
    asset_id, filename = key
    if asset_id == LIBRARY_FILE:
        return filename
    folder = asset_id.rpartition("/")[0]
    return f"{folder}/{filename}" if folder else filename


def kind_of(key, path):
    """What a copy is: "photo" (a listed photo or video), "sidecar" or "other"."""
    if key[0] != LIBRARY_FILE:
        return "photo"
    return "other" if path.startswith(OTHER_FILES + "/") else "sidecar"


def safe_library_path(path):
    """Whether a library path read from the backup stays inside the folder it is restored to:
    relative, no empty, "." or ".." segment, no NUL."""
    if not isinstance(path, str) or not path or path.startswith("/") or "\0" in path:
        return False
    return all(part not in ("", ".", "..") for part in path.split("/"))
