#include "Core/Core.PingProvider.h"

namespace echoplot {

TPingProvider::TPingProvider() : TPingProvider(CreatePing(), CreateHostInfo()) {}

TPingProvider::TPingProvider(std::unique_ptr<TPing> ping, std::unique_ptr<THostInfo> hostInfo)
    : FPing(std::move(ping)), FHostInfo(std::move(hostInfo)) {}

bool TPingProvider::ResolveHost(const std::string& text, TIPAddr& address) {
  if (TryStrToIPAddr(text, address)) return true;
  TIPAddrList list;
  if (FHostInfo->Resolve(text, atIPv4, list) && !list.empty()) {
    address = list.front();
    return true;
  }
  list.clear();
  if (FHostInfo->Resolve(text, atIPv6, list) && !list.empty()) {
    address = list.front();
    return true;
  }
  return false;
}

void TPingProvider::Ping(const std::string& text, int32_t timeout, TPingProviderResult& result) {
  result = TPingProviderResult{};
  TIPAddr address;
  if (ResolveHost(text, address))
    PingAddress(address, timeout, result);
  else
    result.ErrorMessage = "Could not resolve hostname";
}

void TPingProvider::PingAddress(const TIPAddr& address, int32_t timeout, TPingProviderResult& result) {
  result = TPingProviderResult{};
  int32_t roundTripTime = 0;
  int32_t ttl = 0;
  if (FPing->Ping(address, timeout, roundTripTime, ttl)) {
    result.Success = true;
    result.Latency = roundTripTime;
    result.TTL = ttl;
  } else if (std::string local = FPing->LastLocalError(); !local.empty()) {
    result.LocalFailure = true;
    result.ErrorMessage = std::move(local);
  } else {
    result.ErrorMessage = "Request timed out";
  }
}

TEchoStart TPingProvider::BeginPing(const std::string& text, int32_t timeout, TEchoSink* sink,
                                    TPingProviderResult& result) {
  result = TPingProviderResult{};
  TIPAddr address;
  FUnresolved = !ResolveHost(text, address);
  if (FUnresolved) return TEchoStart::Finished;
  const TEchoStart start = FPing->BeginEcho(address, timeout, sink);
  if (start == TEchoStart::NotSent) {
    result.LocalFailure = true;
    result.ErrorMessage = FPing->LastLocalError();
  }
  return start;
}

TEchoEnd TPingProvider::FinishPing(TPingProviderResult& result) {
  result = TPingProviderResult{};
  if (FUnresolved) {
    result.ErrorMessage = "Could not resolve hostname";
    return TEchoEnd::TimedOut;
  }
  TEchoAnswer answer;
  const TEchoEnd end = FPing->FinishEcho(answer);
  if ((end == TEchoEnd::Answered || end == TEchoEnd::Handed) && answer.Success) {
    result.Success = true;
    result.Latency = answer.RoundTripTime;
    result.TTL = answer.TTL;
  } else {
    result.ErrorMessage = "Request timed out";
  }
  return end;
}

}  // namespace echoplot
