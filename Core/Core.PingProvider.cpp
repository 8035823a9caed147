#include "Core/Core.PingProvider.h"

#include "Core/Core.HostAddress.h"

namespace echoplot {

TPingProvider::TPingProvider() : TPingProvider(CreatePing(), CreateHostInfo()) {}

TPingProvider::TPingProvider(std::unique_ptr<TPing> ping, std::unique_ptr<THostInfo> hostInfo)
    : FPing(std::move(ping)), FHostInfo(std::move(hostInfo)) {}

bool TPingProvider::ResolveHost(const std::string& text, TIPAddr& address) {
  if (TryStrToIPAddr(text, address)) return true;
  // The shorter and other-base IPv4 forms are read here, as the resolver would read them, so that
  // one reading holds everywhere; a form with a leading zero has none and is not handed on, where
  // the resolver would read the zero as octal.
  if (IsIPv4NumberForm(text)) {
    std::array<uint8_t, 4> bytes;
    if (!TryIPv4NumberForm(text, bytes)) return false;
    address = MakeIPv4Addr(bytes);
    return true;
  }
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
  if (BeginPing(address, timeout, nullptr, result) != TEchoStart::NotSent) FinishPing(result);
}

TEchoStart TPingProvider::BeginPing(const TIPAddr& address, int32_t timeout, TEchoSink* sink,
                                    TPingProviderResult& result) {
  result = TPingProviderResult{};
  const TEchoStart start = FPing->BeginEcho(address, timeout, sink);
  if (start == TEchoStart::NotSent) {
    result.LocalFailure = true;
    result.ErrorMessage = FPing->LastLocalError();
  }
  return start;
}

TPingProviderResult TPingProvider::ResultOf(const TEchoAnswer& answer) {
  TPingProviderResult result;
  if (answer.Success) {
    result.Success = true;
    result.Latency = answer.RoundTripTime;
    result.TTL = answer.TTL;
  } else {
    result.ErrorMessage = "Request timed out";
  }
  return result;
}

TEchoEnd TPingProvider::FinishPing(TPingProviderResult& result) {
  TEchoAnswer answer;  // stays a failure without an answer
  const TEchoEnd end = FPing->FinishEcho(answer);
  result = ResultOf(answer);
  return end;
}

}  // namespace echoplot
