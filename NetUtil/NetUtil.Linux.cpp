// Temporary placeholder: the factories exist so that callers link; the sockets follow.
#include "NetUtil/NetUtil.h"

namespace echoplot {
namespace {

class TPlatformPing final : public TPing {
 public:
  bool Ping(const TIPAddr&, int32_t, int32_t&, int32_t&) override { return false; }
  bool GetMACAddress(const TIPAddr&, TMACAddress& mac) override { mac = EmptyMACAddress; return false; }
};

class TPlatformHostInfo final : public THostInfo {
 public:
  bool ReverseLookup(const TIPAddr&, std::string& name, bool) override { name.clear(); return false; }
  bool Resolve(const std::string&, TAddrType, TIPAddrList& list) override { list.clear(); return false; }
};

class TPlatformTraceroute final : public TTraceroute {
 public:
  bool Probe(const TIPAddr&, uint8_t, int32_t, TTraceHopReply&) override { return false; }
};

}  // namespace

std::unique_ptr<TPing> CreatePing() { return std::make_unique<TPlatformPing>(); }
std::unique_ptr<THostInfo> CreateHostInfo() { return std::make_unique<TPlatformHostInfo>(); }
std::unique_ptr<TTraceroute> CreateTraceroute() { return std::make_unique<TPlatformTraceroute>(); }
std::string IcmpErrorText() { return {}; }

}  // namespace echoplot
