// The validation worker: one thread shared by all trees of the process that builds the position caches of
// large trees in the background.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include <QEvent>
#include <pthread.h>

#include "Lumivex/Lumivex.Types.h"

namespace lumivex {

// A state change the worker asks of a tree: the flags to enter and to leave (bit 0 tsStopValidation, bit 1
// tsUseCache, bit 2 tsValidating, bit 3 tsValidationNeeded) and the validation generation the tree was queued
// with, so that a late message of an outdated run cannot switch a stale cache on. The worker queues the
// message on the tree under the tree's message lock and posts a bare TStateChangeEvent (allocated by the
// tree on its own thread) that makes the tree drain its queue on the user-interface thread.
struct TStateMessage {
  std::uint32_t Enter = 0;
  std::uint32_t Leave = 0;
  std::uint64_t Generation = 0;
};

class TStateChangeEvent : public QEvent {
public:
  static QEvent::Type EventType();
  TStateChangeEvent() : QEvent(EventType()) {}
};

TLumivexTreeStates StateMessageBitsToStates(std::uint32_t bits);

// A plain POSIX thread with a 4 MiB stack (not a QThread, so that every synchronisation it relies on is
// visible to the thread sanitizer).
class TWorkerThread {
public:
  TWorkerThread();
  ~TWorkerThread();
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;
  bool Start();
  bool IsRunning() const { return Started_; }

  void AddTree(TBaseLumivexTree* tree);
  void RemoveTree(TBaseLumivexTree* tree);
  TBaseLumivexTree* CurrentTree() const { return CurrentTree_.load(std::memory_order_acquire); }
  void SignalWork();
  void RequestStop();

  int ReferenceCount = 0;  // guarded by the worker registry lock

  // Test hook: called on the worker thread right after it has taken a tree from the queue, before the run posts
  // its first report or builds the cache.
  static void SetPauseHook(std::function<void(TBaseLumivexTree*)> hook);

private:
  static void* ThreadMain(void* self);
  void Run();
  pthread_t Thread_{};
  bool Started_ = false;

  bool WaitForWork();  // false when told to stop

  std::mutex EventLock_;
  std::condition_variable EventCondition_;
  bool EventSignalled_ = false;  // guarded by EventLock_ (automatic-reset event)
  bool Terminated_ = false;      // guarded by EventLock_

  // A queued tree with the validation generation it was queued with: a halt after that outdates the run.
  struct TQueuedTree {
    TBaseLumivexTree* Tree;
    std::uint64_t Generation;
  };
  std::mutex ListLock_;
  std::deque<TQueuedTree> WaitingTrees_;  // guarded by ListLock_
  std::atomic<TBaseLumivexTree*> CurrentTree_{nullptr};
};

// Reference counting of the shared worker; every tree constructor acquires, every destructor releases.
void AcquireWorker();
void ReleaseWorker(TBaseLumivexTree* tree);
TWorkerThread* Worker();  // nil when no tree exists

}  // namespace lumivex
