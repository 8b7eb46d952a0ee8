"""The layout of the state database, and the SQL that finds paths that may not be used."""

STATE_VERSION = 2  # the state's PRAGMA user_version
# Version 1 lacked copies.library_mtime_ns; such a state gains the column (empty) when read.
UPGRADE_FROM_1 = "ALTER TABLE copies ADD COLUMN library_mtime_ns INTEGER"

# Paths that may not be a plain relative path inside the backup folder (see valid_backup_path),
# found by SQLite itself, so that reading the state costs no Python work for each path; those
# with long names only are fine when no segment is too long.
INVALID_PATH = ("(typeof(path) != 'blob' OR length(path) = 0 OR substr(path, 1, 1) IN (x'2f', x'2e') "
                "OR instr(path, x'2f2e') OR instr(path, x'2f2f') OR substr(path, -1) = x'2f' "
                "OR instr(path, x'00'))")
SUSPECT_PATH = f"({INVALID_PATH} OR length(path) > 255)"
COLUMNS = ("asset_id, filename, path, size, modified, created, backup_size, backup_mtime_ns, "
           "checksum, line, library_mtime_ns")
SCHEMA = """
-- A row is one library file: a listed photo or video by (asset_id, filename), or a sidecar or
-- other file of the pictures folder by asset_id '' and its path in the library as filename.
CREATE TABLE copies (
    asset_id TEXT NOT NULL,
    filename TEXT NOT NULL,
    path BLOB NOT NULL,       -- relative to the backup folder, as the file system's bytes
    size INTEGER,             -- of the library file when copied, as listed
    modified TEXT,            -- as listed; of other files, their change time in nanoseconds
    created TEXT,             -- as listed
    backup_size INTEGER,      -- of the copy as written
    backup_mtime_ns INTEGER,  -- of the copy as written
    checksum BLOB,            -- of the bytes written, NULL when not known yet
    line BLOB,                -- the whole listing line, NULL when not known
    library_mtime_ns INTEGER, -- modification time of the library file when copied
    PRIMARY KEY (asset_id, filename)
);
-- 'listing': the checksum of the listing of the last run that found every listed file's copy
-- in place; a run whose listing has the same, with every copy as written, has nothing to compare
-- line by line.
CREATE TABLE meta (name TEXT PRIMARY KEY, value BLOB);
"""
SCHEMA_OBJECTS = {("table", "copies"), ("index", "sqlite_autoindex_copies_1"), ("table", "meta"),
                  ("index", "sqlite_autoindex_meta_1")}
