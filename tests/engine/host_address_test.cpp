#include "Core/Core.HostAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace echoplot {
namespace {

using namespace std::string_literals;

TEST(HostAddress, AcceptsAddressLiteralsAndNamesByTheDnsRules) {
  const std::string label63(63, 'a');
  // 4 labels of 63 and a final one: 63*4 + 4 dots + 1 = 257 is too long; 3 labels + 61 = 253 fits.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  struct TCase {
    std::string Text;
    bool Valid;
    const char* Why;
  };
  const TCase cases[] = {
      {"192.0.2.1", true, "IPv4"},
      {"010.1.1.1", true, "leading zeros are decimal"},
      {"192.0.2.256", false, "octet out of range, and all-digit last label is no name"},
      {"1.2.3", false, "all-digit last label"},
      {"::1", true, "IPv6 loopback"},
      {"2001:db8::53", true, "IPv6"},
      {"::ffff:192.0.2.1", true, "IPv6 with an IPv4 part"},
      {"2001:db8:::1", false, "three colons"},
      {"fe80::1%eth0", false, "a zone the probes cannot use"},
      {"example.org", true, "name"},
      {"Example.ORG.", true, "one final dot"},
      {"localhost", true, "one label"},
      {"xn--rger-koa.test", true, "ASCII form of an internationalised name"},
      {"3com.example", true, "a label may begin with a digit"},
      {"a-b.example", true, "inner hyphen"},
      {"-ab.example", false, "leading hyphen"},
      {"ab-.example", false, "trailing hyphen"},
      {"a_b.example", false, "underscore"},
      {"a..example", false, "empty label"},
      {".example", false, "leading dot"},
      {"example.org..", false, "two final dots"},
      {"exa mple.org", false, "blank"},
      {"192.0.2.1 ", false, "trailing blank"},
      {"127.0.0. 1", false, "blank inside an address"},
      {"127.0.0.1\0evil"s, false, "NUL and text after an address"},
      {"host\x01.example", false, "control character"},
      {"\xC3\x84rger.test", false, "not in ASCII form"},
      {label63 + ".example", true, "63-character label"},
      {label63 + "a.example", false, "64-character label"},
      {name253, true, "253 characters"},
      {name253 + ".", true, "253 characters and a final dot"},
      {name253 + "b", false, "254 characters"},
      {std::string(1 << 20, 'a'), false, "1 MiB"},
      {"", false, "empty"},
  };
  for (const TCase& c : cases) EXPECT_EQ(IsHostAddressText(c.Text), c.Valid) << c.Why;
}

TEST(HostAddress, ChecksUtf8AndControlCharacters) {
  struct TCase {
    std::string Text;
    bool Utf8;
    bool Control;
    const char* Why;
  };
  const TCase cases[] = {
      {"plain", true, false, "ASCII"},
      {"\xC3\xA4rger \xF0\x9F\x98\x80", true, false, "two- and four-byte forms"},
      {"\xC2\xA0", true, false, "no-break space is no control character"},
      {"a\tb", true, true, "tab"},
      {"a\0b"s, true, true, "NUL"},
      {"a\x7F", true, true, "DEL"},
      {"a\xC2\x85", true, true, "C1 next-line"},
      {"\xC3", false, false, "cut short"},
      {"\x80", false, false, "continuation without a lead"},
      {"\xC0\xAF", false, false, "overlong two-byte form"},
      {"\xE0\x80\xAF", false, false, "overlong three-byte form"},
      {"\xED\xA0\x80", false, false, "surrogate"},
      {"\xF4\x90\x80\x80", false, false, "above U+10FFFF"},
      {"\xFF", false, false, "never a UTF-8 byte"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(IsValidUTF8(c.Text), c.Utf8) << c.Why;
    if (c.Utf8) {
      EXPECT_EQ(HasControlCharacter(c.Text), c.Control) << c.Why;
    }
  }
}

}  // namespace
}  // namespace echoplot
