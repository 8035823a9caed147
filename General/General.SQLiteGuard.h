#pragma once
// A thin SQLite VFS over the system's default one that guards the program's own database file against
// a file put in its place while the program writes: before each write, truncation or size hint that
// SQLite sends to the database file, it looks whether the file is still as the program's own writes
// left it, and once it finds another file there it fences that file for good. A fenced file gets no
// page, no rollback and no size change from SQLite, and the connection's rollback journal is emptied
// and removed, so that no later opener plays the program's pages back into the file put in place.
//
// Only the connection opened with GuardVfsName() is guarded: other files (copies, imports) use SQLite's
// default VFS. The guard reads through SQLite's own descriptor, so a file renamed away keeps being
// written where it is (which no longer reaches the path); what is found in the same file (a `cp` into
// it keeps the inode) counts: its size, its 100-byte header, and the bytes of the program's last write;
// from the take-up until the program's first write, the whole content (a digest of it, compared before
// that write), so that a copy alike in those parts is still told apart. That record alone decides: the
// file's times, and whether its size fits the pages its header counts, tell nothing (SQLite reads a
// longer file as it is, and a failed write leaves the file longer until SQLite's rollback cuts it).
// After a failed write SQLite may leave its journal, hot, to whoever opens the file next: the file as
// the playback of that journal leaves it is the program's too, whichever program plays it back.
#include <atomic>

struct sqlite3;

namespace echoplot {

// Registers the guarding VFS (once, not as the default) and returns its name for sqlite3_open_v2.
const char* GuardVfsName();

class TFileGuard;

// The guard of a connection's main database file, when the connection was opened through the guarding
// VFS; else nullptr. Valid while the connection is open.
TFileGuard* FileGuardOf(sqlite3* connection);

class TFileGuard {
 public:
  // Whether another file was found in the database file (or the program fenced it): nothing more of
  // the program's goes into it. Safe on any thread.
  bool Fenced() const { return FFenced.load(std::memory_order_acquire); }
  // Fences the file for good (the program found it replaced by other means). The journal of an open
  // transaction is emptied at SQLite's next use of it. Safe on any thread.
  void Fence() { FFenced.store(true, std::memory_order_release); }
  // Looks whether the file is still as SQLite's last write left it, and fences it when not; with
  // `whole`, until the program's first write, compares all its content with the file taken up. Call
  // between the connection's statements, holding its mutex (sqlite3_db_mutex) when another thread may
  // use the connection meanwhile.
  void Verify(bool whole = false);
  // Takes the file as it is now as the program's own (once nothing is left to merge or play back at
  // the start), with a digest of its whole content. Call only while no transaction is open.
  void Rebase();
  // Whether a failed write may have left the connection's journal behind, hot, since the last call:
  // the connection then plays it back at once (any statement that reads the file does). Safe on any
  // thread.
  bool TakeJournalLeft() { return JournalLeft.exchange(false, std::memory_order_acq_rel); }

 protected:
  TFileGuard() = default;
  ~TFileGuard() = default;
  std::atomic<bool> FFenced{false};
  std::atomic<bool> JournalLeft{false};
};

}  // namespace echoplot
