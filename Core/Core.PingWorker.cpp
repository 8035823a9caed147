#include "Core/Core.PingWorker.h"

#include <algorithm>
#include <mutex>

#include "Common/Common.Thread.h"
#include "Core/Core.HostManager.h"
#include "Core/Core.PingProvider.h"

namespace echoplot {

// What the running thread needs. It is shared, so that a thread let go while it resolves a name keeps
// its provider and events until the resolver returns. It is also the sink of the thread's echoes:
// the reply reader records an answer as it arrives, so the thread sleeps through it and wakes once
// a cycle.
struct THostPingThread::TState final : TEchoSink {
  TState(THostManager& manager, int32_t hostID, const std::string& address,
         std::unique_ptr<TPingProvider> provider)
      : Manager(manager), HostID(hostID), Address(address), Provider(std::move(provider)) {}

  THostManager& Manager;  // not touched once Stop has been called during a resolution
  const int32_t HostID;
  const std::string Address;  // used only while the host has no resolved address
  std::unique_ptr<TPingProvider> Provider;
  TWakeEvent Wake;      // the sleep between probes
  TCancelEvent Cancel;  // polled by a pending echo
  std::atomic<bool> Terminated{false};
  std::atomic<bool> Finished{false};
  std::mutex ResolveLock;
  bool Resolving = false;  // guarded by ResolveLock
  // Set by the thread before it begins an echo, read by the sink until the echo is finished.
  TThresholds Thresholds;
  std::string Ip;
  // When the sink had to leave an answer to the thread: the moment it arrived, so that the result
  // keeps its time; 0 otherwise. Written by the sink, read by the thread after the echo's end.
  TDateTime LeftAt = 0;
  // What the last look at the host under the lock found for the next cycle: whether the host is
  // still to be probed, and its resolved address. The holding that records a result looks too, so
  // that the next cycle need not take the lock again when nothing has changed hosts since (the
  // manager's change count is the same). Written under the lock by the thread or by the sink before
  // the echo's end; read by the thread at the start of its next cycle.
  bool NextKnown = false;
  uint64_t NextChangeCount = 0;
  bool NextProbe = false;
  std::string NextIp;

  // Under the host manager's lock; `host` is null when it is gone.
  void LookLocked(const THost* host) {
    NextChangeCount = Manager.ChangeCount();
    NextProbe = host && host->Enabled && !host->Paused;
    if (NextProbe && NextIp != host->ResolvedAddress) NextIp = host->ResolvedAddress;
    NextKnown = true;
  }

  // The outcome of an echo to Ip, under the host manager's lock.
  void RecordLocked(const TPingResult& result) {
    NextKnown = false;
    THost* host = Manager.FindHostByID(HostID);
    if (host) {
      host->AddResult(result, Thresholds);
      if (host->ResolvedAddress.empty()) {
        host->ResolvedAddress = Ip;
        host->ResolvedFrom = Address;
        host->ResolvedAt = result.Timestamp;
        host->ResolveFailed = false;
      }
    }
    LookLocked(host);
  }

  // On the reply reader's thread: recorded at once unless the lock is held elsewhere; the thread
  // then records the answer itself when it finishes the echo, so the reader never waits.
  bool EchoAnswered(const TEchoAnswer& answer) noexcept override {
    const TDateTime now = Manager.Clock().Now();
    if (!Manager.TryLock()) {
      LeftAt = now;
      return false;
    }
    try {
      const TPingProviderResult reply = TPingProvider::ResultOf(answer);
      RecordLocked(TPingResult(now, reply.Latency, reply.Success, reply.TTL));
    } catch (...) {
      // Not recorded (no memory): the host misses this one result.
    }
    Manager.Unlock();
    return true;
  }

  // False when the thread was stopped; otherwise the thread counts as resolving until EndResolve.
  bool BeginResolve() {
    std::lock_guard<std::mutex> lock(ResolveLock);
    if (Terminated.load()) return false;
    Resolving = true;
    return true;
  }
  // False when the thread was stopped meanwhile: its owner may have let it go, so it must leave
  // without touching the host manager.
  bool EndResolve() {
    std::lock_guard<std::mutex> lock(ResolveLock);
    Resolving = false;
    return !Terminated.load();
  }
};

THostPingThread::THostPingThread(THostManager& manager, int32_t hostID, const std::string& address,
                                 std::unique_ptr<TPingProvider> provider)
    : FState(std::make_shared<TState>(manager, hostID, address, std::move(provider))) {}

THostPingThread::~THostPingThread() {
  // The owner waits or lets go before; a thread still attached here is ended rather than left running.
  if (FJoinable) {
    Stop();
    WaitFor();
  }
}

int32_t THostPingThread::HostID() const { return FState->HostID; }
const std::string& THostPingThread::Address() const { return FState->Address; }
bool THostPingThread::Finished() const { return FState->Finished.load(); }

bool THostPingThread::Start() {
  if (FJoinable || FState->Finished.load()) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    FState->Finished.store(true);
    return false;
  }
  pthread_attr_setstacksize(&attr, kStackSize);
  auto* arg = new std::shared_ptr<TState>(FState);
  const int rc = pthread_create(&FThread, &attr, &THostPingThread::Run, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    FState->Finished.store(true);  // a later start of the host replaces this one
    return false;
  }
  FJoinable = true;
  return true;
}

bool THostPingThread::Stop() {
  bool resolving;
  {
    std::lock_guard<std::mutex> lock(FState->ResolveLock);
    FState->Terminated.store(true);
    resolving = FState->Resolving;
  }
  FState->Wake.Set();
  FState->Cancel.Set();
  return resolving;
}

void THostPingThread::WaitFor() {
  if (!FJoinable) return;
  pthread_join(FThread, nullptr);
  FJoinable = false;
}

void THostPingThread::Abandon() {
  if (!FJoinable) return;
  pthread_detach(FThread);
  FJoinable = false;
}

void* THostPingThread::Run(void* arg) {
  std::shared_ptr<TState> state = std::move(*static_cast<std::shared_ptr<TState>*>(arg));
  delete static_cast<std::shared_ptr<TState>*>(arg);
  pthread_setname_np(pthread_self(), "echoplot-ping");  // as tools such as top show it
  try {
    Execute(*state);
  } catch (...) {
    // Nothing leaves a thread: the host simply gets no more results until its thread is restarted.
  }
  state->Finished.store(true);
  return nullptr;
}

void THostPingThread::Execute(TState& state) {
  THostManager& manager = state.Manager;
  TEngineClock& clock = manager.Clock();
  TThreadCancelScope cancelScope(state.Cancel);
  std::string& ip = state.Ip;  // the address last used, in text
  TIPAddr target;              // the same, parsed
  bool parsed = false;         // target holds ip, parsed once for every echo to it

  while (!state.Terminated.load()) {
    const uint64_t start = clock.TickCount();
    // Read outside the host manager's lock: the settings reader has its own, and the lock stays short.
    const int32_t interval =
        std::clamp(manager.Settings().GetInt("PING_INTERVAL", 1000), kMinPingInterval, kMaxPingInterval);
    const int32_t timeout = std::clamp(manager.Settings().GetInt("TIMEOUT", 1000), kMinPingTimeout, kMaxPingTimeout);
    // Looks at the host under the lock unless the holding that recorded the last result did and
    // nothing has changed hosts since.
    if (!state.NextKnown || state.NextChangeCount != manager.ChangeCount()) {
      THostManagerLock lock(manager, THostManagerLock::kRecord);
      state.LookLocked(manager.FindHostByID(state.HostID));
    }
    state.NextKnown = false;
    if (!state.NextProbe) break;
    if (ip != state.NextIp) {
      ip = state.NextIp;
      parsed = false;
    }

    bool probe = true;
    bool found = true;  // ip stands for an address
    if (!ip.empty() && !parsed) {
      parsed = TryStrToIPAddr(ip, target);
      // A stored address that is not a literal is looked up as a name, each cycle.
      if (!parsed) found = state.Provider->ResolveHost(ip, target);
    }
    if (ip.empty()) {
      TIPAddr address;
      bool resolved = TryStrToIPAddr(state.Address, address);  // a literal needs no name service
      if (!resolved) {
        if (!state.BeginResolve()) break;
        resolved = state.Provider->ResolveHost(state.Address, address);
        // A resolution cut short by Stop is not a failure of the host: nothing is recorded.
        if (!state.EndResolve()) break;
      }
      if (resolved) {
        target = address;
        ip = IPAddrToStr(address);
        parsed = true;
      } else {
        probe = false;
        manager.AddResult(state.HostID, TPingResult(clock.Now(), -1, false, 0));
        THostManagerLock lock(manager, THostManagerLock::kRecord);
        if (THost* host = manager.FindHostByID(state.HostID)) host->ResolveFailed = true;
      }
    }

    if (probe) {
      // The thresholds of this moment, read before any lock so that its holdings stay short.
      state.Thresholds = TThresholds::Read(&manager.Settings());
      state.LeftAt = 0;
      TPingProviderResult reply;
      const uint64_t sentAt = clock.TickCount();
      const TEchoStart begun =
          found ? state.Provider->BeginPing(target, timeout, &state, reply) : TEchoStart::Finished;
      if (begun == TEchoStart::NotSent) {
        // Nothing was sent: the host is not probed rather than offline, and the window is told why.
        manager.ReportProbeError(reply.ErrorMessage);
      } else {
        manager.ProbeSent();
        bool stopped = false;
        if (begun == TEchoStart::Pending) {
          // Asleep until the echo's time-out or the next cycle, whichever comes first: an answer
          // meanwhile goes to the sink. With the time-out at the interval that is one wake a cycle.
          const int64_t until = std::min<int64_t>(static_cast<int64_t>(sentAt - start) + timeout, interval) -
                                static_cast<int64_t>(clock.TickCount() - start);
          if (until > 0) stopped = clock.Wait(state.Wake, until);
        }
        // Waits on only while the echo is still within its time-out (a time-out above the interval).
        const TEchoEnd end = found ? state.Provider->FinishPing(reply) : TEchoEnd::TimedOut;
        // An echo that failed because Stop cancelled it never reached the network's verdict: drop it.
        if (state.Terminated.load() && !reply.Success) break;
        if (end != TEchoEnd::Handed) {
          const TPingResult result(state.LeftAt != 0 ? state.LeftAt : clock.Now(), reply.Latency, reply.Success,
                                   reply.TTL);
          THostManagerLock lock(manager, THostManagerLock::kRecord);  // the result and the resolved address
          state.RecordLocked(result);
        }
        if (stopped) break;
      }
    }

    // The interval runs from the start of one cycle to the start of the next; a probe that took
    // longer is followed at once.
    const int64_t remaining = static_cast<int64_t>(interval) - static_cast<int64_t>(clock.TickCount() - start);
    if (remaining > 0 && clock.Wait(state.Wake, remaining)) break;
  }
}

}  // namespace echoplot
