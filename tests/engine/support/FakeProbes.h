#pragma once
// Fakes behind the abstract probe classes and a plain-queue user-interface dispatcher.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Common/Common.Thread.h"
#include "NetUtil/NetUtil.h"

namespace echoplot::fakes {

// A user-interface thread in miniature: posted calls wait in a queue until the test runs them.
class TQueueDispatcher : public TUIDispatcher {
 public:
  void Post(std::function<void()> call) override {
    std::lock_guard<std::mutex> lock(FLock);
    FQueue.push_back(std::move(call));
  }
  // Runs every queued call on the calling thread; returns how many ran.
  size_t RunPending() {
    std::deque<std::function<void()>> calls;
    {
      std::lock_guard<std::mutex> lock(FLock);
      calls.swap(FQueue);
    }
    for (auto& c : calls) c();
    return calls.size();
  }
  size_t Pending() {
    std::lock_guard<std::mutex> lock(FLock);
    return FQueue.size();
  }

 private:
  std::mutex FLock;
  std::deque<std::function<void()>> FQueue;  // guarded by FLock
};

// A scripted route: Script(ttl, call number) gives the reply, or false for no reply. Every probe
// is logged; probes of a stopped thread return at once, as real ones do.
class TScriptedTraceroute : public TTraceroute {
 public:
  using TScript = std::function<bool(int ttl, int call, TTraceHopReply& reply)>;
  struct TLog {
    std::mutex Lock;
    std::vector<int> Ttls;  // guarded by Lock
    std::string LocalError;  // guarded by Lock; while set nothing is sent and probes give this reason
  };
  TScriptedTraceroute(TScript script, TLog& log) : FScript(std::move(script)), FLog(log) {}
  bool Probe(const TIPAddr& address, uint8_t ttl, int32_t timeout, TTraceHopReply& reply) override {
    reply = TTraceHopReply{};
    reply.TTL = ttl;
    reply.Address.AddrType = address.AddrType;
    int call;
    {
      std::lock_guard<std::mutex> lock(FLog.Lock);
      FLog.Ttls.push_back(ttl);
      call = static_cast<int>(FLog.Ttls.size());
      FLocalError = FLog.LocalError;
    }
    if (!FLocalError.empty()) return false;
    const bool ok = FScript(ttl, call, reply);
    if (!ok) reply.ReplyKind = rkNoReply;
    return ok;
  }
  std::string LastLocalError() const override { return FLocalError; }

 private:
  TScript FScript;
  TLog& FLog;
  std::string FLocalError;  // of the last Probe
};

}  // namespace echoplot::fakes
