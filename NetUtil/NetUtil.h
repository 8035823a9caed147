#pragma once
// One address type for IPv4 and IPv6, its text parsing and formatting, a socket-address class and
// the abstract probe classes (ICMP echo, name services, TTL-limited echo). The ping threads, the
// route tracer and the reverse-name cache use only these abstract classes; NetUtil.Linux provides
// the implementation the factories return.
//
// Cancelling: a blocking Ping or Probe polls the calling thread's cancel event
// (Common/Common.Thread.h, ThreadCancelEvent) and returns at once as a failed echo when it is set.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace echoplot {

enum TAddrType : uint8_t { atIPv4 = 0, atIPv6 = 1 };

// Address in network byte order; IPv4 uses the first 4 bytes and leaves the rest 0. For IPv6 the
// 16 bytes are the eight 16-bit groups, each in network byte order.
struct TIPAddr {
  TAddrType AddrType = atIPv4;
  std::array<uint8_t, 16> Addr{};
  // IPv6 only: the interface a zone-scoped address ("fe80::1%eth0") is reached through; 0 for none.
  uint32_t ScopeId = 0;

  // The same address, whatever its zone: replies and quoted requests carry no zone, and an echo
  // sent through an interface is answered by the address alone.
  friend bool operator==(const TIPAddr& a, const TIPAddr& b) { return a.AddrType == b.AddrType && a.Addr == b.Addr; }
};

using TIPAddrList = std::vector<TIPAddr>;

using TMACAddress = std::array<uint8_t, 6>;
extern const TMACAddress EmptyMACAddress;      // all zero
extern const TMACAddress BroadcastMACAddress;  // all 255

// Kinds of reply to one TTL-limited probe.
enum : uint8_t {
  rkEchoReply = 0,    // the target answered
  rkTTLExpired = 1,   // a router on the way answered
  rkNoReply = 2,      // nothing within the time-out
  rkUnreachable = 3,  // destination unreachable (network, host, protocol or port)
  rkOther = 4,        // any other outcome
};

// Outcome of one TTL-limited probe.
struct TTraceHopReply {
  int32_t TTL = 0;          // the TTL the probe was sent with
  TIPAddr Address;          // who answered; unspecified address of the probe's family when nobody
  int32_t RoundTripTime = 0;  // milliseconds; 0 without a reply
  uint8_t ReplyKind = rkOther;
};

// A socket address for the system's socket calls, built from an address and a port.
class TSockInfo {
 public:
  TSockInfo(const TIPAddr& address, uint16_t port);
  ~TSockInfo();
  TSockInfo(const TSockInfo&) = delete;
  TSockInfo& operator=(const TSockInfo&) = delete;

  void* Data = nullptr;  // owned: a sockaddr_in or sockaddr_in6
  int32_t Length = 0;    // bytes: sizeof(sockaddr_in) or sizeof(sockaddr_in6)
};

// What came back for an echo that was answered in time.
struct TEchoAnswer {
  bool Success = false;       // an echo reply (not an error message such as Unreachable)
  int32_t RoundTripTime = 0;  // milliseconds
  int32_t TTL = 0;            // of the reply; 0 for IPv6
};

// Takes the answer to an echo begun with TPing::BeginEcho as soon as it arrives, on the thread that
// reads replies. It must not block and must not raise: it returns false when it cannot take the
// answer at once, which then waits for FinishEcho.
class TEchoSink {
 public:
  virtual bool EchoAnswered(const TEchoAnswer& answer) noexcept = 0;

 protected:
  ~TEchoSink() = default;
};

enum class TEchoStart {
  NotSent,   // nothing was sent from this machine (LastLocalError says why)
  Pending,   // sent; the answer is on its way
  Finished,  // done already (an implementation that waits in BeginEcho): FinishEcho returns at once
};

enum class TEchoEnd {
  Handed,     // the sink took the answer
  Answered,   // the answer is returned here
  TimedOut,   // nothing within the time-out
  Cancelled,  // the calling thread's cancel event was set first
};

// One ICMP echo.
class TPing {
 public:
  virtual ~TPing() = default;
  // An echo in two halves, so that the caller need not wake up when the answer comes: BeginEcho
  // sends and returns at once, and `sink` (when not null) is handed the answer on arrival.
  // FinishEcho ends the echo begun last: it waits, while the echo is still within its time-out and
  // the calling thread's cancel event is not set, for an answer not yet handed over. Every begun
  // echo (Pending or Finished) is finished exactly once, by the thread that began it; the sink must
  // stay valid until then. This base form waits in Ping within BeginEcho and never calls the sink.
  virtual TEchoStart BeginEcho(const TIPAddr& address, int32_t timeout, TEchoSink* sink);
  virtual TEchoEnd FinishEcho(TEchoAnswer& answer);

  // True only when a successful echo reply came back. Whenever any reply came back (also an
  // error such as Unreachable) roundTripTime (milliseconds) and ttl (of the reply; 0 for IPv6)
  // are set; without a reply they are left as they were.
  virtual bool Ping(const TIPAddr& address, int32_t timeout, int32_t& roundTripTime, int32_t& ttl) = 0;
  virtual bool GetMACAddress(const TIPAddr& address, TMACAddress& mac) = 0;
  // Why the last Ping could not even be sent from this machine (no permitted ICMP socket, no
  // descriptor left), with its remedy; empty when it was sent (whatever came back).
  virtual std::string LastLocalError() const { return {}; }
  // Opens what echoes need (the sockets and the thread that reads them) ahead of the first echo, so
  // that threads started afterwards cannot leave it no room. A failure is left for the echoes to report.
  virtual void Prepare() {}

 private:
  bool FAnswered = false;  // of the base form's last echo
  TEchoAnswer FAnswer;
};

// Forward and reverse name resolution.
class THostInfo {
 public:
  virtual ~THostInfo() = default;
  // The registered name of the address; with shortForm, without its domain. False: empty name.
  virtual bool ReverseLookup(const TIPAddr& address, std::string& name, bool shortForm) = 0;
  // Empties the list and fills it with every address of the family, in the system's order.
  virtual bool Resolve(const std::string& name, TAddrType family, TIPAddrList& list) = 0;
};

// One echo with a given TTL (hop limit).
class TTraceroute {
 public:
  virtual ~TTraceroute() = default;
  // True when any reply came back, whatever its kind; timeout in milliseconds.
  virtual bool Probe(const TIPAddr& address, uint8_t ttl, int32_t timeout, TTraceHopReply& reply) = 0;
  // Why the last Probe could not even be sent from this machine (no permitted ICMP socket, no
  // descriptor left), with its remedy; empty when it was sent (whatever came back).
  virtual std::string LastLocalError() const { return {}; }
};

// Factories: a new object of the platform class that the caller owns.
std::unique_ptr<TPing> CreatePing();
std::unique_ptr<THostInfo> CreateHostInfo();
std::unique_ptr<TTraceroute> CreateTraceroute();

// The local errors of the probes, with "%s" for the system's reason. They are English here (the
// engine runs on threads of its own); the user interface translates a message by its pattern.
inline constexpr const char* kIcmpNotPermittedText =
    "ICMP echo is not permitted (%s): allow ping sockets for this user's group with the sysctl "
    "net.ipv4.ping_group_range, or grant the program the CAP_NET_RAW capability";
inline constexpr const char* kIcmpSocketErrorText = "Cannot open an ICMP socket: %s";
// The system's reason for an error number as the C library words it in English, whatever the
// locale of the process ("Permission denied" for EACCES), so that the user interface can say it in
// the user's language; the C library's own text for numbers the probes do not meet.
std::string SystemErrorText(int error);

// Empty while ICMP echoes can be sent; otherwise the one error that explains why no host can be
// probed (neither ping sockets nor raw sockets are permitted) with its remedy. Callers show it
// instead of reporting every host offline.
std::string IcmpErrorText();

// Parsing and formatting. Parsing never throws: a malformed text gives false.
bool TryStrToIPv4(const std::string& text, std::array<uint8_t, 4>& address);
bool TryStrToIPv6(const std::string& text, std::array<uint8_t, 16>& address);
// IPv4, then IPv6; an IPv6 address may carry a zone ("fe80::1%eth0" or "fe80::1%2"), which must name
// an interface of this machine (by name) or be an interface index.
bool TryStrToIPAddr(const std::string& text, TIPAddr& address);
std::string IPv4ToStr(const TIPAddr& address);
// With "%" and the interface's name (its index when it has none now) after a zone-scoped address.
std::string IPv6ToStr(const TIPAddr& address);
std::string IPAddrToStr(const TIPAddr& address);  // empty for an unknown type
bool IsUnspecifiedAddr(const TIPAddr& address);
TIPAddr MakeIPv4Addr(const std::array<uint8_t, 4>& bytes);
TIPAddr MakeIPv6Addr(const std::array<uint8_t, 16>& bytes);
uint16_t HostToNetShort(uint16_t value);

// Internationalised host names (IDNA2008 with the Unicode TR46 mapping, by libidn2).
// The ASCII form a name is looked up by: "Bücher.example" gives "xn--bcher-kva.example"; an ASCII
// name without "xn--" labels comes back as it is. Empty when the text is no valid name in IDNA.
std::string HostNameToAscii(const std::string& name);
// The form a person reads: "xn--bcher-kva.example" gives "bücher.example". A text that holds no valid
// "xn--" label, or whose labels do not decode to a valid name, comes back as it is.
std::string HostNameToUnicode(const std::string& name);

// TCP connection states and their names (kept for completeness; nothing uses them).
enum TNetStatTcpState : uint8_t {
  tsClosed, tsListening, tsSynSent, tsSynReceived, tsEstablished, tsFinWait, tsFinWait2,
  tsCloseWait, tsClosing, tsLastAck, tsTimeWait
};
extern const char* const TcpStateNames[11];

}  // namespace echoplot
