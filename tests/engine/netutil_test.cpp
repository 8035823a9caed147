/*
 * Checks NetUtil's address and host-name text helpers. TryStrToIPAddr must accept only well-formed
 * IPv4 and IPv6 text and leave its output untouched on failure. IPAddrToStr, IPv6ToStr and
 * IPv4ToStr must produce one canonical text that reads back to the same bytes. A zone after '%'
 * becomes an interface index: it reaches the socket address TSockInfo builds but is ignored by
 * TIPAddr equality. HostNameToAscii and HostNameToUnicode are checked in both directions.
 */
#include "NetUtil/NetUtil.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <random>

namespace echoplot {
namespace {

// One row of the parse table. canonical is read only when valid is true, and a ':' in it decides
// which address type the parse must yield.
struct ParseCase {
  const char* name;
  const char* text;
  bool valid;
  const char* canonical;  // IPAddrToStr of the result
};

TEST(IPAddrText, ParsesOnlyWellFormedAddresses) {
  const ParseCase cases[] = {
      {"plain IPv4", "192.168.1.1", true, "192.168.1.1"},
      {"blanks around and a tab inside are removed", "  192.168.\t1.1 ", true, "192.168.1.1"},
      {"line breaks and a no-break space are white space", "\r\n10.0.0.1\xC2\xA0", true, "10.0.0.1"},
      {"010.1.1.1 leading zeros are decimal", "010.1.1.1", true, "10.1.1.1"},
      {"008 is decimal, not a bad octal", "008.009.1.1", true, "8.9.1.1"},
      {"256 is out of range", "256.1.1.1", false, nullptr},
      {"five parts", "1.2.3.4.5", false, nullptr},
      {"three parts", "1.2.3", false, nullptr},
      {"an empty part counts", "1..2.3", false, nullptr},
      {"a sign is not a decimal part", "1.2.3.-1", false, nullptr},
      {"letters", "a.b.c.d", false, nullptr},
      {"empty text", "", false, nullptr},
      {"only blanks", " \t ", false, nullptr},
      {"unspecified IPv6", "::", true, "::"},
      {"IPv6 loopback", "::1", true, "::1"},
      {"trailing double colon", "1::", true, "1::"},
      {"eight groups", "1:2:3:4:5:6:7:8", true, "1:2:3:4:5:6:7:8"},
      {"leading zeros in groups", "0001:0db8:0000::0001", true, "1:db8::1"},
      {"upper case hexadecimal", "ABCD:EF01::", true, "abcd:ef01::"},
      {"blanks inside IPv6", " fe80 :: 1 ", true, "fe80::1"},
      {"seven groups and a double colon", "1:2:3:4:5:6:7::", true, "1:2:3:4:5:6:7::"},
      {"two double colons", "1::2::3", false, nullptr},
      {"single leading colon", ":1:2:3:4:5:6:7", false, nullptr},
      {"single trailing colon", "1:2:3:4:5:6:7:", false, nullptr},
      {"nine groups", "1:2:3:4:5:6:7:8:9", false, nullptr},
      {"group longer than 4", "12345::1", false, nullptr},
      {"triple colon", "1:::2", false, nullptr},
      {"too few groups without double colon", "1:2", false, nullptr},
      {"a lone colon", ":", false, nullptr},
      {"embedded IPv4 is not supported", "::ffff:1.2.3.4", false, nullptr},
      // A zone names the interface the address is reached through; the loopback interface is 1.
      {"zone by interface name", "fe80::1%lo", true, "fe80::1%lo"},
      {"zone by index is shown by name", "fe80::1%1", true, "fe80::1%lo"},
      {"zone of an interface this machine lacks", "fe80::1%nosuchif0", false, nullptr},
      {"empty zone", "fe80::1%", false, nullptr},
      {"zone index 0", "fe80::1%0", false, nullptr},
      {"zone after IPv4", "10.0.0.1%lo", false, nullptr},
      {"not hexadecimal", "12g4::1", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIPAddr a;
    // 0xEE is a marker written before parsing, so a failed parse that still wrote into the address
    // would show up in the else branch below.
    a.Addr[0] = 0xEE;
    const bool ok = TryStrToIPAddr(c.text, a);
    // ASSERT rather than EXPECT: if a case marked invalid parsed, canonical would be null, and
    // strchr on it below must not run.
    ASSERT_EQ(ok, c.valid);
    if (ok) {
      EXPECT_EQ(IPAddrToStr(a), c.canonical);
      EXPECT_EQ(a.AddrType, std::strchr(c.canonical, ':') ? atIPv6 : atIPv4);
    } else {
      EXPECT_EQ(a.Addr[0], 0xEE);  // untouched
    }
  }
}

TEST(IPAddrText, ZoneReachesTheSocketAddressAndNotTheComparison) {
  TIPAddr scoped, plain;
  ASSERT_TRUE(TryStrToIPAddr("fe80::1%lo", scoped));
  ASSERT_TRUE(TryStrToIPAddr("fe80::1", plain));
  // ScopeId holds the zone as an interface index, and a literal without '%' leaves it 0.
  EXPECT_EQ(scoped.ScopeId, 1u);
  EXPECT_EQ(plain.ScopeId, 0u);
  EXPECT_TRUE(scoped == plain) << "a reply carries no zone and must still match its echo";
  TSockInfo info(scoped, 0);
  // Data points at the socket address TSockInfo built, a sockaddr_in6 for this IPv6 address, so
  // the zone must land in sin6_scope_id.
  EXPECT_EQ(static_cast<const sockaddr_in6*>(info.Data)->sin6_scope_id, 1u);
}

TEST(HostNameText, ConvertsInternationalisedNamesBothWays) {
  // Each row gives the input, the expected ASCII form, and the Unicode form expected when that
  // ASCII form is converted back; an empty Ascii marks a refused name.
  const struct {
    const char* Name;
    const char* Ascii;    // HostNameToAscii
    const char* Unicode;  // HostNameToUnicode of the ASCII form
  } cases[] = {
      {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example", "b\xC3\xBC" "cher.example"},
      {"B\xC3\x9C" "CHER.Example", "xn--bcher-kva.example", "b\xC3\xBC" "cher.example"},
      {"Example.ORG", "Example.ORG", "Example.ORG"},  // plain ASCII stays as it is
      {"_gateway", "_gateway", "_gateway"},
      {"XN--BCHER-KVA.example", "xn--bcher-kva.example", "b\xC3\xBC" "cher.example"},
      {"ex\xE2\x80\xAE" "ample.org", "", ""},  // an override is no part of a name
      {"a\xD7\xA9.example", "", ""},            // mixed directions in one label
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(HostNameToAscii(c.Name), c.Ascii);
    // A refused name has no ASCII form to convert back, so the reverse check is skipped.
    if (*c.Ascii) {
      EXPECT_EQ(HostNameToUnicode(c.Ascii), c.Unicode);
    }
  }
  // Labels that decode to what the rules refuse are shown as they are.
  EXPECT_EQ(HostNameToUnicode("xn--ucher-2j6b.example"), "xn--ucher-2j6b.example");
  // As with the label above, the input text is handed back rather than an empty string.
  EXPECT_EQ(HostNameToUnicode("xn--zz.example"), "xn--zz.example");
}

// Builds an IPv6 address from up to eight 16-bit groups, high byte first, so 0x0db8 gives bytes 0d
// b8; groups not given stay zero. Each group takes two of the 16 bytes, so callers pass at most
// eight.
TIPAddr V6(std::initializer_list<uint16_t> groups) {
  std::array<uint8_t, 16> b{};
  size_t i = 0;
  for (uint16_t g : groups) {
    b[i++] = static_cast<uint8_t>(g >> 8);
    b[i++] = static_cast<uint8_t>(g);
  }
  return MakeIPv6Addr(b);
}

// In {0,0,1,0,0,0,1,0} there is a run of two zero groups at the start and a run of three from
// group 3. The run of three becomes '::', giving 0:0:1::1:0.
TEST(IPAddrText, FormatsIPv6WithTheFirstLongestZeroRunCompressed) {
  const struct {
    const char* name;
    TIPAddr address;
    const char* text;
  } cases[] = {
      {"loopback", V6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {"run at the end", V6({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
      {"all zero", V6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {"a single zero group is compressed too", V6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8::1:1:1:1:1"},
      {"the longer later run wins", V6({0, 0, 1, 0, 0, 0, 1, 0}), "0:0:1::1:0"},
      {"of equal runs the first wins", V6({1, 0, 0, 2, 0, 0, 3, 4}), "1::2:0:0:3:4"},
      {"no zero group", V6({1, 2, 3, 4, 5, 6, 7, 0xffff}), "1:2:3:4:5:6:7:ffff"},
      {"lower case without leading zeros", V6({0xABCD, 0x00EF, 0, 0, 0, 0, 0, 0x0A}), "abcd:ef::a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IPv6ToStr(c.address), c.text);
  }
  EXPECT_EQ(IPv4ToStr(MakeIPv4Addr({10, 0, 0, 1})), "10.0.0.1");
  TIPAddr unknown;
  // An AddrType outside the known values formats as empty text and does not count as unspecified.
  unknown.AddrType = static_cast<TAddrType>(7);
  EXPECT_EQ(IPAddrToStr(unknown), "");
  EXPECT_FALSE(IsUnspecifiedAddr(unknown));
}

TEST(IPAddrText, RoundTripOverRandomAddresses) {
  // A fixed seed makes any failure repeat with the same addresses.
  std::mt19937 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    std::array<uint8_t, 16> b{};
    // Many zero groups, so that every run length and position occurs.
    for (size_t g = 0; g < 8; ++g)
      if (rng() % 3 == 0) {
        b[g * 2] = static_cast<uint8_t>(rng());
        b[g * 2 + 1] = static_cast<uint8_t>(rng());
      }
    const TIPAddr a = MakeIPv6Addr(b);
    const std::string text = IPv6ToStr(a);
    TIPAddr back;
    ASSERT_TRUE(TryStrToIPAddr(text, back)) << text;
    ASSERT_EQ(back, a) << text;
    // The text is a standard form that the C library reads as the same address.
    in6_addr sys;
    // inet_pton returns 1 only when it parses the text as IPv6, and the memcmp checks it decoded
    // the same 16 network-order bytes.
    ASSERT_EQ(inet_pton(AF_INET6, text.c_str(), &sys), 1) << text;
    ASSERT_EQ(std::memcmp(&sys, b.data(), 16), 0) << text;

    // An IPv4 address from four random bytes goes through the same round trip in each iteration.
    const TIPAddr v4 = MakeIPv4Addr({static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                     static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())});
    ASSERT_TRUE(TryStrToIPAddr(IPv4ToStr(v4), back));
    ASSERT_EQ(back, v4);
  }
}

TEST(IPAddr, UnspecifiedConstructorsAndSocketAddress) {
  TIPAddr a;
  ASSERT_TRUE(TryStrToIPAddr("0.0.0.0", a));
  EXPECT_TRUE(IsUnspecifiedAddr(a));
  ASSERT_TRUE(TryStrToIPAddr("::", a));
  EXPECT_TRUE(IsUnspecifiedAddr(a));
  ASSERT_TRUE(TryStrToIPAddr("::1", a));
  EXPECT_FALSE(IsUnspecifiedAddr(a));

  const TIPAddr v4 = MakeIPv4Addr({192, 0, 2, 7});
  // MakeIPv4Addr puts the four bytes at the front of the 16-byte array and zeroes the other 12.
  for (size_t i = 4; i < 16; ++i) EXPECT_EQ(v4.Addr[i], 0);
  // The expected swap holds only on a little-endian host.
  EXPECT_EQ(HostToNetShort(0x1234), 0x3412);

  TSockInfo s4(v4, 8080);
  // Length is the byte size of the socket address built: 16 for this IPv4 form, 28 for the IPv6
  // form below.
  ASSERT_EQ(s4.Length, 16);
  const auto* in4 = static_cast<const sockaddr_in*>(s4.Data);
  EXPECT_EQ(in4->sin_family, AF_INET);
  // The port is stored in network order, so ntohs recovers 8080.
  EXPECT_EQ(ntohs(in4->sin_port), 8080);
  EXPECT_EQ(std::memcmp(&in4->sin_addr, v4.Addr.data(), 4), 0);

  ASSERT_TRUE(TryStrToIPAddr("2001:db8::5", a));
  TSockInfo s6(a, 443);
  ASSERT_EQ(s6.Length, 28);
  const auto* in6 = static_cast<const sockaddr_in6*>(s6.Data);
  EXPECT_EQ(in6->sin6_family, AF_INET6);
  EXPECT_EQ(ntohs(in6->sin6_port), 443);
  EXPECT_EQ(std::memcmp(&in6->sin6_addr, a.Addr.data(), 16), 0);
}

}  // namespace
}  // namespace echoplot
