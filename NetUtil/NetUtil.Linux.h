#pragma once
// Linux implementation of the probe classes: ICMP echo over shared sockets, name services over
// getaddrinfo/getnameinfo, TTL-limited echoes.
//
// Sockets: per address family, shared by every probe of an engine. Ping sockets (SOCK_DGRAM,
// allowed by net.ipv4.ping_group_range), one per processor, are preferred; a raw socket (root or
// CAP_NET_RAW) otherwise. A receiver thread per family reads every reply and hands it to the
// probe that waits for its sequence number, after checking identifier, addresses and payload;
// anything else (late, duplicate, truncated, malformed, another process's) is dropped.
// Time Exceeded and Unreachable come from the error queue (IP_RECVERR) of a ping socket, or as
// ICMP messages quoting our echo request on a raw socket; either counts only for the request it
// quotes, and only when the quote is that request as sent (checksum included). The pending socket
// error that such a message also leaves on a ping socket never fails another probe's send.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "NetUtil/NetUtil.h"

namespace echoplot {

enum class TIcmpSocketKind { Auto, Datagram, Raw };

class TIcmpEngine;

// A new engine with its own sockets. Auto: ping sockets where permitted, raw sockets otherwise.
std::shared_ptr<TIcmpEngine> CreateIcmpEngine(TIcmpSocketKind kind);
// The engine behind CreatePing and CreateTraceroute (Auto), created on first use.
std::shared_ptr<TIcmpEngine> DefaultIcmpEngine();
// Empty while the engine can send IPv4 echoes; otherwise the error with its remedy.
std::string IcmpEngineErrorText(TIcmpEngine& engine);
// The socket kind the engine uses for a family, Auto while none could be opened.
TIcmpSocketKind IcmpEngineSocketKind(TIcmpEngine& engine, TAddrType family);

std::unique_ptr<TPing> CreatePlatformPing(std::shared_ptr<TIcmpEngine> engine);
std::unique_ptr<TTraceroute> CreatePlatformTraceroute(std::shared_ptr<TIcmpEngine> engine);

// The 32-byte payload of every echo.
inline constexpr char kEchoPayload[] = "abcdefghijklmnopqrstuvwabcdefghi";
inline constexpr size_t kEchoPayloadSize = 32;

// One received ICMP message as the receiver understands it.
struct TIcmpMessage {
  uint8_t Type = 0;
  uint8_t Code = 0;
  bool IsError = false;           // an error message that quotes one of our echo requests
  uint16_t Identifier = 0;        // of the echo reply, or of the quoted echo request
  uint16_t Sequence = 0;
  int32_t TTL = 0;                // of the received IPv4 packet when the header was present
  bool HasSource = false;         // Source read from the IPv4 header
  TIPAddr Source;
  bool HasQuotedDestination = false;
  TIPAddr QuotedDestination;      // destination of the quoted echo request
};

// Parses a packet read from an ICMP socket: `withIPHeader` for raw IPv4 sockets (the IPv4 header
// comes first), otherwise the data starts at the ICMP header. True only for an echo reply that
// carries exactly our payload, or for an error (Time Exceeded, Unreachable, Parameter Problem,
// Packet Too Big) that quotes one of our echo requests as sent (IsOurQuotedRequest). `length` is
// the number of bytes received.
bool ParseIcmpPacket(TAddrType family, bool withIPHeader, const uint8_t* data, size_t length, TIcmpMessage& out);

// True when `icmp` (`length` bytes, from the quoted ICMP header on) quotes one of our echo requests
// as we sent it, as far as it is quoted: code 0, our payload, and the checksum that our request
// carried. ICMPv6 checksums cover the quoted request's source and destination (16 bytes
// each); IPv4 needs neither.
bool IsOurQuotedRequest(TAddrType family, const uint8_t* icmp, size_t length, const uint8_t* source,
                        const uint8_t* destination);

// One try of a send, as SendEcho weighs it.
struct TSendTry {
  int Error = 0;  // 0: the echo went out; otherwise the errno of the failure
  // Whether another echo's error may have been what failed the try: an ICMP error message was waiting on
  // the socket, or was being read from it, around the try. Without one, a failure is the send's own.
  bool OthersErrorsAround = false;
};

// Sends one echo of `family` by calling `trySend` until it goes out; true when it did. Every ICMP error
// that reaches a ping socket also leaves a pending error that the kernel hands to that socket's next
// send, whatever its destination, and on a busy machine a backlog of them can meet try after try. Such a
// failure (an errno an ICMP error can give, with other echoes' errors around) is tried again at once a
// few times, then every millisecond until `deadline` or until `cancelled`; a failure of that kind with
// no route to the destination (`routeExists`, asked once) ends the tries. A failure of the send's own
// (a dropping queue's or a full neighbour table's ENOBUFS, a filter's EPERM, a security module's EACCES,
// a policy rule) is tried once more after a pause, so that one that passes goes out and one that stays
// costs little; without a route it fails at once. A full send buffer (EAGAIN) holds other
// echoes that have not left yet: it is waited out with growing pauses until `deadline`.
bool SendEcho(TAddrType family, const std::function<TSendTry()>& trySend, const std::function<bool()>& routeExists,
              std::chrono::steady_clock::time_point deadline, const std::function<bool()>& cancelled);

// Reply kind of an ICMP type and code (echo reply, Time Exceeded, Unreachable, other).
uint8_t IcmpReplyKind(TAddrType family, uint8_t type, uint8_t code);

}  // namespace echoplot
