#pragma once
// What counts as a host entry: an address (an IPv4 or IPv6 address literal, a zone-scoped IPv6
// literal, or a host name) and an optional display name. The host dialog, the host import and the
// configuration import all check entries here, so that one rule decides what may be monitored.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace echoplot {

constexpr size_t kMaxHostNameLength = 253;  // characters of the ASCII form, without a final dot
constexpr size_t kMaxHostLabelLength = 63;  // characters
// Limits of an entry as entered, in characters (code points). No host name is longer than 253
// characters in any script, nor a scoped IPv6 literal (45 + "%" + a 15-character interface name).
constexpr size_t kMaxAddressLength = 253;
constexpr size_t kMaxDisplayNameLength = 256;

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool IsValidUTF8(std::string_view text);
// A C0 control character (NUL included), DEL or a C1 control character (U+0080 to U+009F) in a
// text that is valid UTF-8.
bool HasControlCharacter(std::string_view utf8);
// A character that steers the direction of text around it (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069), or a line or paragraph separator (U+2028, U+2029), in valid UTF-8.
bool HasBidiOrSeparator(std::string_view utf8);
// An address the probes read without a name service: what TryStrToIPAddr reads without a zone, IPv6
// texts with an embedded IPv4 part ("::ffff:192.0.2.1"), and IPv6 texts with a zone ("fe80::1%eth0",
// "fe80::1%2"), whose interface need not exist yet; an interface index lies in 1 to 4294967295.
bool IsIPAddressLiteral(const std::string& text);
// An IPv4 address in one of the shorter or other-base forms that the system's resolver reads as a
// number without asking a name service: "127.1", "2130706433", "0x7f.1", "0177.1".
bool IsIPv4NumberForm(std::string_view text);
// An IPv4 number form that is not four decimal parts and has a part with a leading zero ("0177.1",
// "012.077.1", "0x7f.010.0.1", "017700000001"). The resolver reads such a part as octal, but four
// decimal parts are read as decimal ("0177.0.0.1" is 177.0.0.1): the program has no one reading for
// these and monitors none of them.
bool IsIPv4FormWithLeadingZero(std::string_view text);
// Reads an IPv4 number form as the resolver does, in network byte order; false for any other text
// and for the forms IsIPv4FormWithLeadingZero names.
bool TryIPv4NumberForm(std::string_view text, std::array<uint8_t, 4>& address);
// A host name as the system's resolver takes it, in ASCII: at most 253 characters (one final dot
// allowed), labels of 1 to 63 printable characters. Names known to a name service need not be
// letter-digit-hyphen names ("_gateway", "printer!2.lan", "-lead.lan"); left out are the characters
// that belong to other forms of an address (":" of IPv6 and ports, "%" of zones, "/" of paths and
// prefixes). A last label of digits only is an IPv4 number form or nothing: "192.0.2.256" is a
// mistyped address, no name.
bool IsHostName(std::string_view text);
// An address literal or a host name in ASCII.
bool IsHostAddressText(const std::string& text);

// What is wrong with a host entry.
enum class THostEntryFault : uint8_t {
  None,
  AddressEmpty,
  AddressTooLong,
  AddressHasSpace,
  AddressBadText,  // control or text-direction characters, or invalid UTF-8
  AddressNotHost,  // neither an address literal nor a host name the resolver can look up
  AddressBadZone,  // an IPv6 address whose interface after "%" is no interface name or index
  AddressLeadingZero,  // an IPv4 form that is not four decimal parts, with a leading zero
  NameTooLong,
  NameBadText,  // control or text-direction characters, or invalid UTF-8
};

// The outcome of CheckHostEntry.
struct THostEntryCheck {
  THostEntryFault Fault = THostEntryFault::None;
  // When valid: the address as it is stored and shown, both trimmed: as typed ("127.1",
  // "Example.ORG"), but an internationalised name in Unicode ("bücher.example") whatever form it was
  // entered in, so that its two forms are one host. Whether the name resolves is not asked here (the
  // name service may be slow or away): a host that does not resolve shows offline.
  std::string Address;
  std::string DisplayName;

  bool Valid() const { return Fault == THostEntryFault::None; }
  // The fault is in the display name (a dialog puts the focus there).
  bool InDisplayName() const { return Fault == THostEntryFault::NameTooLong || Fault == THostEntryFault::NameBadText; }
  // What is wrong, translated, for a person; empty when valid.
  std::string Message() const;
};

// Checks one host entry as a person or a file gave it. Both texts lose the characters with codes 0
// to 32 at both ends first. Never throws for any bytes.
THostEntryCheck CheckHostEntry(std::string_view address, std::string_view displayName);

// The English text of a fault (the source text of its translation); empty for None.
const char* HostEntryFaultText(THostEntryFault fault);

}  // namespace echoplot
