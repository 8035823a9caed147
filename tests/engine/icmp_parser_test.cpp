// The reply parser of the ICMP receiver: what it accepts from valid packets, and that malformed,
// truncated and mutated packets never read outside the received bytes (run under ASan); and how a
// failed send of an echo is tried again.
#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "NetUtil/NetUtil.Linux.h"

namespace echoplot {
namespace {

using Bytes = std::vector<uint8_t>;

uint16_t Checksum(const uint8_t* d, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i + 1 < n; i += 2) s += static_cast<uint32_t>(d[i] << 8 | d[i + 1]);
  if (n & 1) s += static_cast<uint32_t>(d[n - 1]) << 8;
  while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
  return static_cast<uint16_t>(~s);
}

void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

Bytes Echo(uint8_t type, uint16_t id, uint16_t seq) {
  Bytes b(8 + kEchoPayloadSize);
  b[0] = type;
  Put16(b, 4, id);
  Put16(b, 6, seq);
  std::memcpy(&b[8], kEchoPayload, kEchoPayloadSize);
  return b;
}

void FixIcmpChecksum(Bytes& icmp) {
  Put16(icmp, 2, 0);
  Put16(icmp, 2, Checksum(icmp.data(), icmp.size()));
}

Bytes IPv4(const Bytes& payload, std::array<uint8_t, 4> src, std::array<uint8_t, 4> dst, uint8_t ttl = 57) {
  Bytes b(20 + payload.size());
  b[0] = 0x45;
  Put16(b, 2, static_cast<uint16_t>(20 + payload.size()));
  b[8] = ttl;
  b[9] = 1;  // ICMP
  std::memcpy(&b[12], src.data(), 4);
  std::memcpy(&b[16], dst.data(), 4);
  std::copy(payload.begin(), payload.end(), b.begin() + 20);
  return b;
}

// Our echo request as sent: with its checksum.
Bytes Request(uint16_t id, uint16_t seq) {
  Bytes b = Echo(8, id, seq);
  FixIcmpChecksum(b);
  return b;
}

// An error quoting `request` (IPv4 header added), or only its first `quotedBytes` when given.
Bytes IPv4Error(uint8_t type, uint8_t code, const Bytes& request, size_t quotedBytes = 0) {
  Bytes quoted = IPv4(request, {192, 0, 2, 1}, {198, 51, 100, 9}, 1);
  if (quotedBytes) quoted.resize(20 + quotedBytes);
  Bytes icmp(8 + quoted.size());
  icmp[0] = type;
  icmp[1] = code;
  std::copy(quoted.begin(), quoted.end(), icmp.begin() + 8);
  FixIcmpChecksum(icmp);
  return IPv4(icmp, {203, 0, 113, 1}, {192, 0, 2, 1});
}

Bytes IPv4Error(uint8_t type, uint8_t code, uint16_t id, uint16_t seq) {
  return IPv4Error(type, code, Request(id, seq));
}

// An IPv6 header from 2001:db8::1 to 2001:db8::9 in front of `icmp`, whose checksum it fills.
Bytes IPv6(Bytes icmp) {
  Bytes ip6(40 + icmp.size());
  ip6[0] = 0x60;
  Put16(ip6, 4, static_cast<uint16_t>(icmp.size()));
  ip6[6] = 58;
  ip6[7] = 1;
  ip6[8] = 0x20; ip6[9] = 0x01; ip6[10] = 0x0d; ip6[11] = 0xb8; ip6[23] = 1;   // 2001:db8::1
  ip6[24] = 0x20; ip6[25] = 0x01; ip6[26] = 0x0d; ip6[27] = 0xb8; ip6[39] = 9;  // 2001:db8::9
  Bytes pseudo(ip6.begin() + 8, ip6.begin() + 40);  // source and destination
  pseudo.insert(pseudo.end(), {0, 0, static_cast<uint8_t>(icmp.size() >> 8), static_cast<uint8_t>(icmp.size()), 0, 0, 0, 58});
  Put16(icmp, 2, 0);
  pseudo.insert(pseudo.end(), icmp.begin(), icmp.end());
  Put16(icmp, 2, Checksum(pseudo.data(), pseudo.size()));
  std::copy(icmp.begin(), icmp.end(), ip6.begin() + 40);
  return ip6;
}

Bytes IPv6Error(uint8_t type, uint8_t code, const Bytes& quotedIp6) {
  const Bytes& ip6 = quotedIp6;
  Bytes icmp(8 + ip6.size());
  icmp[0] = type;
  icmp[1] = code;
  std::copy(ip6.begin(), ip6.end(), icmp.begin() + 8);
  return icmp;
}

Bytes IPv6Error(uint8_t type, uint8_t code, uint16_t id, uint16_t seq) {
  return IPv6Error(type, code, IPv6(Echo(128, id, seq)));
}

// Parses from a heap block of exactly the packet's size, so that any read past it is caught.
bool Parse(TAddrType family, bool withIP, const Bytes& packet, TIcmpMessage& m) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[packet.size() ? packet.size() : 1]);
  if (!packet.empty()) std::memcpy(exact.get(), packet.data(), packet.size());
  return ParseIcmpPacket(family, withIP, exact.get(), packet.size(), m);
}

TEST(IcmpParser, ReadsEchoRepliesAndQuotedRequests) {
  TIcmpMessage m;
  Bytes reply = Echo(0, 0x1234, 0xBEEF);
  FixIcmpChecksum(reply);
  ASSERT_TRUE(Parse(atIPv4, true, IPv4(reply, {127, 0, 0, 5}, {127, 0, 0, 1}, 61), m));
  EXPECT_FALSE(m.IsError);
  EXPECT_EQ(m.Identifier, 0x1234);
  EXPECT_EQ(m.Sequence, 0xBEEF);
  EXPECT_EQ(m.TTL, 61);
  EXPECT_EQ(IPAddrToStr(m.Source), "127.0.0.5");
  ASSERT_TRUE(Parse(atIPv4, false, reply, m));  // a ping socket delivers no IP header

  ASSERT_TRUE(Parse(atIPv4, true, IPv4Error(11, 0, 7, 9), m));
  EXPECT_TRUE(m.IsError);
  EXPECT_EQ(m.Sequence, 9);
  EXPECT_EQ(IPAddrToStr(m.QuotedDestination), "198.51.100.9");
  EXPECT_EQ(IcmpReplyKind(atIPv4, m.Type, m.Code), rkTTLExpired);

  ASSERT_TRUE(Parse(atIPv6, false, Echo(129, 3, 4), m));
  EXPECT_EQ(m.Sequence, 4);
  ASSERT_TRUE(Parse(atIPv6, false, IPv6Error(1, 3, 5, 6), m));
  EXPECT_EQ(IPAddrToStr(m.QuotedDestination), "2001:db8::9");
  EXPECT_EQ(IcmpReplyKind(atIPv6, m.Type, m.Code), rkUnreachable);

  // Routers often quote no more than the echo header: its checksum shows that it is ours.
  ASSERT_TRUE(Parse(atIPv4, true, IPv4Error(3, 1, Request(7, 10), 8), m));
  EXPECT_EQ(m.Sequence, 10);
  Bytes headerOnly = IPv6Error(1, 3, 5, 11);
  headerOnly.resize(8 + 40 + 8);
  ASSERT_TRUE(Parse(atIPv6, false, headerOnly, m));
  EXPECT_EQ(m.Sequence, 11);
}

TEST(IcmpParser, AnErrorCountsOnlyWhenItQuotesOurRequestAsSent) {
  // Each quotes our identifier, a sequence number and the destination; only the request differs.
  Bytes otherChecksum = Request(1, 2);
  otherChecksum[3] ^= 0x10;
  Bytes otherPayload = Echo(8, 1, 2);
  otherPayload[20] = 'X';
  FixIcmpChecksum(otherPayload);
  Bytes withCode = Echo(8, 1, 2);
  withCode[1] = 1;
  FixIcmpChecksum(withCode);
  Bytes otherPayload6 = Echo(128, 1, 2);
  otherPayload6[20] = 'X';
  Bytes otherPayload6Header = IPv6Error(1, 3, IPv6(otherPayload6));
  otherPayload6Header.resize(8 + 40 + 8);
  Bytes otherSource6 = IPv6(Echo(128, 1, 2));
  otherSource6[23] = 2;  // sent from 2001:db8::2: its checksum is not the one our request carried
  Bytes otherChecksum6 = IPv6Error(1, 3, 1, 2);
  otherChecksum6[8 + 40 + 3] ^= 0x10;
  const struct {
    const char* name;
    TAddrType family;
    bool withIP;
    Bytes packet;
  } cases[] = {
      {"our header with another checksum", atIPv4, true, IPv4Error(3, 1, otherChecksum, 8)},
      {"the header of a request with another payload", atIPv4, true, IPv4Error(3, 1, otherPayload, 8)},
      {"a request with another payload", atIPv4, true, IPv4Error(3, 1, otherPayload)},
      {"a request with a code", atIPv4, true, IPv4Error(11, 0, withCode)},
      {"IPv6: the header of a request with another payload", atIPv6, false, otherPayload6Header},
      {"IPv6: a request with another payload", atIPv6, false, IPv6Error(1, 3, IPv6(otherPayload6))},
      {"IPv6: a request from another source", atIPv6, false, IPv6Error(1, 3, otherSource6)},
      {"IPv6: our header with another checksum", atIPv6, false, otherChecksum6},
  };
  TIcmpMessage m;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Parse(c.family, c.withIP, c.packet, m));
  }
}

TEST(IcmpParser, RejectsMalformedReplies) {
  TIcmpMessage m;
  Bytes reply = Echo(0, 1, 2);
  FixIcmpChecksum(reply);
  Bytes badSum = reply;
  badSum[2] ^= 1;
  Bytes otherPayload = Echo(0, 1, 2);
  otherPayload[20] = 'X';
  FixIcmpChecksum(otherPayload);
  Bytes shortPayload(reply.begin(), reply.end() - 1);
  FixIcmpChecksum(shortPayload);
  Bytes request = Echo(8, 1, 2);
  FixIcmpChecksum(request);
  Bytes bigIhl = IPv4(reply, {127, 0, 0, 1}, {127, 0, 0, 1});
  bigIhl[0] = 0x4F;  // header longer than the packet
  Bytes longTotal = IPv4(reply, {127, 0, 0, 1}, {127, 0, 0, 1});
  Put16(longTotal, 2, 200);  // claims more than was received
  Bytes quotesReply = IPv4Error(3, 1, 1, 2);
  quotesReply[20 + 8 + 20] = 0;  // the quoted message is an echo reply, not our request
  const struct {
    const char* name;
    TAddrType family;
    bool withIP;
    Bytes packet;
  } cases[] = {
      {"bad checksum on a raw socket", atIPv4, true, IPv4(badSum, {127, 0, 0, 1}, {127, 0, 0, 1})},
      {"another payload", atIPv4, true, IPv4(otherPayload, {127, 0, 0, 1}, {127, 0, 0, 1})},
      {"truncated payload", atIPv4, true, IPv4(shortPayload, {127, 0, 0, 1}, {127, 0, 0, 1})},
      {"an echo request is no reply", atIPv4, true, IPv4(request, {127, 0, 0, 1}, {127, 0, 0, 1})},
      {"IP header length beyond the packet", atIPv4, true, bigIhl},
      {"total length beyond the packet", atIPv4, true, longTotal},
      {"error quoting something else", atIPv4, true, quotesReply},
      {"IPv6 echo request", atIPv6, false, Echo(128, 1, 2)},
      {"IPv6 reply with a code", atIPv6, false, [] { Bytes b = Echo(129, 1, 2); b[1] = 1; return b; }()},
      {"empty", atIPv4, true, {}},
      {"header only", atIPv6, false, Bytes(8, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Parse(c.family, c.withIP, c.packet, m));
  }
}

TEST(IcmpParser, SurvivesTruncatedMutatedAndRandomPackets) {
  Bytes reply = Echo(0, 0x4242, 17);
  FixIcmpChecksum(reply);
  const struct {
    TAddrType family;
    bool withIP;
    Bytes seed;
  } seeds[] = {
      {atIPv4, true, IPv4(reply, {127, 0, 0, 1}, {127, 0, 0, 1})},
      {atIPv4, true, IPv4Error(11, 0, 1, 2)},
      {atIPv4, true, IPv4Error(3, 3, 1, 2)},
      {atIPv4, false, reply},
      {atIPv6, false, Echo(129, 1, 2)},
      {atIPv6, false, IPv6Error(3, 0, 1, 2)},
      {atIPv6, false, IPv6Error(1, 4, 1, 2)},
  };
  std::mt19937 rng(4711);
  TIcmpMessage m;
  size_t accepted = 0;
  for (const auto& s : seeds) {
    ASSERT_TRUE(Parse(s.family, s.withIP, s.seed, m));
    // Truncations are rejected: a reply must carry the whole payload, an IPv4 packet its whole
    // stated length; an ICMPv6 error needs the quoted IPv6 header and echo header (56 bytes),
    // and may quote less of the payload.
    const bool ipv6Error = s.family == atIPv6 && s.seed[0] != 129;
    for (size_t n = 0; n < s.seed.size(); ++n) {
      Bytes cut(s.seed.begin(), s.seed.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_EQ(Parse(s.family, s.withIP, cut, m), ipv6Error && n >= 56) << "length " << n;
    }
    for (int i = 0; i < 20000; ++i) {
      Bytes b = s.seed;
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int f = 0; f < flips; ++f) b[rng() % b.size()] = static_cast<uint8_t>(rng());
      if (rng() % 4 == 0) b.resize(rng() % (b.size() + 16), static_cast<uint8_t>(rng()));
      accepted += Parse(s.family, s.withIP, b, m);
    }
  }
  for (int i = 0; i < 20000; ++i) {
    Bytes b(rng() % 128);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    if (!b.empty() && rng() % 2) b[0] = 0x45;
    Parse(i % 2 ? atIPv4 : atIPv6, i % 3 == 0, b, m);
  }
  // Mutations that leave the checked fields intact stay acceptable; most are refused.
  EXPECT_GT(accepted, 0u);
  EXPECT_LT(accepted, seeds[0].seed.size() * 20000u);
}

// How a send that fails is tried again. Errors of other echoes pending on the socket fail any number of tries
// in a row; a failure of the echo's own costs a few tries, and no route, the echo's deadline or its stop end
// the tries.
TEST(IcmpSend, AFailedSendIsTriedAgainUnlessTheFailureIsTheEchosOwn) {
  struct Case {
    const char* name;
    TAddrType family;
    int failures;  // tries that fail before one goes out (-1: none goes out)
    int error;
    bool othersAround;  // other echoes' errors were around each failed try
    bool route;
    bool cancelled;
    bool sent;
    int maxTries;  // at most this many tries (0: no bound checked)
    bool untilDeadline;  // a failure that is not sent is tried until the deadline
    int deadlineMs;  // far off where the echo must go out: a loaded machine may sleep long between tries
  } cases[] = {
      {"goes out at once", atIPv4, 0, 0, false, true, false, true, 1, false, 60000},
      {"a few errors of other echoes", atIPv4, 3, EHOSTUNREACH, true, true, false, true, 4, false, 60000},
      {"a backlog of other echoes' errors", atIPv4, 40, ENETUNREACH, true, true, false, true, 41, false, 60000},
      {"a backlog of IPv6 'administratively prohibited' errors", atIPv6, 40, EACCES, true, true, false, true, 41,
       false, 60000},
      {"a full send buffer", atIPv4, 20, EAGAIN, false, true, false, true, 21, false, 60000},
      {"interrupted", atIPv4, 20, EINTR, false, false, false, true, 21, false, 60000},
      {"the echo's own failure that passes", atIPv4, 1, ENOBUFS, false, true, false, true, 2, false, 60000},
      // The deadlines of the errors that keep coming are far enough for thousands of tries.
      {"a queue that drops every packet", atIPv4, -1, ENOBUFS, false, true, false, false, 2, false, 3000},
      {"a dropping queue among other echoes' errors", atIPv6, -1, ENOBUFS, true, true, false, false, 2, false, 3000},
      {"a security module's refusal", atIPv4, -1, EACCES, false, true, false, false, 2, false, 3000},
      {"a security module's refusal among other echoes' errors", atIPv4, -1, EACCES, true, true, false, false, 2,
       false, 3000},
      {"a security module's IPv6 refusal", atIPv6, -1, EACCES, false, true, false, false, 2, false, 3000},
      {"a policy rule for ICMP alone", atIPv4, -1, ENETUNREACH, false, true, false, false, 2, false, 3000},
      {"refused by a filter", atIPv4, -1, EPERM, false, true, false, false, 2, false, 3000},
      {"no route", atIPv4, -1, ENETUNREACH, false, false, false, false, 1, false, 60000},
      {"no route among other echoes' errors", atIPv4, -1, ENETUNREACH, true, false, false, false, 8, false, 60000},
      {"stopped", atIPv4, -1, EHOSTUNREACH, true, true, true, false, 0, false, 60000},
      {"never goes out before the deadline", atIPv4, -1, ENETUNREACH, true, true, false, false, 0, true, 50},
      // Waited out with growing pauses, not tried every millisecond.
      {"a send buffer that stays full", atIPv4, -1, EAGAIN, false, true, false, false, 40, true, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int tries = 0, routeAsked = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.deadlineMs);
    const bool sent = SendEcho(
        c.family,
        [&] {
          const int n = tries++;
          if (c.failures >= 0 && n >= c.failures) return TSendTry{};
          return TSendTry{c.error, c.othersAround};
        },
        [&] {
          ++routeAsked;
          return c.route;
        },
        deadline, [&] { return c.cancelled; });
    EXPECT_EQ(sent, c.sent);
    if (c.maxTries > 0) {
      EXPECT_LE(tries, c.maxTries);
    }
    EXPECT_LE(routeAsked, 1);
    if (c.untilDeadline) {
      EXPECT_GE(std::chrono::steady_clock::now(), deadline) << "tried until the deadline";
    }
  }
}

}  // namespace
}  // namespace echoplot
