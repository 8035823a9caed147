#include "Core/Core.DnsCache.h"

namespace echoplot {

TDnsResolverThread::TDnsResolverThread(TDnsCacheMap& cache, std::mutex& cacheLock, THostInfoFactory factory)
    : Cache(cache), CacheLock(cacheLock), FFactory(std::move(factory)) {}

TDnsResolverThread::~TDnsResolverThread() {
  // The queue goes before the inherited part waits, so wait here.
  Terminate();
  WaitFor();
}

void TDnsResolverThread::Enqueue(const std::string& address) {
  {
    std::lock_guard<std::mutex> lock(QueueLock);
    Queue.push_back(address);
  }
  WakeEvent.Signal();
}

void TDnsResolverThread::DoExecute() {
  const std::unique_ptr<THostInfo> hostInfo = FFactory();
  while (!Terminated()) {
    WakeEvent.Wait();
    if (Terminated()) break;
    while (!Terminated()) {
      std::string address;
      {
        std::lock_guard<std::mutex> lock(QueueLock);
        if (Queue.empty()) break;
        address = std::move(Queue.front());
        Queue.pop_front();
      }
      {
        std::lock_guard<std::mutex> lock(CacheLock);
        if (Cache.count(address)) continue;  // a duplicate request, or resolved meanwhile
      }
      std::string name;
      TIPAddr ip;
      if (hostInfo && TryStrToIPAddr(address, ip) && !hostInfo->ReverseLookup(ip, name, false)) name.clear();
      std::lock_guard<std::mutex> lock(CacheLock);
      Cache[address] = name;
    }
  }
}

TDnsCache::TDnsCache() : TDnsCache([] { return CreateHostInfo(); }) {}

TDnsCache::TDnsCache(THostInfoFactory factory, TThreadStarter start)
    : Resolver(std::make_unique<TDnsResolverThread>(Cache, CacheLock, std::move(factory))),
      FStart(start ? std::move(start) : [](TThread& thread) { thread.Start(); }) {
  EnsureResolver();
}

TDnsCache::~TDnsCache() {
  Resolver->Terminate();
  Resolver->WaitFor();  // returns at once for a thread that never started
  Resolver.reset();
}

void TDnsCache::EnsureResolver() {
  std::lock_guard<std::mutex> lock(FStartLock);
  if (FRunning) return;
  const auto now = std::chrono::steady_clock::now();
  if (FRefusedAt != std::chrono::steady_clock::time_point{} && now - FRefusedAt < kResolverRetry) return;
  try {
    FStart(*Resolver);
    FRunning = true;
  } catch (const std::exception&) {
    // The route view asks while it paints: no name for now, and a new try later.
    FRefusedAt = now;
  }
}

bool TDnsCache::ResolverRunning() {
  std::lock_guard<std::mutex> lock(FStartLock);
  return FRunning;
}

std::string TDnsCache::Lookup(const std::string& address) {
  EnsureResolver();
  std::lock_guard<std::mutex> lock(CacheLock);
  const auto it = Cache.find(address);
  return it == Cache.end() ? std::string() : it->second;
}

void TDnsCache::Request(const std::string& address) {
  {
    std::lock_guard<std::mutex> lock(CacheLock);
    if (Cache.count(address)) return;
  }
  Resolver->Enqueue(address);  // waits in the queue while there is no resolver
  EnsureResolver();
}

TDnsCache& DnsCache() {
  static TDnsCache cache;
  return cache;
}

}  // namespace echoplot
