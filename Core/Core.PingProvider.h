#pragma once
// Turns an address text into an IP address and sends one echo to it, through the abstract probe
// classes of NetUtil.
#include <cstdint>
#include <memory>
#include <string>

#include "NetUtil/NetUtil.h"

namespace echoplot {

struct TPingProviderResult {
  bool Success = false;
  int32_t Latency = -1;  // milliseconds; -1 when none
  int32_t TTL = 0;       // 0 when none
  std::string ErrorMessage;
  // The echo could not be sent from this machine (ErrorMessage says why and what helps): the host
  // was not probed, which is not the same as a host that did not answer.
  bool LocalFailure = false;
};

class TPingProvider {
 public:
  TPingProvider();  // the platform's probes (CreatePing, CreateHostInfo)
  TPingProvider(std::unique_ptr<TPing> ping, std::unique_ptr<THostInfo> hostInfo);

  // A literal address, else the first IPv4 address of the name, else its first IPv6 address.
  bool ResolveHost(const std::string& text, TIPAddr& address);
  // Resolves the text and sends one echo; timeout in milliseconds.
  void Ping(const std::string& text, int32_t timeout, TPingProviderResult& result);
  void PingAddress(const TIPAddr& address, int32_t timeout, TPingProviderResult& result);

  // The same echo in two halves (TPing::BeginEcho): `sink` is handed the answer when it arrives.
  // NotSent: `result` holds the local failure. Otherwise FinishPing must follow, on the same thread.
  TEchoStart BeginPing(const TIPAddr& address, int32_t timeout, TEchoSink* sink, TPingProviderResult& result);
  // Fills `result` as Ping would, also when the sink took the answer (Handed).
  TEchoEnd FinishPing(TPingProviderResult& result);
  // What an answer amounts to: a successful echo with its round trip and TTL, or "Request timed out".
  static TPingProviderResult ResultOf(const TEchoAnswer& answer);
  // Opens the probe's sockets and their reader now (TPing::Prepare).
  void Prepare() { FPing->Prepare(); }

 private:
  std::unique_ptr<TPing> FPing;
  std::unique_ptr<THostInfo> FHostInfo;
};

}  // namespace echoplot
