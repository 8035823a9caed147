#pragma once
// Process-wide reverse-name cache. The route tracer requests a name for every new hop address;
// one resolver thread looks the addresses up one after another and stores the answers; the route
// view reads whatever the cache holds. Entries never expire; a failed lookup is stored as the
// empty name and not tried again. No lock is held during a lookup, so Lookup never waits for the
// network.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Common/Common.Thread.h"
#include "NetUtil/NetUtil.h"

namespace echoplot {

using TDnsCacheMap = std::unordered_map<std::string, std::string>;  // address text -> host name
using THostInfoFactory = std::function<std::unique_ptr<THostInfo>()>;
// Starts the resolver thread; throws std::system_error when the system refuses a thread (TThread::Start).
using TThreadStarter = std::function<void(TThread&)>;

class TDnsResolverThread : public TWaitableThread {
 public:
  TDnsResolverThread(TDnsCacheMap& cache, std::mutex& cacheLock, THostInfoFactory factory);
  ~TDnsResolverThread() override;
  void Enqueue(const std::string& address);

 protected:
  void DoExecute() override;

 private:
  std::deque<std::string> Queue;  // guarded by QueueLock
  std::mutex QueueLock;
  TDnsCacheMap& Cache;            // guarded by CacheLock (both the cache's)
  std::mutex& CacheLock;
  THostInfoFactory FFactory;
};

// Where the system refuses the resolver thread (at the user's thread limit), nothing raises: names
// stay empty, requests wait in the queue, and the thread is asked for again by the next Lookup or
// Request at least kResolverRetry after the last refusal.
class TDnsCache {
 public:
  TDnsCache();  // real name services (CreateHostInfo)
  explicit TDnsCache(THostInfoFactory factory, TThreadStarter start = {});
  ~TDnsCache();  // waits for a lookup in progress
  TDnsCache(const TDnsCache&) = delete;
  TDnsCache& operator=(const TDnsCache&) = delete;

  // The stored name; empty when not resolved yet or when the lookup found no name.
  std::string Lookup(const std::string& address);
  // Queues the address for the resolver unless the cache already holds it.
  void Request(const std::string& address);
  // Whether the resolver thread runs.
  bool ResolverRunning();

  static constexpr std::chrono::milliseconds kResolverRetry{1000};

 private:
  // Starts the resolver when it does not run and the last refusal is old enough; never raises.
  void EnsureResolver();

  TDnsCacheMap Cache;  // guarded by CacheLock
  std::mutex CacheLock;
  std::unique_ptr<TDnsResolverThread> Resolver;
  TThreadStarter FStart;
  std::mutex FStartLock;  // the resolver is started from the route tracer's thread and from the window's
  bool FRunning = false;  // guarded by FStartLock
  std::chrono::steady_clock::time_point FRefusedAt;  // guarded by FStartLock; zero: never refused
};

// The process-wide cache, created on the first call and freed at program end.
TDnsCache& DnsCache();

}  // namespace echoplot
