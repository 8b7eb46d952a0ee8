#include "folderlib/dates/index/metadata_index.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "folderlib/dates/index/index_location.h"

namespace kel::folderlib::index {

namespace {

constexpr int kApplicationId = 0x4b454c49;  // "KELI"
// 2: capture_zoned tells an instant from a wall-clock time without a zone.
// 3: the same tables; AVI files and HEIF image sequences, which version 2 recorded as holding no
// date, may hold one.
constexpr int kSchemaVersion = 3;
constexpr int kBusyTimeoutMs = 3000;
// Writes wait in memory and go out in one short transaction, so concurrent runs rarely wait on
// each other and a killed run loses at most one batch.
constexpr std::size_t kMaxPendingWrites = 1024;

bool isCorruption(int rc) {
  int primary = rc & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// A directory's key is its relative path with "/" replaced by a zero byte (the form of the keys
// in existing indexes).
std::string directoryKey(std::string_view relativeDirectory) {
  std::string key(relativeDirectory);
  std::replace(key.begin(), key.end(), '/', '\0');
  return key;
}

struct PathKey {
  std::string directory;
  std::string_view name;
};

PathKey splitRelativePath(std::string_view relativePath) {
  std::size_t slash = relativePath.rfind('/');
  if (slash == std::string_view::npos) return {std::string(), relativePath};
  return {directoryKey(relativePath.substr(0, slash)), relativePath.substr(slash + 1)};
}

class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(handle_); }

  int prepare(sqlite3* db, const char* sql) {
    sqlite3_finalize(handle_);
    handle_ = nullptr;
    return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &handle_, nullptr);
  }
  void finalize() {
    sqlite3_finalize(handle_);
    handle_ = nullptr;
  }
  sqlite3_stmt* get() const { return handle_; }

  // The bytes must stay alive until reset.
  void bindBlob(int index, std::string_view bytes) {
    // A null pointer would bind NULL instead of an empty blob.
    sqlite3_bind_blob(handle_, index, bytes.empty() ? "" : bytes.data(),
                      static_cast<int>(bytes.size()), SQLITE_STATIC);
  }
  void bindInt(int index, std::int64_t value) { sqlite3_bind_int64(handle_, index, value); }
  void bindOptionalInt(int index, std::optional<std::int64_t> value) {
    if (value) {
      sqlite3_bind_int64(handle_, index, *value);
    } else {
      sqlite3_bind_null(handle_, index);
    }
  }
  // Runs a statement that returns no rows; SQLITE_DONE on success.
  int run() {
    int rc = sqlite3_step(handle_);
    sqlite3_reset(handle_);
    sqlite3_clear_bindings(handle_);
    return rc;
  }

 private:
  sqlite3_stmt* handle_ = nullptr;
};

struct Entry {
  std::string name;
  FileStamp stamp;
  std::optional<std::int64_t> captureMicros;
  bool captureZoned = true;
  bool seen = false;
};

// A file asked when it joined its asset, as the joined_files table holds it.
struct JoinedEntry {
  std::string name;
  std::int64_t sinceNs = 0;
  bool seen = false;  // asked by this run's walk
};

// A folder at a path, and since when it has stood there.
struct FolderRow {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t bornNs = 0;
  std::int64_t sinceNs = 0;
};

struct PendingWrite {
  // keepFile takes back an eraseFile of an earlier visit to the file's directory.
  enum class Kind {
    upsert,
    eraseFile,
    keepFile,
    upsertTimeout,
    eraseTimeout,
    upsertFolder,
    upsertJoined,
    eraseJoined  // like eraseFile, for the joined_files table
  };
  Kind kind;
  std::string directory;
  std::string name;
  FileStamp stamp;
  std::optional<std::int64_t> captureMicros;
  bool captureZoned = true;
  FolderRow folder;           // for upsertFolder, whose path is `directory`
  std::int64_t joinedNs = 0;  // for upsertJoined

  explicit PendingWrite(Kind kind, std::string directory = {}, std::string name = {},
                        FileStamp stamp = {}, std::optional<std::int64_t> captureMicros = {},
                        bool captureZoned = true)
      : kind(kind),
        directory(std::move(directory)),
        name(std::move(name)),
        stamp(stamp),
        captureMicros(captureMicros),
        captureZoned(captureZoned) {}
};

// A file whose read timed out once for this stamp; a second time records it as dateless.
struct TimedOutFile {
  FileStamp stamp;
  bool seen = false;  // looked up by this run's walk
};
using TimeoutKey = std::pair<std::string, std::string>;  // directory key, name

enum class Connection { ok, corrupt, unusable };

// Creates the missing folders of `directory`, private to the user as cache folders should be.
bool createDirectories(const std::filesystem::path& directory) {
  std::filesystem::path partial;
  for (const auto& part : directory) {
    partial /= part;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat status {};
  return stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

struct MetadataIndex::State {
  std::filesystem::path databasePath;
  std::string rootBytes;
  sqlite3* db = nullptr;
  bool writable = false;

  Statement selectDirectory;
  Statement upsert;
  Statement eraseFile;
  Statement firstDirectory;
  Statement nextDirectory;
  Statement eraseDirectory;
  Statement rememberPassed;
  Statement forgetPassed;
  Statement selectPassed;
  Statement upsertTimeout;
  Statement eraseTimeout;
  Statement selectFolder;
  Statement upsertFolder;
  Statement selectFolderPaths;
  Statement eraseFolder;
  Statement selectJoinedDirectory;
  Statement upsertJoined;
  Statement eraseJoinedFile;
  Statement firstJoinedDirectory;
  Statement nextJoinedDirectory;
  Statement eraseJoinedDirectory;

  // Every row of the timeouts table, read when connecting: a handful at most.
  std::map<TimeoutKey, TimedOutFile> timeouts;

  std::optional<std::string> currentDirectory;
  std::vector<Entry> currentEntries;  // sorted by name
  // The current directory was entered before in this run: its lookups take back the first
  // visit's erasures.
  bool currentDirectoryRevisited = false;
  // Every directory the walk reported a file of: after a complete walk, the others are gone.
  std::unordered_set<std::string> seenDirectories;
  // Every folder path asked about, as it is kept in the folders table.
  std::unordered_set<std::string> seenFolders;
  // The joined_files rows of the directory whose files were last asked when they joined their
  // asset (sorted by name), as currentEntries are for the files table.
  std::optional<std::string> joinedDirectory;
  std::vector<JoinedEntry> joinedEntries;
  bool joinedDirectoryRevisited = false;
  std::unordered_set<std::string> seenJoinedDirectories;
  std::vector<PendingWrite> pending;
  bool walkComplete = false;

  ~State() { disconnect(); }

  void disconnect() {
    for (Statement* statement : {&selectDirectory,
                                 &upsert,
                                 &eraseFile,
                                 &firstDirectory,
                                 &nextDirectory,
                                 &eraseDirectory,
                                 &rememberPassed,
                                 &forgetPassed,
                                 &selectPassed,
                                 &upsertTimeout,
                                 &eraseTimeout,
                                 &selectFolder,
                                 &upsertFolder,
                                 &selectFolderPaths,
                                 &eraseFolder,
                                 &selectJoinedDirectory,
                                 &upsertJoined,
                                 &eraseJoinedFile,
                                 &firstJoinedDirectory,
                                 &nextJoinedDirectory,
                                 &eraseJoinedDirectory}) {
      statement->finalize();
    }
    sqlite3_close_v2(db);
    db = nullptr;
    writable = false;
    currentDirectory.reset();
    currentEntries.clear();
    currentDirectoryRevisited = false;
    seenDirectories.clear();
    seenFolders.clear();
    joinedDirectory.reset();
    joinedEntries.clear();
    joinedDirectoryRevisited = false;
    seenJoinedDirectories.clear();
    pending.clear();
    timeouts.clear();
  }

  int exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

  // The integer a pragma such as user_version answers, or nullopt on error (with rc set).
  std::optional<std::int64_t> pragmaValue(const char* sql, int& rc) {
    Statement statement;
    rc = statement.prepare(db, sql);
    if (rc != SQLITE_OK) return std::nullopt;
    rc = sqlite3_step(statement.get());
    if (rc != SQLITE_ROW) return std::nullopt;
    rc = SQLITE_OK;
    return sqlite3_column_int64(statement.get(), 0);
  }

  Connection classify(int rc) {
    return isCorruption(rc) ? Connection::corrupt : Connection::unusable;
  }

  Connection createSchema() {
    int rc = exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return classify(rc);
    auto version = pragmaValue("PRAGMA user_version", rc);
    auto tables = version ? pragmaValue("SELECT count(*) FROM sqlite_master", rc) : std::nullopt;
    if (!tables) {
      exec("ROLLBACK");
      return classify(rc);
    }
    if (*version == 0) {
      // Something else under our name that is not an empty database is not ours to extend.
      if (*tables != 0) {
        exec("ROLLBACK");
        return Connection::corrupt;
      }
      std::string sql =
          "CREATE TABLE library(root BLOB NOT NULL);"
          "CREATE TABLE files(dir BLOB NOT NULL, name BLOB NOT NULL, size INTEGER NOT NULL,"
          " mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL, inode INTEGER NOT NULL,"
          " capture_us INTEGER, capture_zoned INTEGER NOT NULL,"
          " PRIMARY KEY(dir, name)) WITHOUT ROWID;"
          "PRAGMA application_id=" +
          std::to_string(kApplicationId) +
          ";"
          "PRAGMA user_version=" +
          std::to_string(kSchemaVersion) + ";";
      rc = exec(sql.c_str());
      if (rc == SQLITE_OK) {
        Statement insertRoot;
        rc = insertRoot.prepare(db, "INSERT INTO library(root) VALUES(?)");
        if (rc == SQLITE_OK) {
          insertRoot.bindBlob(1, rootBytes);
          rc = insertRoot.run() == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
        }
      }
      if (rc != SQLITE_OK) {
        exec("ROLLBACK");
        return classify(rc);
      }
    }
    rc = exec("COMMIT");
    if (rc != SQLITE_OK) {
      exec("ROLLBACK");
      return classify(rc);
    }
    return Connection::ok;
  }

  Connection connect() {
    int rc =
        sqlite3_open_v2(databasePath.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) return classify(rc);
    // A file this process may not write gives no cache at all rather than a stale one.
    if (sqlite3_db_readonly(db, "main") != 0) return Connection::unusable;
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    rc = exec("PRAGMA journal_mode=WAL");
    if (rc != SQLITE_OK) return classify(rc);
    rc = exec("PRAGMA synchronous=NORMAL");
    if (rc != SQLITE_OK) return classify(rc);

    auto applicationId = pragmaValue("PRAGMA application_id", rc);
    auto version = applicationId ? pragmaValue("PRAGMA user_version", rc) : std::nullopt;
    if (!version) return classify(rc);
    if (*version == 0) {
      Connection created = createSchema();
      if (created != Connection::ok) return created;
      applicationId = pragmaValue("PRAGMA application_id", rc);
      version = applicationId ? pragmaValue("PRAGMA user_version", rc) : std::nullopt;
      if (!version) return classify(rc);
    }
    // Another schema version, or a database that is not an index, is replaced.
    if (*applicationId != kApplicationId || *version != kSchemaVersion) return Connection::corrupt;

    Statement selectRoot;
    rc = selectRoot.prepare(db, "SELECT root FROM library");
    if (rc != SQLITE_OK) return classify(rc);
    rc = sqlite3_step(selectRoot.get());
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? Connection::corrupt : classify(rc);
    std::string_view storedRoot(
        static_cast<const char*>(sqlite3_column_blob(selectRoot.get(), 0)),
        static_cast<std::size_t>(sqlite3_column_bytes(selectRoot.get(), 0)));
    // Another library whose root hashes alike: leave its index alone.
    if (storedRoot != rootBytes) return Connection::unusable;

    rc = exec(
        "CREATE TEMP TABLE passed(kind INTEGER NOT NULL, dir BLOB NOT NULL, name BLOB NOT NULL)");
    if (rc != SQLITE_OK) return classify(rc);
    rc = exec("CREATE INDEX temp.passed_file ON passed(dir, name)");
    if (rc != SQLITE_OK) return classify(rc);
    // Added after the files table; an index made before it gains it here.
    rc = exec(
        "CREATE TABLE IF NOT EXISTS timeouts(dir BLOB NOT NULL, name BLOB NOT NULL,"
        " size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL,"
        " inode INTEGER NOT NULL, PRIMARY KEY(dir, name)) WITHOUT ROWID");
    if (rc != SQLITE_OK) return classify(rc);
    // Added later still, as the timeouts table was.
    rc = exec(
        "CREATE TABLE IF NOT EXISTS folders(path BLOB NOT NULL PRIMARY KEY,"
        " device INTEGER NOT NULL, inode INTEGER NOT NULL, born_ns INTEGER NOT NULL,"
        " since_ns INTEGER NOT NULL) WITHOUT ROWID");
    if (rc != SQLITE_OK) return classify(rc);
    // And since when a file has stood at its path in an asset of several files of its kind.
    rc = exec(
        "CREATE TABLE IF NOT EXISTS joined_files(dir BLOB NOT NULL, name BLOB NOT NULL,"
        " since_ns INTEGER NOT NULL, PRIMARY KEY(dir, name)) WITHOUT ROWID");
    if (rc != SQLITE_OK) return classify(rc);
    const std::pair<Statement*, const char*> statements[] = {
        {&selectDirectory,
         "SELECT name, size, mtime_ns, ctime_ns, inode, capture_us, capture_zoned FROM files"
         " WHERE dir = ?"
         " ORDER BY name"},
        {&upsert,
         "INSERT OR REPLACE INTO files(dir, name, size, mtime_ns, ctime_ns, inode, capture_us,"
         " capture_zoned) VALUES(?, ?, ?, ?, ?, ?, ?, ?)"},
        {&eraseFile, "DELETE FROM files WHERE dir = ? AND name = ?"},
        {&firstDirectory, "SELECT dir FROM files ORDER BY dir LIMIT 1"},
        {&nextDirectory, "SELECT dir FROM files WHERE dir > ? ORDER BY dir LIMIT 1"},
        {&eraseDirectory, "DELETE FROM files WHERE dir = ?"},
        {&rememberPassed, "INSERT INTO temp.passed(kind, dir, name) VALUES(?, ?, ?)"},
        {&forgetPassed, "DELETE FROM temp.passed WHERE dir = ? AND name = ?"},
        {&selectPassed, "SELECT kind, dir, name FROM temp.passed ORDER BY rowid"},
        {&upsertTimeout,
         "INSERT OR REPLACE INTO timeouts(dir, name, size, mtime_ns, ctime_ns, inode)"
         " VALUES(?, ?, ?, ?, ?, ?)"},
        {&eraseTimeout, "DELETE FROM timeouts WHERE dir = ? AND name = ?"},
        {&selectFolder, "SELECT device, inode, born_ns, since_ns FROM folders WHERE path = ?"},
        {&upsertFolder,
         "INSERT OR REPLACE INTO folders(path, device, inode, born_ns, since_ns)"
         " VALUES(?, ?, ?, ?, ?)"},
        {&selectFolderPaths, "SELECT path FROM folders"},
        {&eraseFolder, "DELETE FROM folders WHERE path = ?"},
        {&selectJoinedDirectory,
         "SELECT name, since_ns FROM joined_files WHERE dir = ? ORDER BY name"},
        {&upsertJoined, "INSERT OR REPLACE INTO joined_files(dir, name, since_ns) VALUES(?, ?, ?)"},
        {&eraseJoinedFile, "DELETE FROM joined_files WHERE dir = ? AND name = ?"},
        {&firstJoinedDirectory, "SELECT dir FROM joined_files ORDER BY dir LIMIT 1"},
        {&nextJoinedDirectory, "SELECT dir FROM joined_files WHERE dir > ? ORDER BY dir LIMIT 1"},
        {&eraseJoinedDirectory, "DELETE FROM joined_files WHERE dir = ?"},
    };
    for (const auto& [statement, sql] : statements) {
      rc = statement->prepare(db, sql);
      if (rc != SQLITE_OK) return classify(rc);
    }
    rc = loadTimeouts();
    if (rc != SQLITE_OK) return classify(rc);
    writable = true;
    return Connection::ok;
  }

  int loadTimeouts() {
    Statement select;
    int rc = select.prepare(db, "SELECT dir, name, size, mtime_ns, ctime_ns, inode FROM timeouts");
    sqlite3_stmt* row = select.get();
    while (rc == SQLITE_OK && (rc = sqlite3_step(row)) == SQLITE_ROW) {
      auto blob = [row](int column) {
        return std::string(static_cast<const char*>(sqlite3_column_blob(row, column)),
                           static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
      };
      timeouts[{blob(0), blob(1)}].stamp =
          FileStamp{.size = sqlite3_column_int64(row, 2),
                    .mtimeNs = sqlite3_column_int64(row, 3),
                    .ctimeNs = sqlite3_column_int64(row, 4),
                    .inode = static_cast<std::uint64_t>(sqlite3_column_int64(row, 5))};
      rc = SQLITE_OK;
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  }

  void removeDatabaseFiles() {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      unlink((databasePath.native() + suffix).c_str());
    }
  }

  void open() {
    Connection connection = connect();
    if (connection == Connection::corrupt) {
      replaceDatabase();
      return;
    }
    if (connection != Connection::ok) disconnect();
  }

  void replaceDatabase() {
    disconnect();
    removeDatabaseFiles();
    if (connect() != Connection::ok) disconnect();
  }

  // A read or write failed: corruption replaces the database, anything else (busy, full disk,
  // I/O) stops using it for this run, since retrying would only cost time.
  void handleFailure(int rc, bool writing) {
    if (isCorruption(rc)) {
      replaceDatabase();
    } else if (writing) {
      writable = false;
      pending.clear();
    } else {
      disconnect();
    }
  }

  void push(PendingWrite write) {
    if (!writable) return;
    pending.push_back(std::move(write));
    if (pending.size() >= kMaxPendingWrites) flush();
  }

  // Binds the file's directory, name and stamp to parameters 1 to 6 of an upsert.
  static void bindFileAndStamp(Statement& statement, const PendingWrite& write) {
    statement.bindBlob(1, write.directory);
    statement.bindBlob(2, write.name);
    statement.bindInt(3, write.stamp.size);
    statement.bindInt(4, write.stamp.mtimeNs);
    statement.bindInt(5, write.stamp.ctimeNs);
    statement.bindInt(6, static_cast<std::int64_t>(write.stamp.inode));
  }

  // Records go into the index at once; erasures only into the connection's own list of what
  // the walk passed, which finishCompleteWalk applies, so an unfinished walk drops nothing.
  int apply(const PendingWrite& write) {
    Statement* statement = &rememberPassed;
    if (write.kind == PendingWrite::Kind::upsertTimeout) {
      statement = &upsertTimeout;
      bindFileAndStamp(upsertTimeout, write);
    } else if (write.kind == PendingWrite::Kind::eraseTimeout) {
      statement = &eraseTimeout;
      eraseTimeout.bindBlob(1, write.directory);
      eraseTimeout.bindBlob(2, write.name);
    } else if (write.kind == PendingWrite::Kind::upsertFolder) {
      statement = &upsertFolder;
      upsertFolder.bindBlob(1, write.directory);
      upsertFolder.bindInt(2, static_cast<std::int64_t>(write.folder.device));
      upsertFolder.bindInt(3, static_cast<std::int64_t>(write.folder.inode));
      upsertFolder.bindInt(4, write.folder.bornNs);
      upsertFolder.bindInt(5, write.folder.sinceNs);
    } else if (write.kind == PendingWrite::Kind::upsertJoined) {
      statement = &upsertJoined;
      upsertJoined.bindBlob(1, write.directory);
      upsertJoined.bindBlob(2, write.name);
      upsertJoined.bindInt(3, write.joinedNs);
    } else if (write.kind == PendingWrite::Kind::keepFile) {
      statement = &forgetPassed;
      forgetPassed.bindBlob(1, write.directory);
      forgetPassed.bindBlob(2, write.name);
    } else if (write.kind == PendingWrite::Kind::upsert) {
      statement = &upsert;
      bindFileAndStamp(upsert, write);
      upsert.bindOptionalInt(7, write.captureMicros);
      upsert.bindInt(8, write.captureZoned ? 1 : 0);
    } else {
      rememberPassed.bindInt(1, static_cast<std::int64_t>(write.kind));
      rememberPassed.bindBlob(2, write.directory);
      rememberPassed.bindBlob(3, write.name);
    }
    int rc = statement->run();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  }

  // Runs `erase`, a statement that drops the entry of a directory and name.
  static int eraseEntry(Statement& erase, std::string_view directory, std::string_view name) {
    erase.bindBlob(1, directory);
    erase.bindBlob(2, name);
    int rc = erase.run();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  }

  // Drops the entries of every directory the walk reported no file of, whatever order it took:
  // the index's directories are visited one seek each, not row by row.
  int eraseUnseenDirectories(Statement& firstDirectory, Statement& nextDirectory,
                             Statement& eraseDirectory,
                             const std::unordered_set<std::string>& seenDirectories) {
    Statement* next = &firstDirectory;
    std::string after;
    int rc;
    while ((rc = sqlite3_step(next->get())) == SQLITE_ROW) {
      after.assign(static_cast<const char*>(sqlite3_column_blob(next->get(), 0)),
                   static_cast<std::size_t>(sqlite3_column_bytes(next->get(), 0)));
      sqlite3_reset(next->get());
      sqlite3_clear_bindings(next->get());
      if (!seenDirectories.contains(after)) {
        eraseDirectory.bindBlob(1, after);
        rc = eraseDirectory.run();
        if (rc != SQLITE_DONE) return rc;
      }
      next = &nextDirectory;
      nextDirectory.bindBlob(1, after);
    }
    sqlite3_reset(next->get());
    sqlite3_clear_bindings(next->get());
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  }

  // Drops the folders the walk did not ask about: gone, or not where they stood.
  int eraseUnseenPaths(Statement& selectPaths, Statement& erase,
                       const std::unordered_set<std::string>& seen) {
    std::vector<std::string> gone;
    sqlite3_stmt* row = selectPaths.get();
    int rc;
    while ((rc = sqlite3_step(row)) == SQLITE_ROW) {
      std::string path(static_cast<const char*>(sqlite3_column_blob(row, 0)),
                       static_cast<std::size_t>(sqlite3_column_bytes(row, 0)));
      if (!seen.contains(path)) gone.push_back(std::move(path));
    }
    sqlite3_reset(row);
    if (rc != SQLITE_DONE) return rc;
    for (const auto& path : gone) {
      erase.bindBlob(1, path);
      rc = erase.run();
      if (rc != SQLITE_DONE) return rc;
    }
    return SQLITE_OK;
  }

  // Drops from the index everything the walk did not report: the files it passed in the
  // directories it reported, the directories it did not, and the folders it did not ask about;
  // the same for the files asked when they joined their asset.
  void prunePassed() {
    if (!writable) return;
    int rc = exec("BEGIN IMMEDIATE");
    if (rc == SQLITE_OK) {
      sqlite3_stmt* row = selectPassed.get();
      while ((rc = sqlite3_step(row)) == SQLITE_ROW) {
        auto blob = [row](int column) {
          return std::string_view(static_cast<const char*>(sqlite3_column_blob(row, column)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
        };
        const bool joined = sqlite3_column_int64(row, 0) ==
                            static_cast<std::int64_t>(PendingWrite::Kind::eraseJoined);
        rc = joined ? eraseEntry(eraseJoinedFile, blob(1), blob(2))
                    : eraseEntry(eraseFile, blob(1), blob(2));
        if (rc != SQLITE_OK) break;
      }
      sqlite3_reset(row);
      if (rc == SQLITE_DONE) {
        rc = eraseUnseenDirectories(firstDirectory, nextDirectory, eraseDirectory, seenDirectories);
      }
      if (rc == SQLITE_OK) {
        rc = eraseUnseenDirectories(firstJoinedDirectory, nextJoinedDirectory, eraseJoinedDirectory,
                                    seenJoinedDirectories);
      }
      if (rc == SQLITE_OK) rc = eraseUnseenPaths(selectFolderPaths, eraseFolder, seenFolders);
      if (rc == SQLITE_OK) rc = exec("DELETE FROM temp.passed");
      if (rc == SQLITE_OK) rc = exec("COMMIT");
    }
    if (rc != SQLITE_OK) {
      if (sqlite3_get_autocommit(db) == 0) exec("ROLLBACK");
      handleFailure(rc, true);
    }
  }

  void flush() {
    if (pending.empty()) return;
    if (!writable) {
      pending.clear();
      return;
    }
    int rc = exec("BEGIN IMMEDIATE");
    for (std::size_t i = 0; rc == SQLITE_OK && i < pending.size(); ++i) rc = apply(pending[i]);
    if (rc == SQLITE_OK) rc = exec("COMMIT");
    if (rc != SQLITE_OK) {
      if (sqlite3_get_autocommit(db) == 0) exec("ROLLBACK");
      handleFailure(rc, true);
      return;
    }
    pending.clear();
  }

  // The directory of the files last asked when they joined their asset is left: its entries
  // that were not asked are dropped after a complete walk, as leaveDirectory does.
  void leaveJoinedDirectory() {
    if (!joinedDirectory) return;
    std::string directory = std::move(*joinedDirectory);
    std::vector<JoinedEntry> entries = std::move(joinedEntries);
    joinedDirectory.reset();
    joinedEntries.clear();
    if (joinedDirectoryRevisited) return;
    for (JoinedEntry& entry : entries) {
      if (!entry.seen) {
        push(PendingWrite(PendingWrite::Kind::eraseJoined, directory, std::move(entry.name)));
      }
    }
  }

  void enterJoinedDirectory(const std::string& directory) {
    leaveJoinedDirectory();
    joinedDirectoryRevisited = !seenJoinedDirectories.insert(directory).second;
    if (db == nullptr) return;
    joinedDirectory = directory;
    sqlite3_stmt* row = selectJoinedDirectory.get();
    selectJoinedDirectory.bindBlob(1, directory);
    int rc;
    while ((rc = sqlite3_step(row)) == SQLITE_ROW) {
      joinedEntries.push_back(
          JoinedEntry{std::string(static_cast<const char*>(sqlite3_column_blob(row, 0)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(row, 0))),
                      sqlite3_column_int64(row, 1), false});
    }
    sqlite3_reset(row);
    sqlite3_clear_bindings(row);
    if (rc != SQLITE_DONE) {
      joinedEntries.clear();
      handleFailure(rc, false);
      if (db != nullptr) joinedDirectory = directory;
    }
  }

  void leaveDirectory() {
    if (!currentDirectory) return;
    // Taken out first: a push may flush, and a failed flush may reset this state.
    std::string directory = std::move(*currentDirectory);
    std::vector<Entry> entries = std::move(currentEntries);
    currentDirectory.reset();
    currentEntries.clear();
    // A later visit's unseen files were passed by the first one already, and what it sees takes
    // that back (keepFile).
    if (currentDirectoryRevisited) return;
    for (Entry& entry : entries) {
      if (!entry.seen) {
        push(PendingWrite(PendingWrite::Kind::eraseFile, directory, std::move(entry.name)));
      }
    }
  }

  void enterDirectory(const std::string& directory) {
    leaveDirectory();
    currentDirectoryRevisited = !seenDirectories.insert(directory).second;
    if (db == nullptr) return;
    currentDirectory = directory;
    selectDirectory.bindBlob(1, directory);
    int rc;
    while ((rc = sqlite3_step(selectDirectory.get())) == SQLITE_ROW) {
      sqlite3_stmt* row = selectDirectory.get();
      Entry entry;
      entry.name.assign(static_cast<const char*>(sqlite3_column_blob(row, 0)),
                        static_cast<std::size_t>(sqlite3_column_bytes(row, 0)));
      entry.stamp = FileStamp{.size = sqlite3_column_int64(row, 1),
                              .mtimeNs = sqlite3_column_int64(row, 2),
                              .ctimeNs = sqlite3_column_int64(row, 3),
                              .inode = static_cast<std::uint64_t>(sqlite3_column_int64(row, 4))};
      if (sqlite3_column_type(row, 5) != SQLITE_NULL) {
        entry.captureMicros = sqlite3_column_int64(row, 5);
      }
      entry.captureZoned = sqlite3_column_int64(row, 6) != 0;
      currentEntries.push_back(std::move(entry));
    }
    sqlite3_reset(selectDirectory.get());
    sqlite3_clear_bindings(selectDirectory.get());
    if (rc != SQLITE_DONE) {
      currentEntries.clear();
      handleFailure(rc, false);
      // A replaced database is empty and still the current directory's store.
      if (db != nullptr) {
        currentDirectory = directory;
        seenDirectories.insert(directory);
      }
    }
  }

  // Writes what is pending and, after a complete walk, drops what the walk passed.
  void close() {
    if (walkComplete) {
      // The walk did not meet these files: they are gone. (A push may flush, and a failed flush
      // may reset the map.)
      std::vector<TimeoutKey> gone;
      for (const auto& [key, file] : timeouts) {
        if (!file.seen) gone.push_back(key);
      }
      for (auto& key : gone) {
        push(PendingWrite(PendingWrite::Kind::eraseTimeout, std::move(key.first),
                          std::move(key.second)));
      }
      leaveDirectory();
      leaveJoinedDirectory();
    }
    flush();
    if (walkComplete) prunePassed();
    disconnect();
  }

  Entry* findEntry(std::string_view name) {
    auto found =
        std::lower_bound(currentEntries.begin(), currentEntries.end(), name,
                         [](const Entry& entry, std::string_view key) { return entry.name < key; });
    return found != currentEntries.end() && found->name == name ? &*found : nullptr;
  }
};

MetadataIndex::MetadataIndex(std::unique_ptr<State> state) : state_(std::move(state)) {}

MetadataIndex::~MetadataIndex() { state_->close(); }

std::unique_ptr<MetadataIndex> MetadataIndex::open(const std::filesystem::path& libraryRoot,
                                                   const std::filesystem::path& cacheDir) {
  auto state = std::make_unique<State>();
  std::filesystem::path root = indexedLibraryRoot(libraryRoot);
  state->rootBytes = root.native();
  // The index never goes into the library it describes, where the walk would meet it.
  if (!cacheDir.empty() && !isWithin(indexedLibraryRoot(cacheDir), root) &&
      createDirectories(cacheDir)) {
    state->databasePath = cacheDir / metadataIndexFileName(root);
    state->open();
  }
  return std::unique_ptr<MetadataIndex>(new MetadataIndex(std::move(state)));
}

std::unique_ptr<MetadataIndex> MetadataIndex::openForLibrary(
    const std::filesystem::path& libraryRoot) {
  return open(libraryRoot, metadataIndexCacheDir().value_or(std::filesystem::path()));
}

bool MetadataIndex::usable() const { return state_->db != nullptr; }

parsers::DateAnswer<parsers::CaptureTime> MetadataIndex::lookup(std::string_view relativePath,
                                                                const FileStamp& stamp) {
  const auto notRead =
      parsers::DateAnswer<parsers::CaptureTime>::unknown(parsers::UnknownDate::notRead);
  if (state_->db == nullptr) return notRead;
  PathKey key = splitRelativePath(relativePath);
  if (state_->currentDirectory != key.directory) state_->enterDirectory(key.directory);
  if (!state_->timeouts.empty()) {
    const auto timedOut = state_->timeouts.find({key.directory, std::string(key.name)});
    if (timedOut != state_->timeouts.end()) timedOut->second.seen = true;
  }
  Entry* entry = state_->findEntry(key.name);
  if (entry == nullptr) return notRead;
  entry->seen = true;
  if (state_->currentDirectoryRevisited) {
    state_->push(PendingWrite(PendingWrite::Kind::keepFile, state_->currentDirectory.value_or(""),
                              std::string(key.name)));
  }
  if (entry->stamp != stamp) return notRead;
  if (!entry->captureMicros) return parsers::DateAnswer<parsers::CaptureTime>::none();
  const std::chrono::microseconds micros(*entry->captureMicros);
  return parsers::DateAnswer<parsers::CaptureTime>::found(
      entry->captureZoned ? parsers::CaptureTime::instant(photos::Instant(micros))
                          : parsers::CaptureTime::wallClock(micros));
}

void MetadataIndex::record(std::string_view relativePath, const FileStamp& stamp,
                           std::optional<parsers::CaptureTime> captureDate) {
  if (!state_->writable) return;
  PathKey key = splitRelativePath(relativePath);
  std::optional<std::int64_t> captureMicros;
  if (captureDate) captureMicros = captureDate->value().count();
  const bool captureZoned = !captureDate || captureDate->zoned();
  if (state_->currentDirectory == key.directory) {
    if (Entry* entry = state_->findEntry(key.name)) {
      entry->seen = true;
      entry->stamp = stamp;
      entry->captureMicros = captureMicros;
      entry->captureZoned = captureZoned;
    }
  }
  state_->seenDirectories.insert(key.directory);
  if (!state_->timeouts.empty()) {
    TimeoutKey timeoutKey{key.directory, std::string(key.name)};
    if (state_->timeouts.erase(timeoutKey) > 0) {
      state_->push(PendingWrite(PendingWrite::Kind::eraseTimeout, std::move(timeoutKey.first),
                                std::move(timeoutKey.second)));
    }
  }
  state_->push(PendingWrite(PendingWrite::Kind::upsert, std::move(key.directory),
                            std::string(key.name), stamp, captureMicros, captureZoned));
}

void MetadataIndex::recordTimeout(std::string_view relativePath, const FileStamp& stamp) {
  if (!state_->writable) return;
  PathKey key = splitRelativePath(relativePath);
  const auto known = state_->timeouts.find({key.directory, std::string(key.name)});
  if (known != state_->timeouts.end() && known->second.stamp == stamp) {
    record(relativePath, stamp, std::nullopt);
    return;
  }
  state_->timeouts[{key.directory, std::string(key.name)}] = TimedOutFile{stamp, true};
  state_->push(PendingWrite(PendingWrite::Kind::upsertTimeout, std::move(key.directory),
                            std::string(key.name), stamp));
}

std::int64_t MetadataIndex::folderSinceNs(const files::FolderOnPath& folder) {
  State& state = *state_;
  if (state.db == nullptr) return folder.changedNs;
  state.seenFolders.insert(folder.relativePath);
  Statement& select = state.selectFolder;
  select.bindBlob(1, folder.relativePath);
  std::optional<FolderRow> known;
  const int rc = sqlite3_step(select.get());
  if (rc == SQLITE_ROW) {
    known = FolderRow{
        .device = static_cast<std::uint64_t>(sqlite3_column_int64(select.get(), 0)),
        .inode = static_cast<std::uint64_t>(sqlite3_column_int64(select.get(), 1)),
        .bornNs = sqlite3_column_int64(select.get(), 2),
        .sinceNs = sqlite3_column_int64(select.get(), 3),
    };
  }
  sqlite3_reset(select.get());
  sqlite3_clear_bindings(select.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    state.handleFailure(rc, false);
    return folder.changedNs;
  }
  // Another folder at that path (even one on a deleted folder's inode: its birth time tells them
  // apart) counts as arriving at its inode's last change: a move or rename sets that time, so it
  // cannot have arrived later.
  if (known && known->device == folder.device && known->inode == folder.inode &&
      known->bornNs == folder.bornNs) {
    return known->sinceNs;
  }
  PendingWrite write(PendingWrite::Kind::upsertFolder, folder.relativePath);
  write.folder = FolderRow{.device = folder.device,
                           .inode = folder.inode,
                           .bornNs = folder.bornNs,
                           .sinceNs = folder.changedNs};
  state.push(std::move(write));
  return folder.changedNs;
}

std::int64_t MetadataIndex::joinedNs(std::string_view relativePath, std::int64_t bornNs,
                                     std::int64_t nowNs) {
  State& state = *state_;
  if (state.db == nullptr) return bornNs;
  PathKey key = splitRelativePath(relativePath);
  if (state.joinedDirectory != key.directory) state.enterJoinedDirectory(key.directory);
  auto& entries = state.joinedEntries;
  auto found = std::lower_bound(
      entries.begin(), entries.end(), key.name,
      [](const JoinedEntry& entry, std::string_view name) { return entry.name < name; });
  if (found != entries.end() && found->name == key.name) {
    found->seen = true;
    const std::int64_t since = found->sinceNs;
    if (state.joinedDirectoryRevisited) {
      // Takes back the first visit's erasure (see keepFile).
      state.push(PendingWrite(PendingWrite::Kind::keepFile, key.directory, std::string(key.name)));
    }
    return since;
  }
  // A path met for the first time joined at its file's birth; on a file system that records
  // none, at this run, which counts only when it is kept: a later run could not tell it again.
  if (!state.writable || !state.joinedDirectory) return bornNs;
  const std::int64_t joined = bornNs != 0 ? bornNs : nowNs;
  entries.insert(found, JoinedEntry{std::string(key.name), joined, true});
  PendingWrite write(PendingWrite::Kind::upsertJoined, std::move(key.directory),
                     std::string(key.name));
  write.joinedNs = joined;
  state.push(std::move(write));
  return joined;
}

void MetadataIndex::finishCompleteWalk() { state_->walkComplete = true; }

}  // namespace kel::folderlib::index
