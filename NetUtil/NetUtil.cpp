/*
 * Parses and formats IPv4 and IPv6 text addresses, builds socket addresses, converts host names
 * between Unicode and ASCII with libidn2, and gives TPing a base two-half echo that blocks. Before
 * any address parse, all Unicode white space is stripped from the text. The text is then split on
 * dots or colons, and each part is checked. Formatting walks the other way: bytes become groups,
 * and IPv6 compresses its longest zero run. BeginEcho stores Ping's outcome in FAnswer and
 * FAnswered, which FinishEcho then returns, so the two calls must come in that order.
 */
#include "NetUtil/NetUtil.h"

#include <arpa/inet.h>
#include <idn2.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace echoplot {

const TMACAddress EmptyMACAddress{0, 0, 0, 0, 0, 0};

TEchoStart TPing::BeginEcho(const TIPAddr& address, int32_t timeout, TEchoSink*) {
  // Reset first so that an echo that fails leaves no answer from the echo before it.
  FAnswer = TEchoAnswer{};
  FAnswer.Success = Ping(address, timeout, FAnswer.RoundTripTime, FAnswer.TTL);
  // LastLocalError describes the Ping just made, so it is read only after the call.
  if (!LastLocalError().empty()) return TEchoStart::NotSent;
  // Ping does not tell an error message from silence: both end as a failed echo.
  FAnswered = FAnswer.Success;
  return TEchoStart::Finished;
}

TEchoEnd TPing::FinishEcho(TEchoAnswer& answer) {
  answer = FAnswer;
  // An error reply such as Unreachable has Success false, so it reports TimedOut even though its
  // round-trip time was set.
  return FAnswered ? TEchoEnd::Answered : TEchoEnd::TimedOut;
}
const TMACAddress BroadcastMACAddress{255, 255, 255, 255, 255, 255};

const char* const TcpStateNames[11] = {"CLOSED",      "LISTENING", "SYN_SENT",   "SYN_RECEIVED",
                                       "ESTABLISHED", "FIN_WAIT",  "FIN_WAIT2",  "CLOSE_WAIT",
                                       "CLOSING",     "LAST_ACK",  "TIME_WAIT"};

namespace {

// Code points taken as white space are tab through carriage return, space, NEL, no-break space,
// U+1680, U+2000 to U+200A, the line and paragraph separators, U+202F, U+205F and U+3000.
bool IsUnicodeSpace(uint32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Removes every white-space character wherever it stands. The text is UTF-8; bytes that do not
// form a valid sequence are kept as they are (and then fail the parse).
std::string RemoveWhiteSpace(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t len = 1;
    uint32_t cp = b;
    // The lead byte gives the sequence length. A stray continuation byte (0x80 to 0xBF) or 0xF8
    // and above keeps len 1 and counts as invalid at the next line. Example: bytes C2 A0 give cp =
    // (0x02 << 6) | 0x20 = 0xA0, a no-break space, and both bytes are dropped.
    if (b >= 0xC0 && b < 0xE0) { len = 2; cp = b & 0x1F; }
    else if (b >= 0xE0 && b < 0xF0) { len = 3; cp = b & 0x0F; }
    else if (b >= 0xF0 && b < 0xF8) { len = 4; cp = b & 0x07; }
    bool valid = b < 0x80 || (len > 1 && i + len <= text.size());
    for (size_t k = 1; valid && k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) valid = false;
      else cp = (cp << 6) | (c & 0x3F);
    }
    // U+FFFD is not white space, so the single bad byte is copied and the next byte is read as a
    // fresh lead.
    if (!valid) { len = 1; cp = 0xFFFD; }
    if (!IsUnicodeSpace(cp)) out.append(text, i, len);
    i += len;
  }
  return out;
}

// Empty parts are kept: "1..2" gives three parts and a trailing separator gives an empty last
// part. The IPv6 parser relies on these to find "::".
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t pos = text.find(sep, start);
    if (pos == std::string::npos) { parts.push_back(text.substr(start)); break; }
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
  return parts;
}

// A decimal part of an IPv4 text: digits only (leading zeros are decimal), value 0..255.
bool ParseOctet(const std::string& part, uint8_t& value) {
  // Leading zeros are decimal, so "010" is 10 and not octal. "256" fails.
  if (part.empty() || part.size() > 10) return false;
  unsigned long v = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  if (v > 255) return false;
  value = static_cast<uint8_t>(v);
  return true;
}

bool ParseGroup(const std::string& part, uint16_t& value) {
  // At most four hex digits of either case, so the value always fits 16 bits.
  if (part.empty() || part.size() > 4) return false;
  unsigned v = 0;
  for (char c : part) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    v = v * 16 + d;
  }
  value = static_cast<uint16_t>(v);
  return true;
}

void StoreGroup(std::array<uint8_t, 16>& address, size_t group, uint16_t value) {
  // Big-endian within the group: group 7 with value 0x0001 sets byte 14 to 0 and byte 15 to 1.
  address[group * 2] = static_cast<uint8_t>(value >> 8);
  address[group * 2 + 1] = static_cast<uint8_t>(value & 0xFF);
}

}  // namespace

bool TryStrToIPv4(const std::string& text, std::array<uint8_t, 4>& address) {
  const auto parts = Split(RemoveWhiteSpace(text), '.');
  // Exactly four parts, so "1.2.3" and "1.2.3.4." (with its empty fifth part) fail. `address`
  // changes only on success.
  if (parts.size() != 4) return false;
  std::array<uint8_t, 4> result{};
  for (size_t i = 0; i < 4; ++i)
    if (!ParseOctet(parts[i], result[i])) return false;
  address = result;
  return true;
}

bool TryStrToIPv6(const std::string& text, std::array<uint8_t, 16>& address) {
  const std::string s = RemoveWhiteSpace(text);
  if (s.size() < 2 || s.find(':') == std::string::npos || s.find(":::") != std::string::npos) return false;
  if (s.front() == ':' && s.compare(0, 2, "::") != 0) return false;
  if (s.back() == ':' && s.compare(s.size() - 2, 2, "::") != 0) return false;
  const size_t dc = s.find("::");
  const bool doubleColon = dc != std::string::npos;
  if (doubleColon && s.find("::", dc + 2) != std::string::npos) return false;
  const auto parts = Split(s, ':');
  // "::" adds one or two empty parts: "fe80::1" splits into "fe80", "", "1", and "::1" into "",
  // "", "1". So at most nine parts are possible.
  if (parts.empty() || (!doubleColon && parts.size() != 8) || (doubleColon && parts.size() >= 10)) return false;

  std::array<uint8_t, 16> result{};
  size_t i = 0;
  // Groups before the first empty part fill the address from the front.
  for (; i < parts.size() && !parts[i].empty(); ++i) {
    uint16_t v;
    if (i >= 8 || !ParseGroup(parts[i], v)) return false;
    StoreGroup(result, i, v);
  }
  if (i < parts.size()) {  // the first empty part
    if (!doubleColon) return false;
    const size_t forward = i;
    size_t group = 8;
    // Groups after "::" fill it from the back, down to the next empty part. `group <= forward`
    // stops them from overwriting the front groups. For "fe80::1", group 0 is 0xfe80, group 7 is
    // 1, and the groups between stay zero.
    for (size_t j = parts.size() - 1; j > forward && !parts[j].empty(); --j) {
      uint16_t v;
      if (group <= forward || !ParseGroup(parts[j], v)) return false;
      StoreGroup(result, --group, v);
    }
  }
  address = result;
  return true;
}

bool TryStrToIPAddr(const std::string& text, TIPAddr& address) {
  std::array<uint8_t, 4> v4;
  if (TryStrToIPv4(text, v4)) {
    address = MakeIPv4Addr(v4);
    return true;
  }
  std::array<uint8_t, 16> v6;
  if (TryStrToIPv6(text, v6)) {
    address = MakeIPv6Addr(v6);
    return true;
  }
  // A zone-scoped IPv6 address: the address, "%", and an interface name or index.
  const std::string s = RemoveWhiteSpace(text);
  const size_t percent = s.find('%');
  if (percent == std::string::npos || !TryStrToIPv6(s.substr(0, percent), v6)) return false;
  const std::string zone = s.substr(percent + 1);
  // An interface name must be shorter than IF_NAMESIZE to fit the system's name buffer.
  if (zone.empty() || zone.size() >= IF_NAMESIZE) return false;
  uint32_t scope = 0;
  // An all-digit zone is taken as an index without checking that such an interface exists.
  // "fe80::1%2" gives ScopeId 2.
  if (zone.find_first_not_of("0123456789") == std::string::npos) {
    const unsigned long index = std::strtoul(zone.c_str(), nullptr, 10);
    if (index == 0 || index > UINT32_MAX) return false;
    scope = static_cast<uint32_t>(index);
  } else {
    scope = if_nametoindex(zone.c_str());
    if (scope == 0) return false;  // no such interface on this machine
  }
  address = MakeIPv6Addr(v6);
  address.ScopeId = scope;
  return true;
}

std::string IPv4ToStr(const TIPAddr& address) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", address.Addr[0], address.Addr[1], address.Addr[2], address.Addr[3]);
  return buf;
}

std::string IPv6ToStr(const TIPAddr& address) {
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>(address.Addr[i * 2] << 8 | address.Addr[i * 2 + 1]);
  // The longest run of zero groups; the first of equal runs wins; one zero group is a run too.
  int runStart = -1, runLen = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    // Strictly greater keeps the first of equal runs. For 2001:db8:0:0:1:0:0:1 the run at group 2
    // wins, giving "2001:db8::1:0:0:1".
    if (j - i > runLen) { runStart = i; runLen = j - i; }
    i = j;
  }
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == runStart) {
      // A run in the middle adds only one colon because the group before it already ended with
      // one. Skipping to the run's end then leaves "1::" for a trailing run and "::" for all
      // zeros.
      out += i == 0 ? "::" : ":";
      i += runLen - 1;
      continue;
    }
    // Lowercase hex without leading zeros.
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  if (address.ScopeId != 0) {
    char name[IF_NAMESIZE] = {};
    out += '%';
    out += if_indextoname(address.ScopeId, name) != nullptr ? std::string(name) : std::to_string(address.ScopeId);
  }
  return out;
}

std::string IPAddrToStr(const TIPAddr& address) {
  switch (address.AddrType) {
    case atIPv4: return IPv4ToStr(address);
    case atIPv6: return IPv6ToStr(address);
  }
  return {};
}

bool IsUnspecifiedAddr(const TIPAddr& address) {
  size_t n;
  switch (address.AddrType) {
    case atIPv4: n = 4; break;
    case atIPv6: n = 16; break;
    // An unknown type is never unspecified.
    default: return false;
  }
  for (size_t i = 0; i < n; ++i)
    if (address.Addr[i] != 0) return false;
  return true;
}

TIPAddr MakeIPv4Addr(const std::array<uint8_t, 4>& bytes) {
  TIPAddr a;
  a.AddrType = atIPv4;
  // The other 12 bytes and ScopeId stay zero from the field initialisers.
  std::memcpy(a.Addr.data(), bytes.data(), 4);
  return a;
}

TIPAddr MakeIPv6Addr(const std::array<uint8_t, 16>& bytes) {
  TIPAddr a;
  a.AddrType = atIPv6;
  a.Addr = bytes;
  return a;
}

// Always swaps the two bytes: 0x1234 becomes 0x3412.
uint16_t HostToNetShort(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }

TSockInfo::TSockInfo(const TIPAddr& address, uint16_t port) {
  if (address.AddrType == atIPv6) {
    // calloc zeroes the fields not set here, such as the flow info and padding. The destructor
    // releases the block with free, which matches calloc. Any type other than atIPv6 is built as
    // IPv4.
    auto* sa = static_cast<sockaddr_in6*>(std::calloc(1, sizeof(sockaddr_in6)));
    if (!sa) throw std::bad_alloc();
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(port);
    std::memcpy(&sa->sin6_addr, address.Addr.data(), 16);
    sa->sin6_scope_id = address.ScopeId;
    Data = sa;
    Length = sizeof(sockaddr_in6);
  } else {
    auto* sa = static_cast<sockaddr_in*>(std::calloc(1, sizeof(sockaddr_in)));
    if (!sa) throw std::bad_alloc();
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    std::memcpy(&sa->sin_addr, address.Addr.data(), 4);
    Data = sa;
    Length = sizeof(sockaddr_in);
  }
}

TSockInfo::~TSockInfo() { std::free(Data); }

// ---- internationalised names ------------------------------------------------------------------

namespace {

bool IsAscii(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool HasAceLabel(const std::string& name) {
  const std::string lower = AsciiLower(name);
  // "xn--" counts only at the start of a label, case-insensitively. Searching on from at + 1 skips
  // occurrences inside a label, such as the one in "axn--b".
  for (size_t at = lower.find("xn--"); at != std::string::npos; at = lower.find("xn--", at + 1))
    if (at == 0 || lower[at - 1] == '.') return true;
  return false;
}

// libidn2's results are released with free.
struct TIdnText {
  char* Text = nullptr;
  // Releases the libidn2 result on every return path of its owner.
  ~TIdnText() { std::free(Text); }
};

// UTS #46 processing (mapping, then the IDNA2008 rules, the bidi rule among them): the ASCII form, or
// empty when the name breaks a rule.
std::string IdnLookup(const std::string& name) {
  TIdnText out;
  if (idn2_lookup_u8(reinterpret_cast<const uint8_t*>(name.c_str()), reinterpret_cast<uint8_t**>(&out.Text),
                     IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK ||
      out.Text == nullptr)
    return {};
  return out.Text;
}

}  // namespace

std::string HostNameToAscii(const std::string& name) {
  // An embedded NUL would cut the C string handed to libidn2, so such a name fails.
  if (name.find('\0') != std::string::npos) return {};
  // Plain ASCII without ACE labels skips the IDNA rules. ASCII with "xn--" labels still goes
  // through the lookup, so an invalid ACE label yields empty.
  if (IsAscii(name) && !HasAceLabel(name)) return name;
  return IdnLookup(name);
}

std::string HostNameToUnicode(const std::string& name) {
  if (name.find('\0') != std::string::npos || !IsAscii(name) || !HasAceLabel(name)) return name;
  TIdnText out;
  if (idn2_to_unicode_8z8z(name.c_str(), &out.Text, 0) != IDN2_OK || out.Text == nullptr) return name;
  // Decoding alone checks nothing: the Unicode form must pass the rules and give this name again.
  const std::string unicode = out.Text;
  // The comparison uses the lowercased name, so a name that differs only in ASCII case still
  // round-trips and is shown in Unicode.
  if (IdnLookup(unicode) != AsciiLower(name)) return name;
  return unicode;
}

}  // namespace echoplot
