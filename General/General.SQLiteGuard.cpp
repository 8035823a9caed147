#include "General/General.SQLiteGuard.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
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

constexpr int kHeader = 100;
constexpr int64_t kTail = 4096;

// What a file holds, as the guard knows it: its size, its 100-byte header and the bytes of the
// program's last write into it (until the first write, the file's last bytes); from the take-up until
// the first write also a digest of the whole content, which tells the file taken up from any other.
struct TRecord {
  int64_t Size = -1;
  unsigned char Header[kHeader] = {};
  int64_t LastOffset = 0;
  std::vector<unsigned char> LastBytes;  // the program's last write into the file, as written
  bool WholeKnown = false;               // Digest holds the content of [0, Size)
  XXH128_hash_t Digest{};

  void Wrote(const void* data, int amount, sqlite3_int64 offset) {
    Size = std::max<int64_t>(Size, offset + amount);
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (offset < kHeader) {
      const int64_t end = std::min<int64_t>(offset + amount, kHeader);
      std::memcpy(Header + offset, bytes, static_cast<size_t>(end - offset));
    }
    LastOffset = offset;
    LastBytes.assign(bytes, bytes + amount);
    WholeKnown = false;
  }

  void Truncated(sqlite3_int64 size) {
    Size = size;
    if (LastOffset + static_cast<int64_t>(LastBytes.size()) > size)
      LastBytes.resize(static_cast<size_t>(std::max<int64_t>(0, size - LastOffset)));
    WholeKnown = false;
  }
};

// The digest of the first `size` bytes of a file; nullopt when they cannot all be read.
std::optional<XXH128_hash_t> DigestOf(sqlite3_file* real, int64_t size) {
  constexpr int kChunk = 1 << 20;
  std::vector<unsigned char> buffer;
  try {
    buffer.resize(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(size, 0), kChunk)));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  XXH3_state_t* state = XXH3_createState();
  if (state == nullptr) return std::nullopt;
  XXH3_128bits_reset(state);
  bool ok = true;
  for (int64_t at = 0; at < size && ok; at += kChunk) {
    const int amount = static_cast<int>(std::min<int64_t>(kChunk, size - at));
    ok = real->pMethods->xRead(real, buffer.data(), amount, at) == SQLITE_OK;
    if (ok) XXH3_128bits_update(state, buffer.data(), static_cast<size_t>(amount));
  }
  const XXH128_hash_t digest = XXH3_128bits_digest(state);
  XXH3_freeState(state);
  if (!ok) return std::nullopt;
  return digest;
}

uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// What SQLite's playback of a rollback journal leaves in the database file, by whichever program it
// runs (the hot journal's rules, as every opener plays it): the file cut to (or padded to) the size
// the first header gives, then each page record, in journal order, that lies within that size, up to
// the first record whose checksum fails. `record` is the file as it is before the playback; false
// when the journal is none that SQLite would play back.
bool PlayBack(sqlite3_file* journal, TRecord& record) {
  static const unsigned char kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  sqlite3_int64 journalSize = 0;
  if (journal->pMethods->xFileSize(journal, &journalSize) != SQLITE_OK) return false;
  const auto read = [journal](void* into, int amount, int64_t at) {
    return journal->pMethods->xRead(journal, into, amount, at) == SQLITE_OK;
  };
  int64_t sector = 0, pageSize = 0, pages = 0;
  std::vector<unsigned char> data;
  int64_t at = 0;
  for (bool first = true;; first = false) {
    if (!first) at = (at + sector - 1) / sector * sector;  // each header begins a sector
    unsigned char header[28];
    if (at + 28 > journalSize || !read(header, 28, at) || std::memcmp(header, kMagic, 8) != 0) return !first;
    int64_t count = BigEndian32(header + 8);
    const uint32_t checksumStart = BigEndian32(header + 12);
    if (first) {
      pages = BigEndian32(header + 16);
      sector = BigEndian32(header + 20);
      pageSize = BigEndian32(header + 24);
      const auto powerOfTwo = [](int64_t v) { return v > 0 && (v & (v - 1)) == 0; };
      if (!powerOfTwo(sector) || sector < 32 || sector > 65536 || !powerOfTwo(pageSize) || pageSize < 512 ||
          pageSize > 65536)
        return false;
      data.resize(static_cast<size_t>(pageSize));
      // The file is cut to its size before the transaction, or a page of zeros written at its end.
      const int64_t size = pages * pageSize;
      if (record.Size > size) {
        record.Truncated(size);
      } else if (record.Size + pageSize <= size) {
        std::fill(data.begin(), data.end(), 0);
        record.Wrote(data.data(), static_cast<int>(pageSize), size - pageSize);
      }
    }
    at += sector;
    if (count == 0xffffffff) count = (journalSize - at) / (pageSize + 8);
    const int64_t pendingPage = 0x40000000 / pageSize + 1;  // the lock page: never in a journal
    for (int64_t i = 0; i < count; ++i, at += pageSize + 8) {
      unsigned char number[4], sum[4];
      if (at + pageSize + 8 > journalSize || !read(number, 4, at) ||
          !read(data.data(), static_cast<int>(pageSize), at + 4) || !read(sum, 4, at + 4 + pageSize))
        return true;
      const int64_t page = BigEndian32(number);
      if (page == 0 || page == pendingPage) return true;
      uint32_t checksum = checksumStart;
      for (int64_t k = pageSize - 200; k > 0; k -= 200) checksum += data[static_cast<size_t>(k)];
      if (checksum != BigEndian32(sum)) return true;
      if (page <= pages) record.Wrote(data.data(), static_cast<int>(pageSize), (page - 1) * pageSize);
    }
  }
}

// What the program's own writes left in its database file, and the fence. Used by SQLite's calls on
// the one connection (which SQLite serializes), except Fenced and Fence, which are atomic. Held by the
// database file and by its open journal, freed when both are closed.
class TGuardImpl : public TFileGuard {
 public:
  explicit TGuardImpl(sqlite3_file* real) : Real(real) {}

  // Whether the file holds what the record says: its size, its 100-byte header and the bytes of the
  // last write, and with `whole` (while the record has it) the digest of all its content. Times count
  // for nothing: the program sees every write of its own, so a file that holds what it left is its
  // file whatever its times say. The bytes are read before the size is taken: a file cut short
  // meanwhile (cp truncates before it writes) reads short where the record says there are bytes,
  // which is a change, and a cut after the reads shows in the size, taken last, right before SQLite's
  // write.
  bool Holds(const TRecord& record, bool whole) {
    const int headerLength = static_cast<int>(std::min<int64_t>(std::max<int64_t>(record.Size, 0), kHeader));
    unsigned char header[kHeader];
    if (headerLength > 0) {
      const int rc = Real->pMethods->xRead(Real, header, headerLength, 0);
      if (rc == SQLITE_IOERR_SHORT_READ) return false;
      if (rc == SQLITE_OK && std::memcmp(header, record.Header, static_cast<size_t>(headerLength)) != 0) return false;
    }
    if (!record.LastBytes.empty()) {
      Scratch.resize(record.LastBytes.size());
      const int rc =
          Real->pMethods->xRead(Real, Scratch.data(), static_cast<int>(Scratch.size()), record.LastOffset);
      if (rc == SQLITE_IOERR_SHORT_READ) return false;
      if (rc == SQLITE_OK && Scratch != record.LastBytes) return false;
    }
    if (whole && record.WholeKnown) {
      const std::optional<XXH128_hash_t> digest = DigestOf(Real, record.Size);
      if (digest && !XXH128_isEqual(*digest, record.Digest)) return false;
    }
    sqlite3_int64 size = 0;
    if (Real->pMethods->xFileSize(Real, &size) != SQLITE_OK) return true;  // nothing can be told
    return size == record.Size;
  }

  // Whether the file is still the program's; fences it when not. A file that holds what the playback
  // of a journal left by a failed write makes of it is: whoever played the journal back (every SQLite
  // program that opens the file does), it holds the program's own pages.
  bool StillOurs(bool whole) {
    if (Fenced()) return false;
    if (Holds(Record, whole)) return true;
    if (RolledBack && Holds(*RolledBack, false)) {
      Record = std::move(*RolledBack);
      RolledBack.reset();
      return true;
    }
    Fence();
    return false;
  }

  // Before SQLite changes the file: false (and the file fenced) when it is not the program's now.
  // Until the program's first write, the whole content is compared with the file taken up.
  bool MayChange(bool whole = true) {
    if (StillOurs(whole)) return true;
    EmptyJournal();
    return false;
  }

  void Wrote(const void* data, int amount, sqlite3_int64 offset) {
    Record.Wrote(data, amount, offset);
    RolledBack.reset();
  }

  void Truncated(sqlite3_int64 size) {
    Record.Truncated(size);
    RolledBack.reset();
  }

  // After a size hint, which may have made the file larger (the program's own change).
  void RereadSize() {
    sqlite3_int64 size = 0;
    if (Real->pMethods->xFileSize(Real, &size) == SQLITE_OK && size != Record.Size) {
      Record.Size = size;
      Record.WholeKnown = false;
    }
  }

  // Takes the file as it is now: its size, its header, and its last bytes, which stand for the last
  // write until SQLite writes; with `whole`, the digest of its content too.
  void Reread(bool whole = false) {
    RolledBack.reset();
    TRecord& r = Record;
    sqlite3_int64 size = 0;
    if (Real->pMethods->xFileSize(Real, &size) != SQLITE_OK) size = 0;
    r.Size = size;
    std::memset(r.Header, 0, sizeof r.Header);
    const int headerLength = static_cast<int>(std::min<sqlite3_int64>(size, kHeader));
    if (headerLength > 0 && Real->pMethods->xRead(Real, r.Header, headerLength, 0) != SQLITE_OK)
      std::memset(r.Header, 0, sizeof r.Header);
    const int64_t tail = std::min<int64_t>(size, kTail);
    r.LastOffset = size - tail;
    r.LastBytes.resize(static_cast<size_t>(tail));
    if (tail > 0 && Real->pMethods->xRead(Real, r.LastBytes.data(), static_cast<int>(tail), r.LastOffset) != SQLITE_OK)
      r.LastBytes.clear();
    r.WholeKnown = false;
    if (whole) {
      const std::optional<XXH128_hash_t> digest = DigestOf(Real, size);
      r.WholeKnown = digest.has_value();
      if (digest) r.Digest = *digest;
    }
  }

  // A write, truncation or sync of the transaction failed: SQLite may end it without playing its
  // journal back, and leave that to the next opener of the file, this connection or another program.
  void Failed() { IoFailed = true; }

  // The connection closes its journal. After a failed write the journal may stay behind, hot: what
  // its playback leaves is the program's file too, and the connection is to play it back at once.
  void JournalClosing(sqlite3_file* journal) {
    if (!IoFailed) return;
    IoFailed = false;
    try {
      TRecord played = Record;
      if (PlayBack(journal, played)) RolledBack = std::move(played);
    } catch (const std::bad_alloc&) {
      RolledBack.reset();  // only the program's own playback is then known as its own
    }
    JournalLeft.store(true, std::memory_order_release);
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
  TRecord Record;
  // What the playback of the journal that a failed write left makes of the file; until the program
  // writes again.
  std::optional<TRecord> RolledBack;
  bool IoFailed = false;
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
  if (rc == SQLITE_OK) {
    guard->Wrote(buffer, amount, offset);
  } else {
    guard->Reread();  // a part may have been written
    guard->Failed();
  }
  return rc;
}

int DbTruncate(sqlite3_file* f, sqlite3_int64 size) {
  TGuardImpl* guard = reinterpret_cast<TDbFile*>(f)->Guard;
  if (!guard->MayChange()) return SQLITE_IOERR_TRUNCATE;
  const int rc = PassTruncate(f, size);
  if (rc == SQLITE_OK) {
    guard->Truncated(size);
  } else {
    guard->Reread();
    guard->Failed();
  }
  return rc;
}

int DbSync(sqlite3_file* f, int flags) {
  // A sync changes no byte, but it belongs to a commit that must not go on in a fenced file.
  TGuardImpl* guard = reinterpret_cast<TDbFile*>(f)->Guard;
  if (guard->Fenced()) return SQLITE_IOERR_FSYNC;
  const int rc = PassSync(f, flags);
  if (rc != SQLITE_OK) guard->Failed();
  return rc;
}

int DbFileControl(sqlite3_file* f, int op, void* arg) {
  if (op != SQLITE_FCNTL_SIZE_HINT) return PassFileControl(f, op, arg);
  // A size hint may make the file larger (with a chunk size or memory mapping).
  TGuardImpl* guard = reinterpret_cast<TDbFile*>(f)->Guard;
  // Only a hint: the writes that follow are refused, and compare the whole content where that counts.
  if (!guard->MayChange(false)) return SQLITE_OK;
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
  if (!fenced && file->Writable && guard->Journal == file) guard->JournalClosing(file->Head.Real);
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
  const int rc = PassWrite(f, buffer, amount, offset);
  if (rc != SQLITE_OK) file->Guard->Failed();
  return rc;
}

int JournalSync(sqlite3_file* f, int flags) {
  auto* file = reinterpret_cast<TJournalFile*>(f);
  if (file->Guard->Fenced()) EmptyJournalFile(file);
  const int rc = PassSync(f, flags);
  if (rc != SQLITE_OK) file->Guard->Failed();
  return rc;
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
    guard->Reread();  // taken up with its whole content once SQLite has played back what was left (Rebase)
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

void TFileGuard::Rebase() { static_cast<TGuardImpl*>(this)->Reread(true); }

void TFileGuard::Verify(bool whole) { static_cast<TGuardImpl*>(this)->StillOurs(whole); }

}  // namespace echoplot
