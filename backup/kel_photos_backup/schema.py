"""The layout of the state database, and the SQL that finds paths that may not be used."""

STATE_VERSION = 1  # the state's PRAGMA user_version


# found by SQLite itself, so that reading the state costs no Python work for each path; those
# with long names only are fine when no segment is too long.
INVALID_PATH = ("(typeof(path) != 'blob' OR length(path) = 0 OR substr(path, 1, 1) IN (x'2f', x'2e') "
                "OR instr(path, x'2f2e') OR instr(path, x'2f2f') OR substr(path, -1) = x'2f' "
                "OR instr(path, x'00'))")
SUSPECT_PATH = f"({INVALID_PATH} OR length(path) > 255)"
COLUMNS = ("asset_id, filename, path, size, modified, created, backup_size, backup_mtime_ns, "
           "checksum, line")
SCHEMA = """
CREATE TABLE copies (
    asset_id TEXT NOT NULL,
    filename TEXT NOT NULL,
    path BLOB NOT NULL,       -- relative to the backup folder, as the file system's bytes
    size INTEGER,             -- of the library file when copied, as listed
    modified TEXT,            -- as listed
    created TEXT,             -- as listed
    backup_size INTEGER,      -- of the copy as written
    backup_mtime_ns INTEGER,  -- of the copy as written
    checksum BLOB,            -- of the bytes written, NULL when not known yet
    line BLOB,                -- the whole listing line, NULL when not known
    PRIMARY KEY (asset_id, filename)
);
-- 'listing': the checksum of the listing of the last run that found every listed file's copy
-- in place; a run whose listing has the same, with every copy as written, has nothing to compare
-- line by line.
CREATE TABLE meta (name TEXT PRIMARY KEY, value BLOB);
"""
SCHEMA_OBJECTS = {("table", "copies"), ("index", "sqlite_autoindex_copies_1"), ("table", "meta"),
                  ("index", "sqlite_autoindex_meta_1")}
