#include "NetUtil/NetUtil.Linux.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Common/Common.Thread.h"

namespace echoplot {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kIcmpEchoReply = 0, kIcmpUnreachable = 3, kIcmpEchoRequest = 8, kIcmpTimeExceeded = 11,
                  kIcmpParamProblem = 12;
constexpr uint8_t kIcmp6Unreachable = 1, kIcmp6TooBig = 2, kIcmp6TimeExceeded = 3, kIcmp6ParamProblem = 4,
                  kIcmp6EchoRequest = 128, kIcmp6EchoReply = 129;
constexpr size_t kEchoSize = 8 + kEchoPayloadSize;
// Ping sockets of a family: one per processor, at most this many.
constexpr size_t kMostPingSockets = 8;

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The ones' complement sum of the 16-bit words of `data`, added to `sum` (not yet folded).
uint32_t AddWords(uint32_t sum, const uint8_t* data, size_t length) {
  for (size_t i = 0; i + 1 < length; i += 2) sum += Read16(data + i);
  if (length & 1) sum += static_cast<uint32_t>(data[length - 1]) << 8;
  return sum;
}

uint16_t Fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

uint16_t InternetChecksum(const uint8_t* data, size_t length) {
  return static_cast<uint16_t>(~Fold(AddWords(0, data, length)));
}

}  // namespace

bool IsOurQuotedRequest(TAddrType family, const uint8_t* icmp, size_t length, const uint8_t* source,
                        const uint8_t* destination) {
  if (!icmp || length < 8) return false;
  if (icmp[0] != (family == atIPv6 ? kIcmp6EchoRequest : kIcmpEchoRequest) || icmp[1] != 0) return false;
  // Whatever the sender quoted of the payload must be ours...
  const size_t quoted = std::min(length - 8, kEchoPayloadSize);
  if (std::memcmp(icmp + 8, kEchoPayload, quoted) != 0) return false;
  // ...and the quoted checksum the one our request carried: with our payload behind the quoted
  // header, the message must add up. Routers often quote only the first 8 bytes, so the checksum
  // is what tells our request from another one with our identifier and sequence number.
  uint32_t sum = 0;
  if (family == atIPv6) {
    if (!source || !destination) return false;
    sum = AddWords(sum, source, 16);
    sum = AddWords(sum, destination, 16);
    sum += static_cast<uint32_t>(kEchoSize);  // upper-layer length
    sum += IPPROTO_ICMPV6;                    // next header
  }
  sum = AddWords(sum, icmp, 8);
  sum = AddWords(sum, reinterpret_cast<const uint8_t*>(kEchoPayload), kEchoPayloadSize);
  return Fold(sum) == 0xFFFF;
}

namespace {

// The quoted echo request inside an error message; `p` points at the quoted IP header.
bool ParseQuotedRequest(TAddrType family, const uint8_t* p, size_t length, TIcmpMessage& out) {
  if (family == atIPv4) {
    if (length < 20 || (p[0] >> 4) != 4) return false;
    const size_t ihl = static_cast<size_t>(p[0] & 0x0F) * 4;
    if (ihl < 20 || p[9] != IPPROTO_ICMP || length < ihl + 8) return false;
    const uint8_t* icmp = p + ihl;
    if (!IsOurQuotedRequest(family, icmp, std::min<size_t>(length - ihl, kEchoSize), nullptr, nullptr)) return false;
    out.QuotedDestination = MakeIPv4Addr({p[16], p[17], p[18], p[19]});
    out.Identifier = Read16(icmp + 4);
    out.Sequence = Read16(icmp + 6);
  } else {
    // Only a plain IPv6 header directly followed by ICMPv6: our requests carry no extension headers.
    if (length < 48 || (p[0] >> 4) != 6 || p[6] != IPPROTO_ICMPV6) return false;
    const uint8_t* icmp = p + 40;
    if (!IsOurQuotedRequest(family, icmp, std::min<size_t>(length - 40, kEchoSize), p + 8, p + 24)) return false;
    std::array<uint8_t, 16> dst;
    std::memcpy(dst.data(), p + 24, 16);
    out.QuotedDestination = MakeIPv6Addr(dst);
    out.Identifier = Read16(icmp + 4);
    out.Sequence = Read16(icmp + 6);
  }
  out.HasQuotedDestination = true;
  out.IsError = true;
  return true;
}

}  // namespace

bool ParseIcmpPacket(TAddrType family, bool withIPHeader, const uint8_t* data, size_t length, TIcmpMessage& out) {
  out = TIcmpMessage{};
  if (!data) return false;
  if (family == atIPv4 && withIPHeader) {
    if (length < 20 || (data[0] >> 4) != 4) return false;
    const size_t ihl = static_cast<size_t>(data[0] & 0x0F) * 4;
    const size_t total = Read16(data + 2);
    if (ihl < 20 || data[9] != IPPROTO_ICMP || total < ihl || total > length) return false;
    out.TTL = data[8];
    out.HasSource = true;
    out.Source = MakeIPv4Addr({data[12], data[13], data[14], data[15]});
    data += ihl;
    length = total - ihl;
  } else if (family != atIPv4 && family != atIPv6) {
    return false;
  }
  if (length < 8) return false;
  // The kernel checks ICMPv6 checksums (and ICMPv4 ones before a ping socket sees them); a raw
  // IPv4 socket gets the packet unchecked.
  if (family == atIPv4 && withIPHeader && InternetChecksum(data, length) != 0) return false;
  out.Type = data[0];
  out.Code = data[1];
  const bool echoReply = family == atIPv4 ? out.Type == kIcmpEchoReply : out.Type == kIcmp6EchoReply;
  if (echoReply) {
    if (out.Code != 0 || length != kEchoSize || std::memcmp(data + 8, kEchoPayload, kEchoPayloadSize) != 0)
      return false;
    out.Identifier = Read16(data + 4);
    out.Sequence = Read16(data + 6);
    return true;
  }
  const bool error = family == atIPv4
                         ? (out.Type == kIcmpUnreachable || out.Type == kIcmpTimeExceeded || out.Type == kIcmpParamProblem)
                         : (out.Type == kIcmp6Unreachable || out.Type == kIcmp6TooBig ||
                            out.Type == kIcmp6TimeExceeded || out.Type == kIcmp6ParamProblem);
  if (!error) return false;
  return ParseQuotedRequest(family, data + 8, length - 8, out);
}

namespace {

// Errors that no ICMP error message gives a ping socket (see ping_err and the ICMP error tables of the
// kernel): a send that fails with one failed for its own reason, whatever else is pending. Unknown
// errors count as possibly another echo's.
bool CannotBeAnIcmpError(TAddrType family, int error) {
  switch (error) {
    case ENOBUFS:  // a queue that drops, a full neighbour table, no memory for the packet
    case EPERM:    // a filter's refusal
    case EINVAL:
    case ENOMEM:
    case ENETDOWN:
    case ENODEV:
    case ENXIO:
    case EADDRNOTAVAIL:
      return true;
    case EACCES:  // a security module, a broadcast address; over IPv6 also "administratively prohibited"
      return family == atIPv4;
    default:
      return false;
  }
}

}  // namespace

bool SendEcho(TAddrType family, const std::function<TSendTry()>& trySend, const std::function<bool()>& routeExists,
              std::chrono::steady_clock::time_point deadline, const std::function<bool()>& cancelled) {
  // The kernel may deliver a whole backlog of other echoes' errors while it handles a send itself (on a busy
  // machine the network's work waits for the next system call of any thread), each of them failing one try.
  constexpr int kQuickTries = 8;
  // Failures of the send's own: the tries at most (one more after a pause, for a queue that was full for a
  // moment).
  constexpr int kOwnTries = 2;
  // The pause between tries that are not quick ones, and the first while a full send buffer empties...
  constexpr auto kFirstPause = std::chrono::milliseconds(1);
  // ...and the longest then.
  constexpr auto kLongestPause = std::chrono::milliseconds(16);
  bool routeSeen = false;
  const auto noRoute = [&] {
    if (routeSeen) return false;
    routeSeen = true;
    return !routeExists();
  };
  int othersTries = 0, ownTries = 0, fullBuffer = 0;
  for (;;) {
    const TSendTry t = trySend();
    if (t.Error == 0) return true;
    if (t.Error == EINTR) continue;
    std::chrono::milliseconds pause{0};
    if (t.Error == EAGAIN) {
      pause = std::min<std::chrono::milliseconds>(kFirstPause * (1 << std::min(fullBuffer++, 4)), kLongestPause);
    } else if (t.OthersErrorsAround && !CannotBeAnIcmpError(family, t.Error)) {
      if (++othersTries >= kQuickTries) {
        if (noRoute()) return false;
        pause = kFirstPause;
      }
    } else {
      if (!CannotBeAnIcmpError(family, t.Error) && noRoute()) return false;
      if (++ownTries >= kOwnTries) return false;
      pause = kFirstPause;
    }
    if (Clock::now() >= deadline || cancelled()) return false;
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
}

uint8_t IcmpReplyKind(TAddrType family, uint8_t type, uint8_t code) {
  if (family == atIPv4) {
    switch (type) {
      case kIcmpEchoReply: return rkEchoReply;
      case kIcmpTimeExceeded: return code <= 1 ? rkTTLExpired : rkOther;
      case kIcmpUnreachable: return code <= 3 ? rkUnreachable : rkOther;  // network, host, protocol, port
      default: return rkOther;
    }
  }
  switch (type) {
    case kIcmp6EchoReply: return rkEchoReply;
    case kIcmp6TimeExceeded: return code <= 1 ? rkTTLExpired : rkOther;
    case kIcmp6Unreachable:  // no route, prohibited, address, port
      return code == 0 || code == 1 || code == 3 || code == 4 ? rkUnreachable : rkOther;
    default: return rkOther;
  }
}

namespace {

// What one echo brought back.
struct TExchangeResult {
  uint8_t Kind = rkNoReply;
  TIPAddr From;
  int32_t RoundTripTime = 0;  // milliseconds
  int32_t TTL = 0;            // of an IPv4 reply; IPv6 does not give it
};

TEchoAnswer AnswerOf(const TExchangeResult& r) {
  TEchoAnswer answer;
  answer.Success = r.Kind == rkEchoReply;
  answer.RoundTripTime = r.RoundTripTime;
  answer.TTL = r.TTL;
  return answer;
}

void ToSockAddr(const TIPAddr& a, sockaddr_storage& ss, socklen_t& len) {
  std::memset(&ss, 0, sizeof ss);
  if (a.AddrType == atIPv6) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
    s6->sin6_family = AF_INET6;
    std::memcpy(&s6->sin6_addr, a.Addr.data(), 16);
    s6->sin6_scope_id = a.ScopeId;  // the interface a zone-scoped address is reached through
    len = sizeof(sockaddr_in6);
  } else {
    auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
    s4->sin_family = AF_INET;
    std::memcpy(&s4->sin_addr, a.Addr.data(), 4);
    len = sizeof(sockaddr_in);
  }
}

// Whether the system has a route to `destination`: a datagram socket's connect looks the route up
// and sends nothing. When no socket can be had to ask, the answer is yes (the caller then waits).
bool RouteExists(const TIPAddr& destination) {
  sockaddr_storage to;
  socklen_t length;
  ToSockAddr(destination, to, length);
  const int fd = socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  const bool routed = connect(fd, reinterpret_cast<const sockaddr*>(&to), length) == 0;
  close(fd);
  return routed;
}

bool FromSockAddr(const sockaddr* sa, socklen_t len, TIPAddr& a) {
  if (!sa) return false;
  if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* s4 = reinterpret_cast<const sockaddr_in*>(sa);
    std::array<uint8_t, 4> b;
    std::memcpy(b.data(), &s4->sin_addr, 4);
    a = MakeIPv4Addr(b);
    return true;
  }
  if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(sa);
    std::array<uint8_t, 16> b;
    std::memcpy(b.data(), &s6->sin6_addr, 16);
    a = MakeIPv6Addr(b);
    a.ScopeId = s6->sin6_scope_id;
    return true;
  }
  return false;
}

// The moment a packet arrived, on the monotonic clock: the kernel stamps it with the wall clock,
// so only the short time since then is read from the wall clock.
Clock::time_point ArrivalTime(msghdr& msg) {
  const Clock::time_point now = Clock::now();
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS && c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
      timespec stamp, wall;
      std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
      clock_gettime(CLOCK_REALTIME, &wall);
      const int64_t ago = (static_cast<int64_t>(wall.tv_sec) - stamp.tv_sec) * 1000000000LL + (wall.tv_nsec - stamp.tv_nsec);
      // A wall clock step in between would give nonsense: then the time of reading holds.
      if (ago > 0 && ago < 10000000000LL) return now - std::chrono::nanoseconds(ago);
      return now;
    }
  return now;
}

TIPAddr Unspecified(TAddrType family) {
  TIPAddr a;
  a.AddrType = family;
  return a;
}

// The shared ICMP socket of one family and kind, with one receiver thread. A ping socket comes as
// one per processor (at most 8): a probe sends on its processor's, and the kernel hands each socket
// the replies to its own echoes. One raw socket is enough, as every raw socket sees every reply.
//
// A probe claims the slot of a free sequence number (lock-free) and sends (Begin). The receiver is
// the only reader of the sockets: it reads what arrived in batches, checks each message and hands a
// reply to the slot of its sequence number: to the probe's sink when it has one, which takes the
// answer there and then, so that the probe's thread need not wake for it. Finish ends the probe:
// it takes an answer the sink did not take, or waits for one on the slot's state word together
// with its thread's cancel event, and the receiver wakes that one waiter alone.
// No lock is taken on the way of a probe, so thousands of probes a second neither queue behind one
// another nor wake each other.
//
// Slot states: Free -> Filling (the probe writes its fields) -> Pending (sent) -> Delivering (the
// receiver claimed it: checks the sender, writes the result, calls the sink) -> Done -> Free (the
// probe finished). A probe that gives up takes its slot from Pending back to Free; when the
// receiver has claimed it first, the probe waits for Done, so nothing is written or called for a
// probe that has finished. The slots live as long as the socket.
class TIcmpSocket {
 public:
  static std::unique_ptr<TIcmpSocket> Open(TAddrType family, TIcmpSocketKind kind, int& error);
  ~TIcmpSocket();

  struct TTicket {
    uint16_t Sequence = 0;
    bool Sent = false;
    Clock::time_point Deadline;
  };
  // Claims a slot and sends one echo (with the given TTL, or the system's default when 0). False
  // when no sequence number is free; a send error gives a ticket that is not Sent. `sink` (may be
  // null) is handed the answer by the receiver when it comes.
  bool Begin(const TIPAddr& destination, int ttl, int32_t timeout, TEchoSink* sink, TTicket& ticket);
  // Ends a begun echo (see the class comment); `result` is filled for Handed and Answered.
  TEchoEnd Finish(const TTicket& ticket, TExchangeResult& result);
  // Both halves without a sink. True when any reply came; false on time-out, cancel or a send error.
  bool Exchange(const TIPAddr& destination, int ttl, int32_t timeout, TExchangeResult& result);

  TIcmpSocketKind Kind() const { return FKind; }

 private:
  enum : uint32_t { kFree, kFilling, kPending, kDelivering, kDone };
  struct TSlot {
    std::atomic<uint32_t> State{kFree};
    // Written by the probe while Filling; read by the receiver once it has claimed the slot.
    TIPAddr Destination;
    // When the echo went out: set again at each try of a send that is tried again (a reply can come only to
    // the try that goes out), so a round trip never counts the wait to send.
    std::atomic<int64_t> SentAt{0};
    // When the probe gives up: a reply that arrives later is late, whenever the probe looks.
    std::atomic<int64_t> DeadlineAt{0};
    TEchoSink* Sink;
    uint8_t Via;             // the index of the socket the echo went out on
    TExchangeResult Result;  // written by the receiver while Delivering
    bool Handed;             // written by the receiver while Delivering: the sink took the answer
    std::atomic<uint32_t> Waiting{0};  // the probe sleeps on State: the receiver wakes it
  };

  TIcmpSocket(TAddrType family, TIcmpSocketKind kind, std::vector<int> fds, int stopFd);
  size_t SocketToSendOn() const;
  // Sends the echo, trying again until `deadline` while it fails for other echoes' errors.
  bool Send(size_t via, uint16_t sequence, const TIPAddr& destination, int ttl, Clock::time_point deadline);
  void Receive();  // the receiver thread
  void DrainData(size_t via);
  void DrainErrorQueue(size_t via);
  void Deliver(size_t via, uint16_t sequence, const TIPAddr& address, const TExchangeResult& r,
               Clock::time_point received);

  const TAddrType FFamily;
  const TIcmpSocketKind FKind;
  const std::vector<int> FFds;  // the raw socket, or the ping sockets (see the class comment)
  const int FStopFd;     // eventfd that ends the receiver
  const bool FRawIPv4;   // raw IPv4 sockets deliver the IP header
  uint16_t FIdentifier;  // raw sockets: ours; ping sockets: the kernel's, not checked here
  // One per sequence number. Zero-filled pages from calloc: an all-zero slot is a free one, and
  // only the pages of slots in use become resident.
  struct TFree {
    void operator()(TSlot* p) const { std::free(p); }
  };
  std::unique_ptr<TSlot, TFree> FSlots;
  std::atomic<uint32_t> FNextSequence{0};
  // Per socket: incremented by the receiver before and after each read of the error queue (odd while a
  // read is under way), so that a send can tell whether an error message was read around its try.
  std::array<std::atomic<uint32_t>, kMostPingSockets> FErrorReads{};
  std::thread FReceiver;
};

namespace {

int OpenIcmpDescriptor(TAddrType family, TIcmpSocketKind kind) {
  const int domain = family == atIPv6 ? AF_INET6 : AF_INET;
  const int protocol = family == atIPv6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
  const int type = (kind == TIcmpSocketKind::Raw ? SOCK_RAW : SOCK_DGRAM) | SOCK_CLOEXEC | SOCK_NONBLOCK;
  const int fd = socket(domain, type, protocol);
  if (fd < 0) return -1;
  const int on = 1;
  if (family == atIPv4) {
    if (kind == TIcmpSocketKind::Datagram) {
      setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);
      setsockopt(fd, SOL_IP, IP_RECVTTL, &on, sizeof on);
    } else {
      icmp_filter filter{};
      filter.data = ~((1U << kIcmpEchoReply) | (1U << kIcmpUnreachable) | (1U << kIcmpTimeExceeded) |
                      (1U << kIcmpParamProblem));
      setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    }
  } else {
    if (kind == TIcmpSocketKind::Datagram) {
      setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &on, sizeof on);
      setsockopt(fd, SOL_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);  // our address, for quoted checksums
    } else {
      icmp6_filter filter;
      ICMP6_FILTER_SETBLOCKALL(&filter);
      ICMP6_FILTER_SETPASS(kIcmp6EchoReply, &filter);
      ICMP6_FILTER_SETPASS(kIcmp6Unreachable, &filter);
      ICMP6_FILTER_SETPASS(kIcmp6TooBig, &filter);
      ICMP6_FILTER_SETPASS(kIcmp6TimeExceeded, &filter);
      ICMP6_FILTER_SETPASS(kIcmp6ParamProblem, &filter);
      setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    }
  }
  // Arrival times from the kernel, so that a reader woken late does not lengthen round trips.
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  // Thousands of hosts answer within the same millisecond; give the queue room for them.
  const int buffer = 4 << 20;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  return fd;
}

// Ping sockets of a family beyond the first: one per processor, at most 8 in all.
size_t ExtraPingSockets() {
  return std::min<size_t>(std::max(1U, std::thread::hardware_concurrency()), kMostPingSockets) - 1;
}

}  // namespace

std::unique_ptr<TIcmpSocket> TIcmpSocket::Open(TAddrType family, TIcmpSocketKind kind, int& error) {
  // Every raw socket is handed a copy of every ICMP message: one is enough.
  const size_t wanted = kind == TIcmpSocketKind::Datagram ? 1 + ExtraPingSockets() : 1;
  std::vector<int> fds;
  const auto closeAll = [&fds] {
    for (int fd : fds) close(fd);
  };
  try {
    fds.reserve(wanted);
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
    return nullptr;
  }
  const int fd = OpenIcmpDescriptor(family, kind);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  fds.push_back(fd);
  // Only the first socket must open: a further ping socket that cannot (no descriptor left) only
  // means fewer of them.
  while (fds.size() < wanted) {
    const int more = OpenIcmpDescriptor(family, kind);
    if (more < 0) break;
    fds.push_back(more);
  }
  const int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd < 0) {
    error = errno;
    closeAll();
    return nullptr;
  }
  std::unique_ptr<TIcmpSocket> socket;
  try {
    socket.reset(new TIcmpSocket(family, kind, fds, stopFd));
  } catch (const std::bad_alloc&) {
    close(stopFd);
    closeAll();
    error = ENOMEM;
    return nullptr;
  }
  try {
    socket->FReceiver = std::thread([s = socket.get()] {
      pthread_setname_np(pthread_self(), "echoplot-icmp");  // as tools such as top show it
      s->Receive();
    });
  } catch (const std::system_error& e) {
    error = e.code().value();
    return nullptr;  // the destructor closes the descriptors
  }
  return socket;
}

TIcmpSocket::TIcmpSocket(TAddrType family, TIcmpSocketKind kind, std::vector<int> fds, int stopFd)
    : FFamily(family),
      FKind(kind),
      FFds(std::move(fds)),
      FStopFd(stopFd),
      FRawIPv4(family == atIPv4 && kind == TIcmpSocketKind::Raw),
      FSlots(static_cast<TSlot*>(std::calloc(65536, sizeof(TSlot)))) {
  static_assert(kFree == 0 && std::is_trivially_destructible_v<TSlot>, "slots start as zero bytes");
  if (!FSlots) throw std::bad_alloc();
  std::random_device rd;
  FIdentifier = static_cast<uint16_t>(rd());
  FNextSequence = static_cast<uint16_t>(rd());
}

TIcmpSocket::~TIcmpSocket() {
  if (FReceiver.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(FStopFd, &one, sizeof one);
    FReceiver.join();
  }
  close(FStopFd);
  for (int fd : FFds) close(fd);
}

// The processor's own socket: threads that send at the same moment on different processors do not
// share a socket's lock and counters.
size_t TIcmpSocket::SocketToSendOn() const {
  if (FFds.size() == 1) return 0;
  const int cpu = sched_getcpu();
  return cpu > 0 ? static_cast<size_t>(cpu) % FFds.size() : 0;
}

bool TIcmpSocket::Send(size_t via, uint16_t sequence, const TIPAddr& destination, int ttl,
                       Clock::time_point deadline) {
  uint8_t packet[kEchoSize];
  packet[0] = FFamily == atIPv6 ? kIcmp6EchoRequest : kIcmpEchoRequest;
  packet[1] = 0;
  packet[2] = packet[3] = 0;
  packet[4] = static_cast<uint8_t>(FIdentifier >> 8);
  packet[5] = static_cast<uint8_t>(FIdentifier);
  packet[6] = static_cast<uint8_t>(sequence >> 8);
  packet[7] = static_cast<uint8_t>(sequence);
  std::memcpy(packet + 8, kEchoPayload, kEchoPayloadSize);
  if (FRawIPv4) {  // the kernel fills the checksum for ping sockets and for ICMPv6
    const uint16_t sum = InternetChecksum(packet, kEchoSize);
    packet[2] = static_cast<uint8_t>(sum >> 8);
    packet[3] = static_cast<uint8_t>(sum);
  }
  sockaddr_storage to;
  socklen_t toLen;
  ToSockAddr(destination, to, toLen);
  iovec iov{packet, kEchoSize};
  msghdr msg{};
  msg.msg_name = &to;
  msg.msg_namelen = toLen;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (ttl > 0) {
    std::memset(control, 0, sizeof control);
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = FFamily == atIPv6 ? SOL_IPV6 : SOL_IP;
    c->cmsg_type = FFamily == atIPv6 ? IPV6_HOPLIMIT : IP_TTL;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &ttl, sizeof ttl);
  }
  TCancelEvent* cancel = ThreadCancelEvent();
  std::atomic<int64_t>& sentAt = FSlots.get()[sequence].SentAt;
  std::atomic<uint32_t>& errorReads = FErrorReads[via];
  int tries = 0;
  return SendEcho(
      FFamily,
      [&] {
        if (tries++ > 0) sentAt.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        const uint32_t readsBefore = errorReads.load(std::memory_order_seq_cst);
        if (sendmsg(FFds[via], &msg, MSG_NOSIGNAL) >= 0) return TSendTry{};
        TSendTry failed{errno, false};
        // A pending error that the send took came with an ICMP error message, which the error queue holds
        // until the receiver reads it: it is still there (POLLERR), or the receiver read it meanwhile.
        pollfd p{FFds[via], 0, 0};
        const bool waiting = poll(&p, 1, 0) > 0 && (p.revents & POLLERR) != 0;
        const uint32_t readsAfter = errorReads.load(std::memory_order_seq_cst);
        failed.OthersErrorsAround = waiting || readsAfter != readsBefore || (readsBefore & 1) != 0;
        return failed;
      },
      [&] { return RouteExists(destination); }, deadline, [cancel] { return cancel && cancel->IsSet(); });
}

bool TIcmpSocket::Begin(const TIPAddr& destination, int ttl, int32_t timeout, TEchoSink* sink,
                        TTicket& ticket) {
  // A sequence number still held by a pending probe is skipped.
  TSlot* slot = nullptr;
  uint16_t sequence = 0;
  for (int i = 0; i < 65536 && !slot; ++i) {
    sequence = static_cast<uint16_t>(FNextSequence.fetch_add(1, std::memory_order_relaxed));
    uint32_t expected = kFree;
    if (FSlots.get()[sequence].State.compare_exchange_strong(expected, kFilling, std::memory_order_acquire))
      slot = &FSlots.get()[sequence];
  }
  if (!slot) return false;
  slot->Destination = destination;
  slot->Sink = sink;
  slot->Via = static_cast<uint8_t>(SocketToSendOn());
  slot->Handed = false;
  const Clock::time_point begun = Clock::now();
  slot->SentAt.store(begun.time_since_epoch().count(), std::memory_order_relaxed);
  ticket.Sequence = sequence;
  ticket.Deadline = begun + std::chrono::milliseconds(std::max<int32_t>(timeout, 0));
  slot->DeadlineAt.store(ticket.Deadline.time_since_epoch().count(), std::memory_order_relaxed);
  slot->State.store(kPending, std::memory_order_release);  // before sending: the reply may be quick
  ticket.Sent = Send(slot->Via, sequence, destination, ttl, ticket.Deadline);
  return true;
}

TEchoEnd TIcmpSocket::Finish(const TTicket& ticket, TExchangeResult& result) {
  TCancelEvent* cancel = ThreadCancelEvent();
  TSlot* slot = &FSlots.get()[ticket.Sequence];
  for (;;) {
    // Read before the checks, so that a Set or a delivery after them ends the wait at once.
    const uint32_t seen = cancel ? cancel->WaitWord().load(std::memory_order_acquire) : 0;
    const uint32_t state = slot->State.load(std::memory_order_seq_cst);
    if (state == kDone) break;
    int64_t wait = -1;  // Delivering: the receiver is about to finish with this slot
    if (state == kPending) {
      const Clock::time_point now = Clock::now();
      const bool cancelled = cancel && cancel->IsSet();
      if (!ticket.Sent || cancelled || now >= ticket.Deadline) {
        uint32_t expected = kPending;
        if (slot->State.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel))
          return cancelled ? TEchoEnd::Cancelled : TEchoEnd::TimedOut;
        continue;  // claimed by the receiver meanwhile: take its verdict
      }
      wait = std::chrono::duration_cast<std::chrono::nanoseconds>(ticket.Deadline - now).count();
    }
    // Announced before the kernel compares the word; the receiver reads it after changing the word,
    // so either the wait sees the change or the receiver sees the waiter.
    slot->Waiting.store(1, std::memory_order_seq_cst);
    // The slot's own state word: it outlives this probe.
    if (cancel)
      FutexWait2(slot->State, state, cancel->WaitWord(), seen, wait);
    else
      FutexWait(slot->State, state, wait);
    slot->Waiting.store(0, std::memory_order_relaxed);
  }
  result = slot->Result;
  const bool handed = slot->Handed;
  slot->State.store(kFree, std::memory_order_release);
  return handed ? TEchoEnd::Handed : TEchoEnd::Answered;
}

bool TIcmpSocket::Exchange(const TIPAddr& destination, int ttl, int32_t timeout, TExchangeResult& result) {
  TCancelEvent* cancel = ThreadCancelEvent();
  if (cancel && cancel->IsSet()) return false;
  TTicket ticket;
  if (!Begin(destination, ttl, timeout, nullptr, ticket)) return false;
  return Finish(ticket, result) == TEchoEnd::Answered;
}

void TIcmpSocket::Deliver(size_t via, uint16_t sequence, const TIPAddr& address, const TExchangeResult& r,
                          Clock::time_point received) {
  TSlot& slot = FSlots.get()[sequence];
  uint32_t expected = kPending;
  // Late, duplicate or never ours: nobody waits on this sequence number.
  if (!slot.State.compare_exchange_strong(expected, kDelivering, std::memory_order_acquire)) return;
  // An echo reply must come from the destination; an error must quote a request to it. Both come
  // back on the socket the echo went out on: on another, they answer an older echo of the same
  // number. And it must have arrived before the probe's time-out: the probe may look only later,
  // when its thread gets a processor again on a busy machine, and what came after the time-out is
  // late however soon the probe looks.
  if (!(address == slot.Destination) || via != slot.Via ||
      received.time_since_epoch().count() >= slot.DeadlineAt.load(std::memory_order_relaxed)) {
    slot.State.store(kPending, std::memory_order_seq_cst);
    // The probe may have begun to wait for the end of Delivering.
    if (slot.Waiting.load(std::memory_order_seq_cst)) FutexWake(slot.State, 1);
    return;
  }
  slot.Result = r;
  slot.Result.RoundTripTime = static_cast<int32_t>(
      std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                              received - Clock::time_point(Clock::duration(slot.SentAt.load(std::memory_order_relaxed))))
                              .count()));
  slot.Handed = false;
  if (slot.Sink) slot.Handed = slot.Sink->EchoAnswered(AnswerOf(slot.Result));
  slot.State.store(kDone, std::memory_order_seq_cst);
  // Only a probe asleep on the slot is woken. The word is the slot's, which lives as long as the
  // socket: a probe that saw Done and left meanwhile (or the next user of the slot) at worst wakes
  // once for nothing.
  if (slot.Waiting.load(std::memory_order_seq_cst)) FutexWake(slot.State, 1);
}

void TIcmpSocket::Receive() {
  std::vector<pollfd> polled;
  try {
    for (int fd : FFds) polled.push_back({fd, POLLIN, 0});
    polled.push_back({FStopFd, POLLIN, 0});
  } catch (...) {
    return;  // no memory for a few descriptors: probes then time out
  }
  for (;;) {
    for (pollfd& p : polled) p.revents = 0;
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;  // cannot happen with valid descriptors; probes then time out
    }
    if (polled.back().revents) return;
    try {
      bool read = false;
      for (size_t i = 0; i < FFds.size(); ++i) {
        if (polled[i].revents & POLLIN) {
          DrainData(i);
          read = true;
        }
        if (polled[i].revents & POLLERR) {
          DrainErrorQueue(i);
          int err = 0;
          socklen_t len = sizeof err;
          getsockopt(FFds[i], SOL_SOCKET, SO_ERROR, &err, &len);  // clears a pending socket error
        }
      }
      // Let replies gather for a moment: one poll and one read then serve many of them. The
      // round trips come from the kernel's arrival stamps, so this wait does not lengthen them;
      // a lone reply is read at once, as the poll before it returns when it arrives. At 10,000
      // echoes a second 2 ms is some 20 replies, far below what the sockets' buffers hold.
      if (read) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } catch (...) {
      // Nothing leaves the receiver: a message it could not handle is simply not delivered.
    }
  }
}

void TIcmpSocket::DrainData(size_t via) {
  // 1500 bytes hold every reply of ours and enough of any error message to find our request.
  constexpr unsigned kBatch = 64;
  struct TSlotBuffer {
    uint8_t Data[1500];
    alignas(cmsghdr) char Control[96];
    sockaddr_storage From;
    iovec Iov;
  };
  thread_local std::vector<TSlotBuffer> slots(kBatch);  // the receiver's own, allocated once
  mmsghdr msgs[kBatch];
  for (;;) {
    for (unsigned i = 0; i < kBatch; ++i) {
      TSlotBuffer& s = slots[i];
      s.Iov = {s.Data, sizeof s.Data};
      msghdr& h = msgs[i].msg_hdr;
      h.msg_name = &s.From;
      h.msg_namelen = sizeof s.From;
      h.msg_iov = &s.Iov;
      h.msg_iovlen = 1;
      h.msg_control = s.Control;
      h.msg_controllen = sizeof s.Control;
      h.msg_flags = 0;
      msgs[i].msg_len = 0;
    }
    const int count = recvmmsg(FFds[via], msgs, kBatch, MSG_DONTWAIT, nullptr);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    for (int i = 0; i < count; ++i) {
      msghdr& msg = msgs[i].msg_hdr;
      const Clock::time_point received = ArrivalTime(msg);
      if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) continue;
      TIcmpMessage m;
      if (!ParseIcmpPacket(FFamily, FRawIPv4, slots[i].Data, msgs[i].msg_len, m)) continue;
      if (FKind == TIcmpSocketKind::Raw && m.Identifier != FIdentifier) continue;  // another process's
      TIPAddr source;
      if (m.HasSource) source = m.Source;
      else if (!FromSockAddr(reinterpret_cast<sockaddr*>(&slots[i].From), msg.msg_namelen, source)) continue;
      if (source.AddrType != FFamily) continue;
      TExchangeResult r;
      r.Kind = IcmpReplyKind(FFamily, m.Type, m.Code);
      r.From = source;
      if (FFamily == atIPv4) {
        r.TTL = m.TTL;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
          if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_TTL && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int ttl;
            std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
            r.TTL = ttl;
          }
      }
      if (m.IsError) {
        if (m.QuotedDestination.AddrType != FFamily) continue;
        Deliver(via, m.Sequence, m.QuotedDestination, r, received);
      } else {
        Deliver(via, m.Sequence, source, r, received);
      }
    }
    if (count < static_cast<int>(kBatch)) return;  // the next poll reports what comes later
  }
}

// Ping sockets report Time Exceeded and Unreachable on the error queue: the data is our own echo
// request, the name its destination, and the extended error names the router that answered.
void TIcmpSocket::DrainErrorQueue(size_t via) {
  uint8_t buffer[1024];
  alignas(cmsghdr) char control[512];
  for (;;) {
    sockaddr_storage dest;
    iovec iov{buffer, sizeof buffer};
    msghdr msg{};
    msg.msg_name = &dest;
    msg.msg_namelen = sizeof dest;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    FErrorReads[via].fetch_add(1, std::memory_order_seq_cst);
    const ssize_t n = recvmsg(FFds[via], &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
    FErrorReads[via].fetch_add(1, std::memory_order_seq_cst);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    const Clock::time_point received = ArrivalTime(msg);
    const sock_extended_err* ee = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
      if (((c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
           (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR)) &&
          c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err)))
        ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
    if (!ee) continue;
    if (ee->ee_origin != (FFamily == atIPv6 ? SO_EE_ORIGIN_ICMP6 : SO_EE_ORIGIN_ICMP)) continue;  // local errors
    TIPAddr destination;
    if (!FromSockAddr(reinterpret_cast<sockaddr*>(&dest), msg.msg_namelen, destination) ||
        destination.AddrType != FFamily)
      continue;
    // The data is the quoted request from its ICMP header on. An ICMPv6 checksum covers our source
    // address, which the error was sent to (the packet information of the error message).
    const uint8_t* source = nullptr;
    if (FFamily == atIPv6)
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_PKTINFO && c->cmsg_len >= CMSG_LEN(sizeof(in6_pktinfo)))
          source = CMSG_DATA(c) + offsetof(in6_pktinfo, ipi6_addr);
    if (!IsOurQuotedRequest(FFamily, buffer, std::min<size_t>(static_cast<size_t>(n), kEchoSize), source,
                            destination.Addr.data()))
      continue;
    TExchangeResult r;
    r.Kind = IcmpReplyKind(FFamily, ee->ee_type, ee->ee_code);
    // The offender follows the extended error inside the same control message.
    const auto* offender = reinterpret_cast<const sockaddr*>(ee + 1);
    const socklen_t offLen = FFamily == atIPv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (!FromSockAddr(offender, offLen, r.From) || r.From.AddrType != FFamily) r.From = Unspecified(FFamily);
    Deliver(via, Read16(buffer + 6), destination, r, received);
  }
}

// The pattern with its "%s" replaced by the reason.
std::string WithReason(std::string pattern, const char* reason) {
  if (const size_t at = pattern.find("%s"); at != std::string::npos) pattern.replace(at, 2, reason);
  return pattern;
}

std::string ErrorTextFor(int error) {
  if (error == EPERM || error == EACCES || error == EPROTONOSUPPORT || error == 0)
    return WithReason(kIcmpNotPermittedText, SystemErrorText(error == 0 ? EPERM : error).c_str());
  // Not a matter of permission (no descriptor left, no memory, no thread): say what the system said.
  return WithReason(kIcmpSocketErrorText, SystemErrorText(error).c_str());
}

}  // namespace

std::string SystemErrorText(int error) {
  switch (error) {
    case EPERM: return "Operation not permitted";
    case EACCES: return "Permission denied";
    case EPROTONOSUPPORT: return "Protocol not supported";
    case EAFNOSUPPORT: return "Address family not supported by protocol";
    case EMFILE: return "Too many open files";
    case ENFILE: return "Too many open files in system";
    case ENOMEM: return "Cannot allocate memory";
    case ENOBUFS: return "No buffer space available";
    case EAGAIN: return "Resource temporarily unavailable";
    default: return std::strerror(error);
  }
}

// Holds the shared sockets of both families; opens each on first use and again after a failure.
class TIcmpEngine {
 public:
  explicit TIcmpEngine(TIcmpSocketKind kind) : FKind(kind) {}

  // The open socket, or nullptr with the reason in `error`.
  TIcmpSocket* Socket(TAddrType family, int* error = nullptr) {
    const size_t i = family == atIPv6 ? 1 : 0;
    if (TIcmpSocket* s = FOpen[i].load(std::memory_order_acquire)) {  // every probe passes here
      if (error) *error = 0;
      return s;
    }
    std::lock_guard<std::mutex> lock(FLock);
    // After a refusal, try again at most once a second (permission may be granted meanwhile), so
    // that thousands of probes do not each ask the system again.
    const Clock::time_point now = Clock::now();
    if (!FSockets[i] && (FAttempt[i] == Clock::time_point{} || now - FAttempt[i] >= std::chrono::seconds(1))) {
      FAttempt[i] = now;
      int e = 0;
      if (FKind != TIcmpSocketKind::Raw) FSockets[i] = TIcmpSocket::Open(family, TIcmpSocketKind::Datagram, e);
      int rawError = 0;
      if (!FSockets[i] && FKind != TIcmpSocketKind::Datagram)
        FSockets[i] = TIcmpSocket::Open(family, TIcmpSocketKind::Raw, rawError);
      // The ping socket's refusal explains more unless the raw socket failed for another reason.
      if (!FSockets[i] && (e == 0 || (rawError != 0 && rawError != EPERM && rawError != EACCES))) e = rawError;
      FError[i] = FSockets[i] ? 0 : e;
      FOpen[i].store(FSockets[i].get(), std::memory_order_release);
    }
    if (error) *error = FError[i];
    return FSockets[i].get();
  }

 private:
  const TIcmpSocketKind FKind;
  std::mutex FLock;
  std::unique_ptr<TIcmpSocket> FSockets[2];  // guarded by FLock (once set, never replaced)
  std::atomic<TIcmpSocket*> FOpen[2] = {nullptr, nullptr};  // the same sockets, read without the lock
  int FError[2] = {0, 0};  // guarded by FLock: errno of the last failed opening
  Clock::time_point FAttempt[2];  // guarded by FLock: the last opening tried
};

std::shared_ptr<TIcmpEngine> CreateIcmpEngine(TIcmpSocketKind kind) { return std::make_shared<TIcmpEngine>(kind); }

std::shared_ptr<TIcmpEngine> DefaultIcmpEngine() {
  static const std::shared_ptr<TIcmpEngine> engine = CreateIcmpEngine(TIcmpSocketKind::Auto);
  return engine;
}

std::string IcmpEngineErrorText(TIcmpEngine& engine) {
  int error = 0;
  if (engine.Socket(atIPv4, &error)) return {};
  return ErrorTextFor(error);
}

TIcmpSocketKind IcmpEngineSocketKind(TIcmpEngine& engine, TAddrType family) {
  TIcmpSocket* s = engine.Socket(family);
  return s ? s->Kind() : TIcmpSocketKind::Auto;
}

std::string IcmpErrorText() { return IcmpEngineErrorText(*DefaultIcmpEngine()); }

namespace {

class TPlatformPing final : public TPing {
 public:
  explicit TPlatformPing(std::shared_ptr<TIcmpEngine> engine) : FEngine(std::move(engine)) {}

  bool Ping(const TIPAddr& address, int32_t timeout, int32_t& roundTripTime, int32_t& ttl) override {
    FLocalError.clear();
    if (TCancelEvent* cancel = ThreadCancelEvent(); cancel && cancel->IsSet()) return false;  // nothing sent
    if (BeginEcho(address, timeout, nullptr) == TEchoStart::NotSent) return false;
    TEchoAnswer answer;
    if (FinishEcho(answer) != TEchoEnd::Answered) return false;
    roundTripTime = answer.RoundTripTime;
    ttl = answer.TTL;
    return answer.Success;
  }

  // IPv4 only: the kernel's neighbour table as /proc/net/arp lists it.
  bool GetMACAddress(const TIPAddr& address, TMACAddress& mac) override {
    mac = EmptyMACAddress;
    if (address.AddrType != atIPv4) return false;
    std::ifstream arp("/proc/net/arp");
    std::string line;
    const std::string ip = IPv4ToStr(address);
    std::getline(arp, line);  // header
    while (std::getline(arp, line)) {
      std::istringstream in(line);
      std::string addr, hwType, flags, hw;
      if (!(in >> addr >> hwType >> flags >> hw) || addr != ip) continue;
      unsigned b[6];
      if (std::sscanf(hw.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return false;
      for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(b[i]);
      return mac != EmptyMACAddress;
    }
    return false;
  }

  TEchoStart BeginEcho(const TIPAddr& address, int32_t timeout, TEchoSink* sink) override {
    FLocalError.clear();
    FSocket = nullptr;
    FEnd = TEchoEnd::TimedOut;
    FResult = TExchangeResult{};
    if (address.AddrType != atIPv4 && address.AddrType != atIPv6) return TEchoStart::Finished;
    try {
      int error = 0;
      TIcmpSocket* s = FEngine->Socket(address.AddrType, &error);
      if (!s) {
        FLocalError = ErrorTextFor(error);
        return TEchoStart::NotSent;
      }
      if (!s->Begin(address, 0, timeout, sink, FTicket)) return TEchoStart::Finished;
      if (!FTicket.Sent) {  // a send error fails the echo at once
        FEnd = s->Finish(FTicket, FResult);
        return TEchoStart::Finished;
      }
      FSocket = s;
      return TEchoStart::Pending;
    } catch (...) {
      return TEchoStart::Finished;  // the echo never raises
    }
  }

  TEchoEnd FinishEcho(TEchoAnswer& answer) override {
    answer = TEchoAnswer{};
    if (TIcmpSocket* s = std::exchange(FSocket, nullptr)) FEnd = s->Finish(FTicket, FResult);
    if (FEnd == TEchoEnd::Answered || FEnd == TEchoEnd::Handed) answer = AnswerOf(FResult);
    return FEnd;
  }

  std::string LastLocalError() const override { return FLocalError; }

  void Prepare() override {
    FEngine->Socket(atIPv4);
    FEngine->Socket(atIPv6);
  }

 private:
  std::shared_ptr<TIcmpEngine> FEngine;
  std::string FLocalError;  // of the last Ping or BeginEcho
  // The echo begun last: its socket while it is pending, else its end.
  TIcmpSocket* FSocket = nullptr;
  TIcmpSocket::TTicket FTicket;
  TEchoEnd FEnd = TEchoEnd::TimedOut;
  TExchangeResult FResult;
};

class TPlatformTraceroute final : public TTraceroute {
 public:
  explicit TPlatformTraceroute(std::shared_ptr<TIcmpEngine> engine) : FEngine(std::move(engine)) {}

  bool Probe(const TIPAddr& address, uint8_t ttl, int32_t timeout, TTraceHopReply& reply) override {
    if (address.AddrType != atIPv4 && address.AddrType != atIPv6) return false;
    reply.TTL = ttl;
    reply.Address = Unspecified(address.AddrType);
    reply.RoundTripTime = 0;
    reply.ReplyKind = rkOther;
    FLocalError.clear();
    int error = 0;
    TIcmpSocket* s = FEngine->Socket(address.AddrType, &error);
    if (!s) {
      FLocalError = ErrorTextFor(error);
      return false;
    }
    TExchangeResult r;
    // TTL 0 would mean the system's default; the smallest TTL that can be sent is 1.
    if (!s->Exchange(address, std::max<int>(ttl, 1), timeout, r)) {
      reply.ReplyKind = rkNoReply;
      return false;
    }
    reply.RoundTripTime = r.RoundTripTime;
    reply.Address = r.From;
    reply.ReplyKind = r.Kind;
    return true;
  }

  std::string LastLocalError() const override { return FLocalError; }

 private:
  std::shared_ptr<TIcmpEngine> FEngine;
  std::string FLocalError;  // of the last Probe
};

class TPlatformHostInfo final : public THostInfo {
 public:
  bool ReverseLookup(const TIPAddr& address, std::string& name, bool shortForm) override {
    name.clear();
    if (address.AddrType != atIPv4 && address.AddrType != atIPv6) return false;
    sockaddr_storage ss;
    socklen_t len;
    ToSockAddr(address, ss, len);
    char host[1026] = {};
    const int flags = NI_NAMEREQD | (shortForm ? NI_NOFQDN : 0);
    if (getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host - 1, nullptr, 0, flags) != 0)
      return false;
    std::string text(host);
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    name = text.substr(b, e - b);
    return true;
  }

  bool Resolve(const std::string& name, TAddrType family, TIPAddrList& list) override {
    list.clear();
    addrinfo hints{};
    hints.ai_family = family == atIPv6 ? AF_INET6 : AF_INET;
    // An internationalised name is looked up by its ASCII form; an ASCII name as it is, also one
    // that only a name service of this machine knows ("printer!2.lan", "xn--" labels IDNA refuses).
    const bool isAscii =
        std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const std::string ascii = isAscii ? name : HostNameToAscii(name);
    if (ascii.empty() || ascii.find('\0') != std::string::npos) return false;
    addrinfo* result = nullptr;
    if (getaddrinfo(ascii.c_str(), nullptr, &hints, &result) != 0) return false;
    try {
      for (addrinfo* ai = result; ai; ai = ai->ai_next) {
        TIPAddr a;
        if (FromSockAddr(ai->ai_addr, ai->ai_addrlen, a)) list.push_back(a);
      }
    } catch (...) {
      freeaddrinfo(result);
      throw;
    }
    freeaddrinfo(result);
    return !list.empty();
  }
};

}  // namespace

std::unique_ptr<TPing> CreatePlatformPing(std::shared_ptr<TIcmpEngine> engine) {
  return std::make_unique<TPlatformPing>(std::move(engine));
}
std::unique_ptr<TTraceroute> CreatePlatformTraceroute(std::shared_ptr<TIcmpEngine> engine) {
  return std::make_unique<TPlatformTraceroute>(std::move(engine));
}

std::unique_ptr<TPing> CreatePing() { return CreatePlatformPing(DefaultIcmpEngine()); }
std::unique_ptr<THostInfo> CreateHostInfo() { return std::make_unique<TPlatformHostInfo>(); }
std::unique_ptr<TTraceroute> CreateTraceroute() { return CreatePlatformTraceroute(DefaultIcmpEngine()); }

}  // namespace echoplot
