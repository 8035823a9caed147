#include "Core/Core.Storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <stdio.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Common/Common.DataFolder.h"
#include "Common/Common.Errors.h"

namespace echoplot {

TEchoplotDB::TEchoplotDB() : TEchoplotDB(GetDataFolder() + "/" + kFileName) {}

TEchoplotDB::TEchoplotDB(const std::string& fileName) : TSQLiteDBEx(fileName) { InitializeDatabase(); }

void TEchoplotDB::InitializeDatabase() {
  TDBLock lock(*this);
  EmptyStringAsNull = true;
  SetBusyTimeout(10000);
  Exec("PRAGMA foreign_keys = ON");  // the hourly rows go with their host
  Exec("PRAGMA synchronous = NORMAL");
  Exec("PRAGMA journal_mode = DELETE");

  Exec("CREATE TABLE IF NOT EXISTS SETTING (NAME TEXT PRIMARY KEY, VALUE TEXT)");
  Exec("CREATE TABLE IF NOT EXISTS HOST (ID INTEGER PRIMARY KEY, ADDRESS TEXT NOT NULL, DISPLAY_NAME TEXT, "
       "ENABLED INTEGER DEFAULT 1, PAUSED INTEGER DEFAULT 0, SORT_ORDER INTEGER DEFAULT 0, "
       "CREATED_AT TEXT DEFAULT (datetime('now')), USE_CUSTOM_SETTINGS INTEGER DEFAULT 0, "
       "THRESHOLD_GOOD INTEGER, THRESHOLD_DEGRADED INTEGER, THRESHOLD_CRITICAL INTEGER)");
  Exec("CREATE INDEX IF NOT EXISTS IDX_HOST_ADDRESS ON HOST(ADDRESS)");
  Exec("CREATE TABLE IF NOT EXISTS PING_STATS_HOURLY (ID INTEGER PRIMARY KEY, HOST_ID INTEGER NOT NULL, "
       "HOUR_START TEXT NOT NULL, SAMPLE_COUNT INTEGER NOT NULL DEFAULT 0, "
       "SUCCESS_COUNT INTEGER NOT NULL DEFAULT 0, LATENCY_SUM INTEGER, LATENCY_MIN INTEGER, "
       "LATENCY_MAX INTEGER, FOREIGN KEY (HOST_ID) REFERENCES HOST(ID) ON DELETE CASCADE, "
       "UNIQUE(HOST_ID, HOUR_START))");
  Exec("CREATE INDEX IF NOT EXISTS IDX_PING_STATS_HOURLY_HOST_TIME ON PING_STATS_HOURLY(HOST_ID, HOUR_START)");
}

std::vector<TImportTable> EchoplotTables() {
  using K = TColumnKind;
  return {
      {"SETTING", {{"NAME", K::Text}, {"VALUE", K::Text}}, true, {}, {}},
      {"HOST",
       {{"ID", K::Integer}, {"ADDRESS", K::Text}, {"DISPLAY_NAME", K::Text}, {"ENABLED", K::Integer},
        {"PAUSED", K::Integer}, {"SORT_ORDER", K::Integer}, {"CREATED_AT", K::Text},
        {"USE_CUSTOM_SETTINGS", K::Integer}, {"THRESHOLD_GOOD", K::Integer}, {"THRESHOLD_DEGRADED", K::Integer},
        {"THRESHOLD_CRITICAL", K::Integer}},
       true,
       {},
       {}},
      // Rows of hosts the file does not hold have nothing to belong to (a file written with foreign
      // keys off); they are left out rather than failing the whole import.
      {"PING_STATS_HOURLY",
       {{"HOST_ID", K::Integer}, {"HOUR_START", K::Text}, {"SAMPLE_COUNT", K::Integer}, {"SUCCESS_COUNT", K::Integer},
        {"LATENCY_SUM", K::Integer}, {"LATENCY_MIN", K::Integer}, {"LATENCY_MAX", K::Integer}},
       false,
       "HOST_ID IN (SELECT ID FROM HOST)",
       // nor those of hosts the import's host check left out
       "HOST_ID"},
  };
}

namespace {

bool IsNonEmptyFile(const std::string& name) {
  struct stat info {};
  return ::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// The check's scratch folders beside the database: "Echoplot.db.check-" and mkdtemp's six letters.
constexpr const char* kScratchInfix = ".check-";
constexpr size_t kScratchSuffixLength = 6;  // mkdtemp's XXXXXX
// What a scratch folder may hold: the copy and the SQLite files beside it, and the mark.
constexpr const char* kScratchEntries[] = {"", "-journal", "-wal", "-shm"};
// The mark the check puts in its scratch folder before anything else goes in: the clean-up takes a
// folder for the check's own only when it holds this file with exactly this text, which no file of
// the user's holds.
constexpr const char* kScratchMarkName = ".echoplot-check";
constexpr std::string_view kScratchMark =
    "Scratch folder of Echoplot's start-up check, removed by its next start.\n"
    "b7e3c1f0-4a9d-4e62-8d15-0c6f2a9e7d43\n";

bool IsScratchEntry(const std::string& name) {
  if (name == kScratchMarkName) return true;
  return std::any_of(std::begin(kScratchEntries), std::end(kScratchEntries),
                     [&name](const char* suffix) { return name == std::string(TEchoplotDB::kFileName) + suffix; });
}

// A descriptor closed on every path.
struct TDescriptor {
  int Fd = -1;
  explicit TDescriptor(int fd = -1) : Fd(fd) {}
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  ~TDescriptor() {
    if (Fd >= 0) ::close(Fd);
  }
};

// What tells files apart: device, inode and the mount they are reached through (where the system
// says it), with the type, owner and number of names.
struct TFileId {
  dev_t Device = 0;
  ino_t Inode = 0;
  uint64_t Mount = 0;
  bool MountKnown = false;
  mode_t Mode = 0;
  uid_t Owner = 0;
  nlink_t Links = 0;
  bool Same(const TFileId& other) const { return Device == other.Device && Inode == other.Inode; }
  // On the same file system and, where both mounts are known, through the same mount.
  bool SameMount(const TFileId& other) const {
    return Device == other.Device && (!MountKnown || !other.MountKnown || Mount == other.Mount);
  }
};

// statx of `name` relative to `dirFd` ("" with AT_EMPTY_PATH: the descriptor itself).
bool IdentifyAt(int dirFd, const char* name, int flags, TFileId& id) {
  struct statx info {};
  if (::statx(dirFd, name, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_MNT_ID, &info) != 0) return false;
  id.Device = makedev(info.stx_dev_major, info.stx_dev_minor);
  id.Inode = info.stx_ino;
  id.MountKnown = (info.stx_mask & STATX_MNT_ID) != 0;
  id.Mount = id.MountKnown ? info.stx_mnt_id : 0;
  id.Mode = info.stx_mode;
  id.Owner = info.stx_uid;
  id.Links = info.stx_nlink;
  return true;
}

// What the removal of a scratch folder never takes, whatever the folder holds: a file that is not a
// plain file of this user, one on another file system or mount than the data folder, one with another
// name besides (a second hard link), and the database or its journal, WAL or shared-memory file,
// through whatever link their names lead to it.
struct TScratchGuard {
  TFileId DataFolder;
  std::vector<TFileId> Database;
  bool Load(int dataFd, const std::string& baseName) {
    if (!IdentifyAt(dataFd, "", AT_EMPTY_PATH, DataFolder)) return false;
    for (const char* suffix : kScratchEntries) {
      TFileId file;
      if (IdentifyAt(dataFd, (baseName + suffix).c_str(), 0, file)) Database.push_back(file);
    }
    return true;
  }
  bool AllowsFolder(const TFileId& folder) const {
    return S_ISDIR(folder.Mode) && folder.Owner == ::geteuid() && folder.SameMount(DataFolder);
  }
  bool AllowsFile(const TFileId& file) const {
    return S_ISREG(file.Mode) && file.Owner == ::geteuid() && file.Links == 1 && file.SameMount(DataFolder) &&
           std::none_of(Database.begin(), Database.end(), [&file](const TFileId& db) { return db.Same(file); });
  }
};

// The names in the folder open at `fd` (without "." and ".."); false when it cannot be read.
bool ListFolder(int fd, std::vector<std::string>& names) {
  const int listed = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return false;
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    ::close(listed);
    return false;
  }
  ::rewinddir(dir);
  bool complete = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      complete = errno == 0;
      break;
    }
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return complete;
}

// Whether the folder open at `fd` holds the check's mark, as a plain file with exactly its text.
bool HoldsScratchMark(int fd, const TScratchGuard& guard) {
  TFileId id;
  if (!IdentifyAt(fd, kScratchMarkName, AT_SYMLINK_NOFOLLOW, id) || !guard.AllowsFile(id)) return false;
  const TDescriptor mark(::openat(fd, kScratchMarkName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (mark.Fd < 0) return false;
  char text[kScratchMark.size() + 1];
  size_t length = 0;
  for (;;) {
    const ssize_t got = ::read(mark.Fd, text + length, sizeof text - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0 || (length += static_cast<size_t>(got)) == sizeof text) break;
  }
  return std::string_view(text, length) == kScratchMark;
}

// Removes the scratch folder `name` of the data folder open at `dataFd`, opened at `fd` without
// following links, when it is a check's own: it bears the mark and holds nothing but the check's
// files, each one the guard allows; an empty folder (a check killed before its mark) goes as well.
// Everything is removed relative to the descriptors, so a folder or file put in the place of one of
// them meanwhile, or a link to another, is never reached. Anything else keeps the folder whole.
// `beforeRemoval` runs once the folder is judged the check's own, before anything is removed.
void RemoveScratchFolder(int dataFd, const std::string& name, int fd, const TScratchGuard& guard,
                         const std::function<void(const std::string&)>& beforeRemoval) {
  TFileId folder;
  if (!IdentifyAt(fd, "", AT_EMPTY_PATH, folder) || !guard.AllowsFolder(folder)) return;
  std::vector<std::string> entries;
  if (!ListFolder(fd, entries)) return;
  std::vector<std::pair<std::string, TFileId>> files;
  if (!entries.empty()) {
    if (!HoldsScratchMark(fd, guard)) return;  // not the check's, or killed before its mark: kept whole
    for (const std::string& entry : entries) {
      TFileId id;
      if (!IsScratchEntry(entry) || !IdentifyAt(fd, entry.c_str(), AT_SYMLINK_NOFOLLOW, id) || !guard.AllowsFile(id))
        return;
      files.emplace_back(entry, id);
    }
    // The mark goes last: a removal cut short leaves a folder that the next start still knows.
    std::stable_partition(files.begin(), files.end(), [](const auto& file) { return file.first != kScratchMarkName; });
  }
  if (beforeRemoval) beforeRemoval(name);
  for (const auto& [entry, id] : files) {
    TFileId now;
    if (!IdentifyAt(fd, entry.c_str(), AT_SYMLINK_NOFOLLOW, now) || !now.Same(id) || ::unlinkat(fd, entry.c_str(), 0) != 0)
      return;  // something else came in its place: the folder stays
  }
  // The folder itself only while its name still leads to it; rmdir keeps it when something came in.
  TFileId named;
  if (IdentifyAt(dataFd, name.c_str(), AT_SYMLINK_NOFOLLOW, named) && named.Same(folder))
    ::unlinkat(dataFd, name.c_str(), AT_REMOVEDIR);
}

// The database's folder and the file's name in it.
std::pair<std::string, std::string> SplitFileName(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  if (slash == std::string::npos) return {".", fileName};
  return {slash == 0 ? "/" : fileName.substr(0, slash), fileName.substr(slash + 1)};
}

// Copies the plain file `from` into a new file `name` of the folder open at `folderFd`.
bool CopyInto(const std::string& from, int folderFd, const std::string& name) {
  const TDescriptor in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (in.Fd < 0 || ::fstat(in.Fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const TDescriptor out(::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (out.Fd < 0) return false;
  bool plain = false;  // copy_file_range refused: read and write
  std::vector<char> buffer;
  for (;;) {
    ssize_t done = plain ? -1 : ::copy_file_range(in.Fd, nullptr, out.Fd, nullptr, 1 << 30, 0);
    if (done < 0 && !plain && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      plain = true;
      buffer.resize(1 << 20);
    }
    if (plain) {
      done = ::read(in.Fd, buffer.data(), buffer.size());
      for (ssize_t written = 0; done > 0 && written < done;) {
        const ssize_t now = ::write(out.Fd, buffer.data() + written, static_cast<size_t>(done - written));
        if (now < 0 && errno == EINTR) continue;
        if (now < 0) return false;
        written += now;
      }
    }
    if (done == 0) return ::fchmod(out.Fd, info.st_mode & 0777) == 0;  // as the file is
    if (done < 0 && errno != EINTR) return false;
  }
}

// A folder of the check's own beside the database, marked as such before anything else goes in,
// whose files go with it on every path.
struct TScratchFolder {
  std::string Path;  // empty when it could not be made and marked
  TDescriptor Data;  // the data folder
  TDescriptor Folder;
  std::string BaseName;  // the database's name in the data folder
  std::string Name;      // the folder's
  explicit TScratchFolder(const std::string& fileName) {
    std::string pattern = fileName + kScratchInfix + std::string(kScratchSuffixLength, 'X');
    if (::mkdtemp(pattern.data()) == nullptr) return;
    const auto [folder, name] = SplitFileName(pattern);
    BaseName = SplitFileName(fileName).second;
    Name = name;
    Data.Fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Data.Fd < 0) return;
    Folder.Fd = ::openat(Data.Fd, Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Folder.Fd < 0) return;
    const TDescriptor mark(
        ::openat(Folder.Fd, kScratchMarkName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (mark.Fd < 0) return;
    ssize_t written;
    do written = ::write(mark.Fd, kScratchMark.data(), kScratchMark.size());
    while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(kScratchMark.size())) {
      Path = pattern;
      return;
    }
    // A mark cut short (a full disk) marks nothing: it goes, and the folder with it when empty.
    TFileId made, named;
    if (IdentifyAt(mark.Fd, "", AT_EMPTY_PATH, made) && IdentifyAt(Folder.Fd, kScratchMarkName, AT_SYMLINK_NOFOLLOW, named) &&
        made.Same(named))
      ::unlinkat(Folder.Fd, kScratchMarkName, 0);
  }
  // Copies the plain file `from` into the folder as `name`.
  bool Copy(const std::string& from, const std::string& name) const { return CopyInto(from, Folder.Fd, name); }
  // Whether the folder's path still leads to the folder made here (SQLite opens the copy by its name).
  bool StillInPlace() const {
    TFileId held, named;
    return IdentifyAt(Folder.Fd, "", AT_EMPTY_PATH, held) &&
           IdentifyAt(Data.Fd, Name.c_str(), AT_SYMLINK_NOFOLLOW, named) && held.Same(named);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  // With the same care as a leftover of another start's: only what the check's own files are.
  ~TScratchFolder() {
    if (Data.Fd < 0) return;
    TScratchGuard guard;
    if (Folder.Fd >= 0 && guard.Load(Data.Fd, BaseName)) RemoveScratchFolder(Data.Fd, Name, Folder.Fd, guard, {});
  }
};

// Whether `name` in the database's folder is a scratch folder's name: the file's name, ".check-" and
// six letters or digits.
bool IsScratchName(const std::string& name, const std::string& baseName) {
  const std::string prefix = baseName + kScratchInfix;
  if (name.size() != prefix.size() + kScratchSuffixLength || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

void RemoveScratchLeftovers(const std::string& fileName, const std::function<void(const std::string&)>& beforeRemoval) {
  const auto [folder, baseName] = SplitFileName(fileName);
  const TDescriptor data(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  TScratchGuard guard;
  std::vector<std::string> names;
  if (data.Fd < 0 || !guard.Load(data.Fd, baseName) || !ListFolder(data.Fd, names)) return;
  for (const std::string& name : names) {
    if (!IsScratchName(name, baseName)) continue;
    const TDescriptor scratch(::openat(data.Fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (scratch.Fd >= 0) RemoveScratchFolder(data.Fd, name, scratch.Fd, guard, beforeRemoval);
  }
}

namespace {

// Opens the file for writing once, which makes SQLite play its journal or WAL back into it.
void ReplayJournal(const std::string& fileName) {
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(fileName.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
    sqlite3_exec(handle, "PRAGMA schema_version", nullptr, nullptr, nullptr);
  sqlite3_close_v2(handle);
}

}  // namespace

std::optional<ESQLiteException> FindDatabaseFault(const std::string& fileName) {
  RemoveScratchLeftovers(fileName);
  struct stat info {};
  if (::stat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  // With a journal or WAL file beside it, what the program will see is the file after SQLite has
  // played that back: a read-only look cannot play it, and opening the file itself for writing would
  // change (and delete) the evidence before the user has chosen. So a copy of the three is checked.
  std::string checked = fileName;
  std::optional<TScratchFolder> scratch;
  if (IsNonEmptyFile(fileName + "-journal") || IsNonEmptyFile(fileName + "-wal")) {
    scratch.emplace(fileName);
    // No room for the copy: opening the file reports what is wrong.
    if (scratch->Path.empty() || !scratch->Copy(fileName, TEchoplotDB::kFileName)) return {};
    for (const char* suffix : {"-journal", "-wal"})
      if (IsNonEmptyFile(fileName + suffix) && !scratch->Copy(fileName + suffix, TEchoplotDB::kFileName + std::string(suffix)))
        return {};
    // SQLite opens the copy by its name: only while that name leads to the folder the copies are in.
    if (!scratch->StillInPlace()) return {};
    const std::string copy = scratch->Path + "/" + TEchoplotDB::kFileName;
    ReplayJournal(copy);
    checked = copy;
  }
  try {
    // Missing tables are created at start; only the ones there must be the program's own.
    CheckDatabaseFile(checked, EchoplotTables(), false);
  } catch (const ESQLiteException& e) {
    const int code = e.Code();
    if (code != SQLITE_NOTADB && code != SQLITE_CORRUPT && code != SQLITE_MISMATCH) return {};
    std::string reason = e.what();
    if (checked != fileName)  // the reason names the file, not its copy
      for (size_t at; (at = reason.find(checked)) != std::string::npos;) reason.replace(at, checked.size(), fileName);
    return ESQLiteException(reason, code, fileName);
  }
  return {};
}

std::string CheckDatabaseAtStart(const std::string& fileName) {
  const std::optional<ESQLiteException> fault = FindDatabaseFault(fileName);
  return fault ? fault->what() : std::string();
}

std::string DatedFileName(const std::string& fileName, const std::string& date) {
  const size_t slash = fileName.rfind('/');
  const size_t dot = fileName.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string stem = hasExtension ? fileName.substr(0, dot) : fileName;
  const std::string extension = hasExtension ? fileName.substr(dot) : "";
  for (int n = 1;; ++n) {
    const std::string name = stem + "-" + date + (n > 1 ? "-" + std::to_string(n) : "") + extension;
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0 && errno == ENOENT) return name;
  }
}

namespace {

// rename(2) that never replaces an existing file; file systems without RENAME_NOREPLACE get a check
// before a plain rename.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

}  // namespace

std::string KeepDamagedDatabase(const std::string& fileName, const std::string& date) {
  for (;;) {
    const std::string target = DatedFileName(fileName, date);
    // Never over an existing file: another one may have taken the name since it was chosen.
    if (RenameNoReplace(fileName, target) != 0) {
      if (errno == EEXIST) continue;
      throw EOSError(errno, fileName);
    }
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      const std::string companion = fileName + suffix;
      struct stat info {};
      if (::lstat(companion.c_str(), &info) != 0) continue;
      if (RenameNoReplace(companion, target + suffix) != 0)
        throw EOSError(errno, companion);
    }
    return target;
  }
}

namespace {

// Whether the database holds the same rows as the copy in every table of the program's. Any failure
// to compare counts as a difference.
bool SameRows(const std::string& fileName, const std::string& copy) {
  sqlite3* handle = nullptr;
  bool same = false;
  if (sqlite3_open_v2(copy.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* attach = nullptr;
    bool attached = false;
    if (sqlite3_prepare_v2(handle, "ATTACH DATABASE ?1 AS live", -1, &attach, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(attach, 1, fileName.c_str(), -1, SQLITE_TRANSIENT);
      attached = sqlite3_step(attach) == SQLITE_DONE;
    }
    sqlite3_finalize(attach);
    same = attached;
    for (const TImportTable& table : EchoplotTables()) {
      if (!same) break;
      std::string columns;
      for (const TImportColumn& column : table.Columns) columns += (columns.empty() ? "\"" : ", \"") + column.Name + "\"";
      const std::string t = "\"" + table.Name + "\"";
      const std::string sql = "SELECT (SELECT COUNT(*) FROM main." + t + ") = (SELECT COUNT(*) FROM live." + t +
                              ") AND NOT EXISTS (SELECT " + columns + " FROM main." + t + " EXCEPT SELECT " + columns +
                              " FROM live." + t + ")";
      sqlite3_stmt* compare = nullptr;
      same = sqlite3_prepare_v2(handle, sql.c_str(), -1, &compare, nullptr) == SQLITE_OK &&
             sqlite3_step(compare) == SQLITE_ROW && sqlite3_column_int(compare, 0) == 1;
      sqlite3_finalize(compare);
    }
  }
  sqlite3_close_v2(handle);
  return same;
}

}  // namespace

namespace {

// Renames `from` to the first free DatedFileName of `pattern`, never over an existing file; empty
// when it cannot be renamed.
std::string MoveAside(const std::string& from, const std::string& pattern, const std::string& date) {
  for (;;) {
    const std::string target = DatedFileName(pattern, date);
    if (RenameNoReplace(from, target) == 0) return target;
    if (errno != EEXIST) return {};
  }
}

}  // namespace

TLeftoverCopy ResolveImportLeftover(const std::string& fileName, const std::string& date) {
  namespace fs = std::filesystem;
  TLeftoverCopy result;
  const std::string copy = fileName + ".import-backup";
  // Temporary files of a copy that was never completed hold nothing the database lacks.
  const fs::path folder = fs::path(fileName).parent_path();
  RemoveAbandonedCopyTemps(folder.empty() ? "." : folder.string());

  struct stat info {}, live {};
  if (::lstat(copy.c_str(), &info) != 0) return result;
  ReplayJournal(fileName);  // an import that never committed is rolled back here
  // The program writes its copy as a plain file of its own; anything else in its place (a link, a
  // folder, a second name of the database) is none of its copies and is only moved out of the way.
  const bool plainFile = S_ISREG(info.st_mode) &&
                         !(::stat(fileName.c_str(), &live) == 0 && live.st_dev == info.st_dev && live.st_ino == info.st_ino);
  std::string pattern = copy;
  if (!plainFile) {
    result.Kind = TLeftoverCopy::lcForeign;
  } else {
    try {
      CheckDatabaseFile(copy, EchoplotTables(), true);
      if (SameRows(fileName, copy) && ::unlink(copy.c_str()) == 0) {
        result.Kind = TLeftoverCopy::lcRemoved;
        return result;
      }
      // The import had replaced the database: the copy keeps what was there before, under a name of
      // its own, so that it is found and never in the way of an import.
      result.Kind = TLeftoverCopy::lcKept;
      pattern = folder.string() + "/Echoplot-before-import.db";
    } catch (const ESQLiteException& e) {
      // Nothing proves what it holds, or that the database holds it: it is kept as it is.
      result.Kind = TLeftoverCopy::lcDamaged;
      result.Reason = e.what();
    }
  }
  result.KeptAs = MoveAside(copy, pattern, date);
  if (result.KeptAs.empty()) result.KeptAs = copy;  // could not be renamed: it stays where it is
  return result;
}

TWriteBlock WhyNotWritable(const std::string& fileName) {
  TWriteBlock block;
  struct stat info {};
  if (::stat(fileName.c_str(), &info) != 0) {
    block.Kind = TWriteBlock::wbSystem;
    block.ErrorCode = errno;
    return block;
  }
  block.Mode = info.st_mode & 07777;
  // O_NONBLOCK: nothing in the file's place may hold this up; nothing is written.
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    ::close(fd);
    return block;
  }
  block.ErrorCode = errno;
  // A read-only mount or the immutable attribute refuses even the owner and root, and no change of
  // owner or mode can lift it: told before the permissions, which a read-only bind mount checks first.
  struct statvfs volume {};
  if (block.ErrorCode == EROFS || (::statvfs(fileName.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0)) {
    block.Kind = TWriteBlock::wbReadOnlyFileSystem;
    return block;
  }
  if (block.ErrorCode == EPERM) {
    const int reader = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    int flags = 0;
    const bool immutable = reader >= 0 && ::ioctl(reader, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0;
    if (reader >= 0) ::close(reader);
    if (immutable) {
      block.Kind = TWriteBlock::wbImmutable;
      return block;
    }
  }
  // Only a refusal by the permissions is told by the owner or the mode.
  if (block.ErrorCode == EACCES && info.st_uid != ::geteuid()) {
    block.Kind = TWriteBlock::wbOwner;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(info.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0')
      block.Owner = found->pw_name;
    else
      block.Owner = std::to_string(info.st_uid);
  } else if (block.ErrorCode == EACCES && (info.st_mode & S_IWUSR) == 0) {
    block.Kind = TWriteBlock::wbMode;
  } else {
    block.Kind = TWriteBlock::wbSystem;
  }
  return block;
}

std::string PermissionText(unsigned mode) {
  std::string text = "---------";
  const char letters[] = "rwx";
  for (int i = 0; i < 9; ++i)
    if (mode & (0400u >> i)) text[i] = letters[i % 3];
  // set-user-id, set-group-id and sticky bits, as ls shows them over the execute letters
  if (mode & S_ISUID) text[2] = (mode & S_IXUSR) ? 's' : 'S';
  if (mode & S_ISGID) text[5] = (mode & S_IXGRP) ? 's' : 'S';
  if (mode & S_ISVTX) text[8] = (mode & S_IXOTH) ? 't' : 'T';
  return text;
}

TDatabaseLock::TResult TDatabaseLock::Acquire(const std::string& databaseFile, int waitMs) {
  if (FFd >= 0) return dlAcquired;
  // Through links: the lock belongs to the file the program will open. O_NONBLOCK: a FIFO in the
  // database's place must not hold up the start. Read-write where the file can be written (a write
  // lock needs it); where it cannot (its mode, a read-only mount), read-only with a read lock.
  constexpr int kFlags = O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  bool exclusive = true;
  int fd = ::open(databaseFile.c_str(), O_RDWR | kFlags, 0644);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    exclusive = false;
    fd = ::open(databaseFile.c_str(), O_RDONLY | kFlags, 0644);
  }
  if (fd < 0) {
    FError = errno;
    return dlFailed;
  }
  struct stat info {};
  const bool stated = ::fstat(fd, &info) == 0;
  if (!stated || !S_ISREG(info.st_mode)) {
    FError = !stated ? errno : S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return dlFailed;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int err = LockOwnByte(fd, exclusive);
    // Read locks do not exclude each other: a start that can only read is refused while another
    // description holds any lock on the byte, a program that can write or another that can only
    // read. Two such starts at the same moment may both see the other and both be refused; they
    // never both run.
    if (err == 0 && !exclusive) {
      const int elsewhere = OwnByteLockedElsewhere(fd);
      err = elsewhere == 0 ? 0 : elsewhere > 0 ? EAGAIN : errno;
      if (err != 0) {
        // Lets go of the read lock before waiting, so that two waiting readers do not hold each other off.
        ::close(fd);
        fd = ::open(databaseFile.c_str(), O_RDONLY | kFlags, 0644);
        if (fd < 0) {
          FError = errno;
          return dlFailed;
        }
      }
    }
    if (err == 0) {
      FFd = fd;
      FError = 0;
      FExclusive = exclusive;
      return dlAcquired;
    }
    const bool held = err == EAGAIN || err == EACCES;
    if (!held || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      FError = held ? 0 : err;
      return held ? dlHeld : LockUnsupported(err) ? dlUnsupported : dlFailed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TDatabaseLock::TResult TDatabaseLock::Renew(const std::string& databaseFile) {
  struct stat locked {}, current {};
  if (FFd >= 0 && ::fstat(FFd, &locked) == 0 && ::stat(databaseFile.c_str(), &current) == 0 &&
      locked.st_dev == current.st_dev && locked.st_ino == current.st_ino)
    return dlAcquired;
  TDatabaseLock next;
  const TResult result = next.Acquire(databaseFile);
  FError = next.FError;
  if (result != dlAcquired) return result;
  Release();
  std::swap(FFd, next.FFd);
  FExclusive = next.FExclusive;
  return dlAcquired;
}

void TDatabaseLock::Release() {
  if (FFd >= 0) ::close(FFd);  // the lock belongs to this descriptor's open file description
  FFd = -1;
}

TEchoplotDB& Database() {
  // A failed open leaves nothing behind; the next call tries again.
  static TEchoplotDB db;
  return db;
}

}  // namespace echoplot
