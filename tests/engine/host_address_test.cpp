/*
 * Checks the screening of a host the user types in. IsHostAddressText decides whether text is an
 * address literal or a host name in the forms the system resolver accepts. IsValidUTF8 and
 * HasControlCharacter screen raw bytes. CheckHostEntry trims and normalises an address and a
 * display name and reports one THostEntryFault with a message. The last test switches the shared
 * Lang() object through every language and sets it back to English at its end, so later tests read
 * English messages.
 */
#include "Core/Core.HostAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Common.Lang.h"

namespace echoplot {
namespace {

using namespace std::string_literals;

TEST(HostAddress, AcceptsAddressLiteralsAndNamesAsTheResolverTakesThem) {
  // A label of 63 characters, the longest a DNS label may have, used to build names exactly at and
  // just past the length limits.
  const std::string label63(63, 'a');
  // 4 labels of 63 and a final one: 63*4 + 4 dots + 1 = 257 is too long; 3 labels + 61 = 253 fits.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  struct TCase {
    std::string Text;
    bool Valid;
    const char* Why;
  };
  // Short IPv4 forms with one to three parts, a single 32-bit number and hexadecimal parts are
  // accepted as the resolver reads them; 4294967296 is 2^32, one past the largest 32-bit value,
  // and a zone after the percent sign may be an interface name or an index from 1 to 4294967295.
  const TCase cases[] = {
      {"192.0.2.1", true, "IPv4"},
      {"010.1.1.1", true, "leading zeros are decimal"},
      {"192.0.2.256", false, "octet out of range, and all-digit last label is no name"},
      {"1.2.3", true, "a short IPv4 form (1.2.0.3 to the resolver)"},
      {"127.1", true, "a short IPv4 form"},
      {"127.1.", false, "a short IPv4 form with a final dot reads as no number"},
      {"2130706433", true, "an IPv4 address as one number"},
      {"0x7f.1", true, "hexadecimal parts"},
      {"0177.0.0.1", true, "four decimal parts with a leading zero"},
      {"1.2.3.4.5", false, "five numbers are no address and no name"},
      {"4294967296", false, "a number beyond 32 bits"},
      {"::1", true, "IPv6 loopback"},
      {"2001:db8::53", true, "IPv6"},
      {"::ffff:192.0.2.1", true, "IPv6 with an IPv4 part"},
      {"2001:db8:::1", false, "three colons"},
      {"fe80::1%eth0", true, "a zone-scoped link-local address"},
      {"fe80::1%2", true, "a zone by interface index"},
      {"fe80::1%", false, "an empty zone"},
      {"fe80::1%eth0%eth1", false, "two zones"},
      {"fe80::1%eth/0", false, "a slash in a zone"},
      {"fe80::1%abcdefghijklmnop", false, "a zone longer than an interface name"},
      {"fe80::1%4294967295", true, "the largest interface index"},
      {"fe80::1%4294967296", false, "an interface index beyond 32 bits"},
      {"fe80::1%0", false, "interface index 0"},
      {"192.0.2.1%eth0", false, "a zone after an IPv4 address"},
      {"example.org", true, "name"},
      {"Example.ORG.", true, "one final dot"},
      {"localhost", true, "one label"},
      {"xn--rger-koa.test", true, "ASCII form of an internationalised name"},
      {"3com.example", true, "a label may begin with a digit"},
      {"a-b.example", true, "inner hyphen"},
      {"-ab.example", true, "leading hyphen, as a name service may know it"},
      {"ab-.example", true, "trailing hyphen"},
      {"printer!2.lan", true, "punctuation, as a name service may know it"},
      {"example.org/path", false, "a path"},
      {"example.org:80", false, "a port"},
      {"a_b.example", true, "underscore, as the resolver takes it"},
      {"_gateway", true, "systemd's name of the default router"},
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
  // Valid means the text could be handed to the resolver as it stands; the reason is streamed into
  // any failure so the failing row can be found.
  for (const TCase& c : cases) EXPECT_EQ(IsHostAddressText(c.Text), c.Valid) << c.Why;
}

TEST(HostAddress, ChecksUtf8AndControlCharacters) {
  struct TCase {
    std::string Text;
    bool Utf8;
    bool Control;
    const char* Why;
  };
  // UTF-8 is refused for truncated sequences, stray continuation bytes, overlong forms, surrogates
  // and values past U+10FFFF; control characters cover C0, DEL and the C1 range but not the
  // no-break space.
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
    // HasControlCharacter is checked only on rows that are valid UTF-8; its result on broken text
    // is left open.
    if (c.Utf8) {
      EXPECT_EQ(HasControlCharacter(c.Text), c.Control) << c.Why;
    }
  }
}

TEST(HostEntry, AcceptsWhatTheResolverTakesAndRefusesUnsafeText) {
  using F = THostEntryFault;
  struct TCase {
    std::string Address;
    std::string Name;
    F Fault;
    // Empty on every invalid row, because a faulty entry stores no address.
    const char* Stored;  // the stored address when valid
    const char* Why;
  };
  // One letter followed by 1000 combining marks, 2001 bytes in all: it shows as a single letter
  // but exceeds the 256-character name limit whether counted in bytes or code points.
  const std::string combining1000 = [] {
    std::string text = "a";
    for (int i = 0; i < 1000; ++i) text += "\xCC\x81";  // U+0301
    return text;
  }();
  // Valid rows give the stored form: blanks at both ends are trimmed, an internationalised name is
  // stored in lower-case Unicode and its ASCII form is shown decoded, while plain ASCII names,
  // short IPv4 forms and ASCII forms that do not decode cleanly are kept as typed. A malformed
  // zone on an IPv6 address is AddressBadZone, but any zone after an IPv4 address or a name is
  // AddressNotHost. 0177.0.0.1 passes because four parts are decimal, while 0177.1 fails with
  // AddressLeadingZero because the resolver would read that short form as octal.
  const TCase cases[] = {
      {"  192.0.2.1\t", " Router ", F::None, "192.0.2.1", "blanks at both ends are trimmed"},
      {"_gateway", "", F::None, "_gateway", "underscore label"},
      {"fe80::1%eth0", "Link", F::None, "fe80::1%eth0", "zone-scoped link-local"},
      {"Example.ORG", "", F::None, "Example.ORG", "an ASCII name keeps its letter case"},
      {"b\xC3\xBC" "cher.example", "", F::None, "b\xC3\xBC" "cher.example", "internationalised name in Unicode"},
      {"B\xC3\x9C" "CHER.example", "", F::None, "b\xC3\xBC" "cher.example", "mapped to its lower-case form"},
      {"xn--bcher-kva.example", "", F::None, "b\xC3\xBC" "cher.example", "an ASCII form is shown in Unicode"},
      {"\xEF\xBD\x85\xEF\xBD\x98\xEF\xBD\x81\xEF\xBD\x8D\xEF\xBD\x90\xEF\xBD\x8C\xEF\xBD\x85\xEF\xBC\x8E"
       "org", "", F::None, "example.org", "full-width letters are kept as the name they resolve as"},
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.example", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", F::None,
       "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.example", "right-to-left script without controls"},
      {"", "Name", F::AddressEmpty, "", "empty"},
      {" \t ", "", F::AddressEmpty, "", "blank"},
      {"exa mple.org", "", F::AddressHasSpace, "", "inner blank"},
      {"exa\xC2\xA0mple.org", "", F::AddressHasSpace, "", "no-break space"},
      {"exa\xE3\x80\x80mple.org", "", F::AddressHasSpace, "", "ideographic space"},
      {"host\nexample.org", "", F::AddressBadText, "", "line break inside"},
      {std::string("127.0.0.1\0evil", 14), "", F::AddressBadText, "", "NUL and text after an address"},
      {"\xFF\xFE" "192.0.2.4", "", F::AddressBadText, "", "invalid UTF-8"},
      {"ex\xE2\x80\xAE" "ample.org", "", F::AddressBadText, "", "right-to-left override"},
      {"xn--ucher-2j6b.example", "", F::None, "xn--ucher-2j6b.example",
       "an ASCII form that hides an override is kept and shown as typed"},
      {"xn--zz.example", "", F::None, "xn--zz.example", "broken ASCII form, kept as typed"},
      {"127.1", "", F::None, "127.1", "a short IPv4 form, kept as typed"},
      {"fe80::1%4294967296", "", F::AddressBadZone, "", "a zone that can never be valid"},
      {"fe80::1%0", "", F::AddressBadZone, "", "interface index 0"},
      {"fe80::1%", "", F::AddressBadZone, "", "an empty zone"},
      {"fe80::1%eth/0", "", F::AddressBadZone, "", "a slash in a zone"},
      {"192.0.2.1%eth0", "", F::AddressNotHost, "", "a zone belongs to IPv6 addresses only"},
      {"example.org%eth0", "", F::AddressNotHost, "", "a zone after a name"},
      {"0177.0.0.1", "", F::None, "0177.0.0.1", "four decimal parts: leading zeros are decimal"},
      {"0x7f.1", "", F::None, "0x7f.1", "a hexadecimal part says its base"},
      {"0177.1", "", F::AddressLeadingZero, "", "a short form with a leading zero (octal to the resolver)"},
      {"012.077.1", "", F::AddressLeadingZero, "", "leading zeros in three parts"},
      {"0x7f.010.0.1", "", F::AddressLeadingZero, "", "four parts, one hexadecimal and one with a leading zero"},
      {"017700000001", "", F::AddressLeadingZero, "", "one number with a leading zero"},
      {"\xEF\xBC\x90\xEF\xBC\x91\xEF\xBC\x97\xEF\xBC\x97\xEF\xBC\x8E\xEF\xBC\x91", "", F::AddressLeadingZero, "",
       "full-width digits read as 0177.1"},
      {"a\xD7\xA9.example", "", F::AddressNotHost, "", "mixed directions in one label"},
      {"192.0.2.256", "", F::AddressNotHost, "", "octet out of range"},
      {"exa!mple.org", "", F::None, "exa!mple.org", "punctuation, as a name service may know it"},
      {"a..example", "", F::AddressNotHost, "", "an empty label"},
      {std::string(254, 'a'), "", F::AddressTooLong, "", "254 characters"},
      {std::string(10000, 'a'), "", F::AddressTooLong, "", "10,000 characters"},
      {std::string(253, 'a'), "", F::AddressNotHost, "", "253 characters but a 253-character label"},
      {"192.0.2.1", "Na\x01me", F::NameBadText, "", "control character in the name"},
      {"192.0.2.1", "Name\r\nX", F::NameBadText, "", "line break in the name"},
      {"192.0.2.1", "\xE2\x80\xAE" "evil", F::NameBadText, "", "unclosed right-to-left override"},
      {"192.0.2.1", "a\xE2\x81\xA6" "b\xE2\x81\xA9", F::NameBadText, "", "isolates"},
      {"192.0.2.1", "a\xE2\x80\x8F", F::NameBadText, "", "right-to-left mark"},
      {"192.0.2.1", "a\xE2\x80\xA8" "b", F::NameBadText, "", "line separator"},
      {"192.0.2.1", "\xC3(", F::NameBadText, "", "invalid UTF-8 in the name"},
      {"192.0.2.1", std::string(256, 'n'), F::None, "192.0.2.1", "256 characters of name"},
      {"192.0.2.1", std::string(257, 'n'), F::NameTooLong, "", "257 characters of name"},
      {"192.0.2.1", std::string(60000, 'n'), F::NameTooLong, "", "60,000 characters of name"},
      {"192.0.2.1", combining1000, F::NameTooLong, "", "1,000 combining marks"},
  };
  for (const TCase& c : cases) {
    // The result carries the fault, the stored address and, as checked below, the trimmed
    // DisplayName.
    const THostEntryCheck checked = CheckHostEntry(c.Address, c.Name);
    EXPECT_EQ(checked.Fault, c.Fault) << c.Why;
    EXPECT_EQ(checked.Address, c.Stored) << c.Why;
    if (checked.Valid()) {
      // A valid entry has an empty message, and every fault gives a non-empty one.
      EXPECT_EQ(checked.Message(), "") << c.Why;
    } else {
      EXPECT_NE(checked.Message(), "") << c.Why;
      // InDisplayName tells whether the fault lies in the display name; it relies on every name
      // fault being declared at or after NameTooLong in THostEntryFault, and holds only when a
      // name was given.
      EXPECT_EQ(checked.InDisplayName(), !c.Name.empty() && c.Fault >= F::NameTooLong) << c.Why;
    }
  }
  // The display name is trimmed at both ends, like the address.
  EXPECT_EQ(CheckHostEntry(" 192.0.2.1 ", " Router ").DisplayName, "Router");
  // 300 characters are past the 256-character limit; the expected English text assumes English is
  // the current language here.
  EXPECT_EQ(CheckHostEntry("192.0.2.1", std::string(300, 'n')).Message(),
            "The display name is too long (at most 256 characters).");
}

// The reasons a person reads for a zone that names no interface and for a leading zero, in every
// language, each its own.
TEST(HostEntry, ZoneAndLeadingZeroReasonsInEveryLanguage) {
  std::vector<std::string> names;
  Lang().GetLanguageNames(names);
  // Fixes the number of languages offered, so adding or removing a language makes this fail until
  // the count is changed.
  ASSERT_EQ(names.size(), 26u);
  std::string englishZone, englishZero;
  for (const std::string& name : names) {
    Lang().SetLanguage(name);
    ASSERT_EQ(Lang().LanguageName(), name);
    const std::string zone = CheckHostEntry("fe80::1%0", "").Message();
    const std::string zero = CheckHostEntry("0177.1", "").Message();
    // An empty label gives a message different from both the zone and the leading-zero ones, a
    // third text to compare both against.
    const std::string neither = CheckHostEntry("a..b.example", "").Message();
    EXPECT_NE(zone, neither) << name;
    EXPECT_NE(zero, neither) << name;
    EXPECT_NE(zone, zero) << name;
    // Every translation must keep the upper bound of the interface index as digits.
    EXPECT_NE(zone.find("4294967295"), std::string::npos) << name << ": " << zone;
    if (name == "English") {
      englishZone = zone;
      englishZero = zero;
      EXPECT_EQ(zone, "The address is an IPv6 address with an invalid interface (zone): give an interface name or "
                      "an index from 1 to 4294967295 after the percent sign.");
      EXPECT_EQ(zero, "A part of this IPv4 address has a leading zero: write the address as four decimal numbers, "
                      "or leave out the leading zeros.");
    } else {
      // A translation that equals the English text counts as untranslated.
      EXPECT_NE(zone, englishZone) << name << " says it in English";
      EXPECT_NE(zero, englishZero) << name << " says it in English";
    }
  }
  // Lang() is shared by the whole process, so the language is set back for the tests that follow.
  Lang().SetLanguage("English");
}

}  // namespace
}  // namespace echoplot
