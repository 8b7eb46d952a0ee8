"""Where the photo library is: the same rules kel-photos follows, so that the backup folder can
be refused when it lies inside the library."""

import os


def home_folder(environ):
    home = environ.get("HOME", "")
    if home.startswith("/"):
        return home
    try:
        import pwd

        home = pwd.getpwuid(os.getuid()).pw_dir
    except (KeyError, ImportError):
        return ""
    return home if home.startswith("/") else ""


def normal_folder(path):
    """The path without ".", ".." (lexically), doubled or trailing slashes, for comparing folders
    as kel-photos compares them."""
    normal = os.path.normpath(path) if path else path
    return "/" + normal.lstrip("/") if normal.startswith("//") else normal


def pictures_dir_from_user_dirs(text, home):
    """The XDG_PICTURES_DIR of a user-dirs.dirs text (the last usable line), or None."""
    result = None
    for raw in text.split("\n"):
        line = raw.strip(" \t\r")
        key = "XDG_PICTURES_DIR"
        if not line.startswith(key):
            continue
        line = line[len(key) :].strip(" \t\r")
        if not line.startswith("="):
            continue
        line = line[1:].strip(" \t\r")
        if line.startswith('"'):
            value, closed, i = "", False, 1
            while i < len(line):
                if line[i] == "\\" and i + 1 < len(line):
                    i += 1
                    value += line[i]
                elif line[i] == '"':
                    closed = True
                    break
                else:
                    value += line[i]
                i += 1
            if not closed:
                continue
        else:
            value = line
        if value.startswith("$HOME") and (len(value) == 5 or value[5] == "/"):
            if not home:
                continue
            result = home + value[5:]
        elif value.startswith("/"):
            result = value
    return result


def library_root(environ):
    """The library folder kel-photos uses in this environment; "" when there is none."""
    home = home_folder(environ)

    def acceptable(candidate):
        return bool(candidate) and candidate.startswith("/") and (
            normal_folder(candidate) != normal_folder(home) if home else True
        )

    value = environ.get("XDG_PICTURES_DIR")
    if value is not None and acceptable(value):
        return value
    config_home = environ.get("XDG_CONFIG_HOME", "")
    if not config_home.startswith("/"):
        config_home = os.path.join(home, ".config") if home else ""
    if config_home:
        try:
            with open(os.path.join(config_home, "user-dirs.dirs"), "rb") as file:
                text = os.fsdecode(file.read())
        except OSError:
            text = None
        if text is not None:
            value = pictures_dir_from_user_dirs(text, home)
            if value is not None and acceptable(value):
                return value
    return os.path.join(home, "Pictures") if home else ""


def is_inside(folder, other):
    """Whether folder is other or lies below it, after resolving links."""
    folder, other = os.path.realpath(folder), os.path.realpath(other)
    return folder == other or folder.startswith(other.rstrip("/") + "/")
