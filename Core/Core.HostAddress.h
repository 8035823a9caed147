#pragma once
// What counts as a host address: an IPv4 or IPv6 address literal, or a host name by the DNS rules
// (labels of letters, digits and hyphens). Texts from files and edits pass through these checks
// before a host is made of them; internationalised names arrive here already in their ASCII form.
#include <cstddef>
#include <string>
#include <string_view>

namespace echoplot {

constexpr size_t kMaxHostNameLength = 253;  // characters, without a final dot
constexpr size_t kMaxHostLabelLength = 63;  // characters

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool IsValidUTF8(std::string_view text);
// A C0 control character (NUL included), DEL or a C1 control character (U+0080 to U+009F) in a
// text that is valid UTF-8.
bool HasControlCharacter(std::string_view utf8);
// An address the probes read without a name service: what TryStrToIPAddr reads, and IPv6 texts
// with an embedded IPv4 part ("::ffff:192.0.2.1").
bool IsIPAddressLiteral(const std::string& text);
// A host name by the DNS rules: at most 253 characters (one final dot allowed), labels of 1 to 63
// letters, digits and hyphens that neither begin nor end with a hyphen, and a last label that is
// not all digits (a mistyped IPv4 address such as "192.0.2.256" is no name).
bool IsHostName(std::string_view text);
// An address literal or a host name.
bool IsHostAddressText(const std::string& text);

}  // namespace echoplot
