#include "General/General.SQLiteGuard.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace echoplot {
namespace {

constexpr const char* kVfsName = "echoplot-guard";

sqlite3_vfs* gBase = nullptr;  // the default VFS that does the work
sqlite3_vfs gVfs{};

// Journals that a fenced connection emptied and removed itself; SQLite's own removal of one of them
// then finds nothing to remove, which is no failure. Guarded by gRemovedMutex.
std::mutex gRemovedMutex;
std::set<std::string> gRemovedJournals;

// Every wrapped file starts with SQLite's file object and the real file of the default VFS, which
// lies behind the wrapper in the memory SQLite provides (szOsFile).
struct THead {
  sqlite3_file Base;
  sqlite3_file* Real;
};
constexpr int kRealOffset = 64;  // room for the largest wrapper, aligned

class TGuardImpl;

struct TDbFile {
  THead Head;
  TGuardImpl* Guard;
};

struct TJournalFile {
  THead Head;
  TGuardImpl* Guard;
  dev_t Device;
  ino_t Inode;
  bool Identified;  // Device and Inode hold the file SQLite opened under Path
  bool Writable;    // opened to be written: the connection's own journal (else only looked at)
  bool Emptied;
  char* Path;
};
static_assert(sizeof(TDbFile) <= kRealOffset && sizeof(TJournalFile) <= kRealOffset);

sqlite3_file* RealOf(sqlite3_file* file) { return reinterpret_cast<THead*>(file)->Real; }

// What the program's own writes left in its database file, and the fence. Used by SQLite's calls on
// the one connection (which SQLite serializes), except Fenced and Fence, which are atomic. Held by the
// database file and by its open journal, freed when both are closed.
class TGuardImpl : public TFileGuard {
 public:
  explicit TGuardImpl(sqlite3_file* real) : Real(real) {}

  // Whether the file is still as the program's last write, truncation or rebase left it: its size, its
  // 100-byte header and the bytes of the last write, as recorded. Times count for nothing: the program
  // sees every write of its own, so a file that holds what it left is its file whatever its times say.
  // The bytes are read before the size is taken: a file cut short meanwhile (cp truncates before it
  // writes) reads short where the record says there are bytes, which is a change, and a cut after the
  // reads shows in the size, taken last, right before SQLite's write.
  bool StillOurs() {
    const int headerLength = static_cast<int>(std::min<int64_t>(std::max<int64_t>(Size, 0), kHeader));
    unsigned char header[kHeader];
    if (headerLength > 0) {
      const int rc = Real->pMethods->xRead(Real, header, headerLength, 0);
      if (rc == SQLITE_IOERR_SHORT_READ) return false;
      if (rc == SQLITE_OK && std::memcmp(header, Header, static_cast<size_t>(headerLength)) != 0) return false;
    }
    if (!LastBytes.empty()) {
      Scratch.resize(LastBytes.size());
      const int rc = Real->pMethods->xRead(Real, Scratch.data(), static_cast<int>(Scratch.size()), LastOffset);
      if (rc == SQLITE_IOERR_SHORT_READ) return false;
      if (rc == SQLITE_OK && Scratch != LastBytes) return false;
    }
    sqlite3_int64 size = 0;
    if (Real->pMethods->xFileSize(Real, &size) != SQLITE_OK) return true;  // nothing can be told
    return size == Size;
  }

  // Before SQLite changes the file: false (and the file fenced) when it is not the program's now.
  bool MayChange() {
    if (!Fenced() && !StillOurs()) Fence();
    if (!Fenced()) return true;
    EmptyJournal();
    return false;
  }

  void Wrote(const void* data, int amount, sqlite3_int64 offset) {
    Size = std::max<int64_t>(Size, offset + amount);
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (offset < kHeader) {
      const int64_t end = std::min<int64_t>(offset + amount, kHeader);
      std::memcpy(Header + offset, bytes, static_cast<size_t>(end - offset));
    }
    LastOffset = offset;
    LastBytes.assign(bytes, bytes + amount);
  }

  void Truncated(sqlite3_int64 size) {
    Size = size;
    if (LastOffset + static_cast<int64_t>(LastBytes.size()) > size)
      LastBytes.resize(static_cast<size_t>(std::max<int64_t>(0, size - LastOffset)));
  }

  // After a size hint, which may have made the file larger.
  void RereadSize() {
    sqlite3_int64 size = 0;
    if (Real->pMethods->xFileSize(Real, &size) == SQLITE_OK) Size = size;
  }

  // Takes the file as it is now: its size, its header, and its last bytes, which stand for the last
  // write until SQLite writes.
  void Reread() {
    sqlite3_int64 size = 0;
    if (Real->pMethods->xFileSize(Real, &size) != SQLITE_OK) size = 0;
    Size = size;
    std::memset(Header, 0, sizeof Header);
    const int headerLength = static_cast<int>(std::min<sqlite3_int64>(size, kHeader));
    if (headerLength > 0 && Real->pMethods->xRead(Real, Header, headerLength, 0) != SQLITE_OK)
      std::memset(Header, 0, sizeof Header);
    const int64_t tail = std::min<int64_t>(size, kTail);
    LastOffset = size - tail;
    LastBytes.resize(static_cast<size_t>(tail));
    if (tail > 0 && Real->pMethods->xRead(Real, LastBytes.data(), static_cast<int>(tail), LastOffset) != SQLITE_OK)
      LastBytes.clear();
  }

  // The journal of the open transaction holds the program's pages from before it: a program that
  // opened the file put in place would take it for its own hot journal and write those pages into
  // its file. Emptied at once (an empty journal is never played back); removed when SQLite closes it.
  void EmptyJournal();

  void Release() {
    if (--References == 0) delete this;
  }

  sqlite3_file* Real;
  TJournalFile* Journal = nullptr;  // the open main journal of the connection, if any
  int References = 1;

 private:
  static constexpr int kHeader = 100;
  static constexpr int64_t kTail = 4096;
  int64_t Size = -1;
  unsigned char Header[kHeader] = {};
  int64_t LastOffset = 0;
  std::vector<unsigned char> LastBytes;  // the program's last write into the file, as written
  std::vector<unsigned char> Scratch;
};

void EmptyJournalFile(TJournalFile* journal) {
  if (journal->Emptied || !journal->Writable) return;
  journal->Emptied = true;
  sqlite3_file* real = journal->Head.Real;
  real->pMethods->xTruncate(real, 0);
}

void TGuardImpl::EmptyJournal() {
  if (Journal) EmptyJournalFile(Journal);
}

TGuardImpl* GuardOf(sqlite3_file* file);

// ---- methods that only pass the call on --------------------------------------------------------

int PassRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
  return RealOf(f)->pMethods->xRead(RealOf(f), buffer, amount, offset);
}
int PassWrite(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
  return RealOf(f)->pMethods->xWrite(RealOf(f), buffer, amount, offset);
}
int PassTruncate(sqlite3_file* f, sqlite3_int64 size) { return RealOf(f)->pMethods->xTruncate(RealOf(f), size); }
int PassSync(sqlite3_file* f, int flags) { return RealOf(f)->pMethods->xSync(RealOf(f), flags); }
int PassFileSize(sqlite3_file* f, sqlite3_int64* size) { return RealOf(f)->pMethods->xFileSize(RealOf(f), size); }
int PassLock(sqlite3_file* f, int level) { return RealOf(f)->pMethods->xLock(RealOf(f), level); }
int PassUnlock(sqlite3_file* f, int level) { return RealOf(f)->pMethods->xUnlock(RealOf(f), level); }
int PassCheckReservedLock(sqlite3_file* f, int* out) {
  return RealOf(f)->pMethods->xCheckReservedLock(RealOf(f), out);
}
int PassFileControl(sqlite3_file* f, int op, void* arg) {
  return RealOf(f)->pMethods->xFileControl(RealOf(f), op, arg);
}
int PassSectorSize(sqlite3_file* f) { return RealOf(f)->pMethods->xSectorSize(RealOf(f)); }
int PassDeviceCharacteristics(sqlite3_file* f) { return RealOf(f)->pMethods->xDeviceCharacteristics(RealOf(f)); }
int PassShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return RealOf(f)->pMethods->xShmMap(RealOf(f), page, size, extend, out);
}
int PassShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return RealOf(f)->pMethods->xShmLock(RealOf(f), offset, n, flags);
}
void PassShmBarrier(sqlite3_file* f) { RealOf(f)->pMethods->xShmBarrier(RealOf(f)); }
int PassShmUnmap(sqlite3_file* f, int deleteFlag) { return RealOf(f)->pMethods->xShmUnmap(RealOf(f), deleteFlag); }
int PassFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return RealOf(f)->pMethods->xFetch(RealOf(f), offset, amount, out);
}
int PassUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return RealOf(f)->pMethods->xUnfetch(RealOf(f), offset, page);
}

// ---- the database file ---------------------------------------------------------------------------

int DbClose(sqlite3_file* f) {
  auto* file = reinterpret_cast<TDbFile*>(f);
  const int rc = file->Head.Real->pMethods->xClose(file->Head.Real);
  file->Guard->Release();
  file->Guard = nullptr;
  return rc;
}

int DbWrite(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
  TGuardImpl* guard = reinterpret_cast<TDbFile*>(f)->Guard;
  if (!guard->MayChange()) return SQLITE_IOERR_WRITE;
  const int rc = PassWrite(f, buffer, amount, offset);
  if (rc == SQLITE_OK)
    guard->Wrote(buffer, amount, offset);
  else
    guard->Reread();  // a part may have been written
  return rc;
}

int DbTruncate(sqlite3_file* f, sqlite3_int64 size) {
  TGuardImpl* guard = reinterpret_cast<TDbFile*>(f)->Guard;
  if (!guard->MayChange()) return SQLITE_IOERR_TRUNCATE;
  const int rc = PassTruncate(f, size);
  if (rc == SQLITE_OK)
    guard->Truncated(size);
  else
    guard->Reread();
  return rc;
}

int DbSync(sqlite3_file* f, int flags) {
  // A sync changes no byte, but it belongs to a commit that must not go on in a fenced file.
  if (reinterpret_cast<TDbFile*>(f)->Guard->Fenced()) return SQLITE_IOERR_FSYNC;
  return PassSync(f, flags);
}

int DbFileControl(sqlite3_file* f, int op, void* arg) {
  if (op != SQLITE_FCNTL_SIZE_HINT) return PassFileControl(f, op, arg);
  // A size hint may make the file larger (with a chunk size or memory mapping).
  TGuardImpl* guard = reinterpret_cast<TDbFile*>(f)->Guard;
  if (!guard->MayChange()) return SQLITE_OK;  // only a hint: the writes that follow are refused
  const int rc = PassFileControl(f, op, arg);
  guard->RereadSize();
  return rc;
}

sqlite3_io_methods gDbMethods{};

// ---- the rollback journal ------------------------------------------------------------------------

int JournalClose(sqlite3_file* f) {
  auto* file = reinterpret_cast<TJournalFile*>(f);
  TGuardImpl* guard = file->Guard;
  // Only the connection's own journal goes: one that SQLite only looked at (whether a journal beside
  // the file is hot) may be another program's.
  const bool fenced = guard->Fenced() && file->Writable;
  if (fenced) EmptyJournalFile(file);
  if (guard->Journal == file) guard->Journal = nullptr;
  const int rc = file->Head.Real->pMethods->xClose(file->Head.Real);
  // Removed only while its name still leads to the file that SQLite created.
  struct stat now {};
  if (fenced && file->Identified && ::stat(file->Path, &now) == 0 && now.st_dev == file->Device &&
      now.st_ino == file->Inode && ::unlink(file->Path) == 0) {
    std::lock_guard<std::mutex> lock(gRemovedMutex);
    gRemovedJournals.insert(file->Path);
  }
  sqlite3_free(file->Path);
  file->Path = nullptr;
  guard->Release();
  file->Guard = nullptr;
  return rc;
}

int JournalWrite(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
  auto* file = reinterpret_cast<TJournalFile*>(f);
  if (file->Guard->Fenced()) {
    EmptyJournalFile(file);
    return SQLITE_IOERR_WRITE;
  }
  return PassWrite(f, buffer, amount, offset);
}

int JournalSync(sqlite3_file* f, int flags) {
  auto* file = reinterpret_cast<TJournalFile*>(f);
  if (file->Guard->Fenced()) EmptyJournalFile(file);
  return PassSync(f, flags);
}

sqlite3_io_methods gJournalMethods{};

void FillMethods(sqlite3_io_methods& m, const sqlite3_io_methods* real) {
  m.iVersion = std::min(real->iVersion, 3);
  m.xClose = nullptr;
  m.xRead = PassRead;
  m.xWrite = PassWrite;
  m.xTruncate = PassTruncate;
  m.xSync = PassSync;
  m.xFileSize = PassFileSize;
  m.xLock = PassLock;
  m.xUnlock = PassUnlock;
  m.xCheckReservedLock = PassCheckReservedLock;
  m.xFileControl = PassFileControl;
  m.xSectorSize = PassSectorSize;
  m.xDeviceCharacteristics = PassDeviceCharacteristics;
  m.xShmMap = PassShmMap;
  m.xShmLock = PassShmLock;
  m.xShmBarrier = PassShmBarrier;
  m.xShmUnmap = PassShmUnmap;
  m.xFetch = PassFetch;
  m.xUnfetch = PassUnfetch;
}

// The methods of the default VFS's files are the same for every file; they are known after the
// first open.
std::once_flag gMethodsOnce;
void InitMethods(const sqlite3_io_methods* real) {
  std::call_once(gMethodsOnce, [real] {
    FillMethods(gDbMethods, real);
    gDbMethods.xClose = DbClose;
    gDbMethods.xWrite = DbWrite;
    gDbMethods.xTruncate = DbTruncate;
    gDbMethods.xSync = DbSync;
    gDbMethods.xFileControl = DbFileControl;
    FillMethods(gJournalMethods, real);
    gJournalMethods.xClose = JournalClose;
    gJournalMethods.xWrite = JournalWrite;
    gJournalMethods.xSync = JournalSync;
  });
}

TGuardImpl* GuardOf(sqlite3_file* file) {
  if (file == nullptr || file->pMethods != &gDbMethods) return nullptr;
  return reinterpret_cast<TDbFile*>(file)->Guard;
}

// ---- the VFS -------------------------------------------------------------------------------------

int VfsOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  const bool db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  TGuardImpl* journalGuard = nullptr;
  if ((flags & SQLITE_OPEN_MAIN_JOURNAL) != 0 && name != nullptr)
    journalGuard = GuardOf(sqlite3_database_file_object(name));
  if (!db && journalGuard == nullptr) return gBase->xOpen(gBase, name, f, flags, outFlags);  // not guarded

  f->pMethods = nullptr;
  if (journalGuard && journalGuard->Fenced() && (flags & SQLITE_OPEN_READWRITE) != 0)
    return SQLITE_CANTOPEN;  // no new journal beside a file that is not the program's
  auto* real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kRealOffset);
  const int rc = gBase->xOpen(gBase, name, real, flags, outFlags);
  if (rc != SQLITE_OK) {
    if (real->pMethods) real->pMethods->xClose(real);
    return rc;
  }
  InitMethods(real->pMethods);
  if (db) {
    auto* guard = new (std::nothrow) TGuardImpl(real);
    if (!guard) {
      real->pMethods->xClose(real);
      return SQLITE_NOMEM;
    }
    guard->Reread();
    auto* file = reinterpret_cast<TDbFile*>(f);
    file->Head.Real = real;
    file->Guard = guard;
    f->pMethods = &gDbMethods;
    return SQLITE_OK;
  }
  auto* file = reinterpret_cast<TJournalFile*>(f);
  file->Head.Real = real;
  file->Guard = journalGuard;
  file->Emptied = false;
  file->Writable = (flags & SQLITE_OPEN_READWRITE) != 0;
  file->Path = sqlite3_mprintf("%s", name);
  struct stat info {};
  file->Identified = file->Path != nullptr && ::stat(name, &info) == 0;
  file->Device = info.st_dev;
  file->Inode = info.st_ino;
  ++journalGuard->References;
  if (file->Writable) journalGuard->Journal = file;
  f->pMethods = &gJournalMethods;
  return SQLITE_OK;
}

int VfsDelete(sqlite3_vfs*, const char* name, int syncDir) {
  const int rc = gBase->xDelete(gBase, name, syncDir);
  if (rc == SQLITE_IOERR_DELETE_NOENT) {
    std::lock_guard<std::mutex> lock(gRemovedMutex);
    if (gRemovedJournals.erase(name) != 0) return SQLITE_OK;
  }
  return rc;
}

int VfsAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return gBase->xAccess(gBase, name, flags, out); }
int VfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return gBase->xFullPathname(gBase, name, size, out);
}
void* VfsDlOpen(sqlite3_vfs*, const char* name) { return gBase->xDlOpen(gBase, name); }
void VfsDlError(sqlite3_vfs*, int size, char* out) { gBase->xDlError(gBase, size, out); }
void (*VfsDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) { return gBase->xDlSym(gBase, handle, symbol); }
void VfsDlClose(sqlite3_vfs*, void* handle) { gBase->xDlClose(gBase, handle); }
int VfsRandomness(sqlite3_vfs*, int size, char* out) { return gBase->xRandomness(gBase, size, out); }
int VfsSleep(sqlite3_vfs*, int microseconds) { return gBase->xSleep(gBase, microseconds); }
int VfsCurrentTime(sqlite3_vfs*, double* out) { return gBase->xCurrentTime(gBase, out); }
int VfsGetLastError(sqlite3_vfs*, int size, char* out) { return gBase->xGetLastError(gBase, size, out); }
int VfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return gBase->xCurrentTimeInt64(gBase, out); }
int VfsSetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
  return gBase->xSetSystemCall(gBase, name, call);
}
sqlite3_syscall_ptr VfsGetSystemCall(sqlite3_vfs*, const char* name) { return gBase->xGetSystemCall(gBase, name); }
const char* VfsNextSystemCall(sqlite3_vfs*, const char* name) { return gBase->xNextSystemCall(gBase, name); }

}  // namespace

const char* GuardVfsName() {
  static std::once_flag once;
  std::call_once(once, [] {
    gBase = sqlite3_vfs_find(nullptr);
    gVfs.iVersion = std::min(gBase->iVersion, 3);
    gVfs.szOsFile = kRealOffset + gBase->szOsFile;
    gVfs.mxPathname = gBase->mxPathname;
    gVfs.zName = kVfsName;
    gVfs.xOpen = VfsOpen;
    gVfs.xDelete = VfsDelete;
    gVfs.xAccess = VfsAccess;
    gVfs.xFullPathname = VfsFullPathname;
    gVfs.xDlOpen = VfsDlOpen;
    gVfs.xDlError = VfsDlError;
    gVfs.xDlSym = VfsDlSym;
    gVfs.xDlClose = VfsDlClose;
    gVfs.xRandomness = VfsRandomness;
    gVfs.xSleep = VfsSleep;
    gVfs.xCurrentTime = VfsCurrentTime;
    gVfs.xGetLastError = VfsGetLastError;
    gVfs.xCurrentTimeInt64 = VfsCurrentTimeInt64;
    gVfs.xSetSystemCall = VfsSetSystemCall;
    gVfs.xGetSystemCall = VfsGetSystemCall;
    gVfs.xNextSystemCall = VfsNextSystemCall;
    sqlite3_vfs_register(&gVfs, 0);
  });
  return kVfsName;
}

TFileGuard* FileGuardOf(sqlite3* connection) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(connection, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK) return nullptr;
  return GuardOf(file);
}

void TFileGuard::Rebase() { static_cast<TGuardImpl*>(this)->Reread(); }

void TFileGuard::Verify() {
  auto* guard = static_cast<TGuardImpl*>(this);
  if (!Fenced() && !guard->StillOurs()) Fence();
}

}  // namespace echoplot
