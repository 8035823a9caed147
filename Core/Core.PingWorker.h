#pragma once
// The ping thread of one host: one echo per ping interval, each outcome handed to the host manager.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <pthread.h>

namespace echoplot {

class THostManager;
class TPingProvider;

class THostPingThread {
 public:
  // Made, not yet running; `address` is the host's address text at this moment.
  THostPingThread(THostManager& manager, int32_t hostID, const std::string& address,
                  std::unique_ptr<TPingProvider> provider);
  // The thread must have ended (WaitFor) or been let go (Abandon) before.
  ~THostPingThread();
  THostPingThread(const THostPingThread&) = delete;
  THostPingThread& operator=(const THostPingThread&) = delete;

  int32_t HostID() const;
  const std::string& Address() const;

  // Starts the thread on a small stack; false when the system refused a thread.
  bool Start();
  // Asks the thread to end without waiting: wakes its sleep and cancels a pending echo. Returns true
  // when the thread is inside a name resolution, which cannot be cancelled; the owner then lets it go
  // with Abandon instead of waiting for a resolver time-out, and the thread ends by itself after the
  // resolver returns without touching the host manager again.
  bool Stop();
  // Waits for the thread to end.
  void WaitFor();
  // Lets a stopped thread finish on its own; it keeps what it needs until it has ended.
  void Abandon();
  // The ping cycle has ended (by itself or after Stop).
  bool Finished() const;

  // Stack of every ping thread: the cycle needs little; the name resolver gets enough for its modules.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  static constexpr size_t kStackSize = 1024 * 1024;
#else
  static constexpr size_t kStackSize = 256 * 1024;
#endif

 private:
  struct TState;
  static void* Run(void* arg);
  static void Execute(TState& state);

  std::shared_ptr<TState> FState;  // shared with the running thread
  pthread_t FThread{};
  bool FJoinable = false;
};

}  // namespace echoplot
