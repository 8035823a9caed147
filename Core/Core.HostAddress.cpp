#include "Core/Core.HostAddress.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "Common/Common.Lang.h"
#include "NetUtil/NetUtil.h"

namespace echoplot {

bool IsValidUTF8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t code;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      code = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code = c & 0x07u;
    } else {
      return false;  // a continuation byte without a lead, C0/C1 (overlong two-byte forms), F5..FF
    }
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      code = code << 6 | (next & 0x3Fu);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))) return false;
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    i += length;
  }
  return true;
}

bool HasControlCharacter(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

namespace {

// The code point at `i` of valid UTF-8, and its length in bytes.
uint32_t CodePointAt(std::string_view utf8, size_t i, size_t& length) {
  const auto c = static_cast<unsigned char>(utf8[i]);
  if (c < 0x80) {
    length = 1;
    return c;
  }
  length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  uint32_t code = c & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
  for (size_t k = 1; k < length && i + k < utf8.size(); ++k)
    code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
  return code;
}

size_t CodePointCount(std::string_view utf8) {
  size_t count = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) ++count;
  return count;
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A blank or any other space character of Unicode, in valid UTF-8.
bool HasSpace(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    size_t length;
    const uint32_t cp = CodePointAt(utf8, i, length);
    if (cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F ||
        cp == 0x205F || cp == 0x3000)
      return true;
    i += length;
  }
  return false;
}

// An interface name as a zone: what the kernel allows in one (no blank, "/" or ":"), kept to
// printable ASCII, or an interface index (digits only), which is never 0 and fits in 32 bits.
bool IsZone(std::string_view zone) {
  if (zone.empty() || zone.size() >= IF_NAMESIZE) return false;
  for (char c : zone) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '/' || c == ':' || c == '%') return false;
  }
  if (zone.find_first_not_of("0123456789") != std::string_view::npos) return true;
  uint64_t index = 0;
  for (char c : zone) index = index * 10 + static_cast<uint64_t>(c - '0');  // at most 15 digits
  return index >= 1 && index <= UINT32_MAX;
}

bool IsUnscopedLiteral(const std::string& text) {
  TIPAddr address;
  if (TryStrToIPAddr(text, address) && address.ScopeId == 0) return true;
  in6_addr v6;
  return text.find(':') != std::string::npos && inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

}  // namespace

bool HasBidiOrSeparator(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    size_t length;
    const uint32_t cp = CodePointAt(utf8, i, length);
    if (cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) ||
        (cp >= 0x2066 && cp <= 0x2069))
      return true;
    i += length;
  }
  return false;
}

bool IsIPAddressLiteral(const std::string& text) {
  // TryStrToIPAddr skips blanks inside the text; an address with a blank is no literal here.
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
  const size_t percent = text.find('%');
  if (percent == std::string::npos) return IsUnscopedLiteral(text);
  // A zone belongs to an IPv6 address only; the interface is looked for when the host is probed.
  const std::string address = text.substr(0, percent);
  return address.find(':') != std::string::npos && IsUnscopedLiteral(address) &&
         IsZone(std::string_view(text).substr(percent + 1));
}

bool IsIPv4NumberForm(std::string_view text) {
  // inet_aton reads no further than a blank; the characters of the number forms only, then.
  if (text.empty() || text.size() > kMaxHostNameLength ||
      text.find_first_not_of("0123456789abcdefABCDEFxX.") != std::string_view::npos)
    return false;
  in_addr address;
  return inet_aton(std::string(text).c_str(), &address) != 0;
}

bool IsIPv4FormWithLeadingZero(std::string_view text) {
  if (!IsIPv4NumberForm(text)) return false;
  std::array<uint8_t, 4> quad;
  if (TryStrToIPv4(std::string(text), quad)) return false;  // four decimal parts: decimal
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('.', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    if (part.size() >= 2 && part[0] == '0' && part[1] != 'x' && part[1] != 'X') return true;
    start = end + 1;
  }
  return false;
}

bool TryIPv4NumberForm(std::string_view text, std::array<uint8_t, 4>& address) {
  if (!IsIPv4NumberForm(text) || IsIPv4FormWithLeadingZero(text)) return false;
  in_addr parsed;
  if (inet_aton(std::string(text).c_str(), &parsed) == 0) return false;
  std::memcpy(address.data(), &parsed.s_addr, 4);  // s_addr is in network byte order
  return true;
}

bool IsHostName(std::string_view text) {
  if (IsIPv4NumberForm(text)) return true;  // "127.1." is neither: a name lookup in the end
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  if (text.empty() || text.size() > kMaxHostNameLength) return false;
  size_t start = 0;
  std::string_view last;
  while (start <= text.size()) {
    size_t end = text.find('.', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view label = text.substr(start, end - start);
    if (label.empty() || label.size() > kMaxHostLabelLength) return false;
    for (char c : label) {
      const auto u = static_cast<unsigned char>(c);
      if (u <= 0x20 || u >= 0x7F || c == ':' || c == '%' || c == '/') return false;
    }
    last = label;
    start = end + 1;
  }
  return last.find_first_not_of("0123456789") != std::string_view::npos;
}

bool IsHostAddressText(const std::string& text) { return IsIPAddressLiteral(text) || IsHostName(text); }

// ---- host entries ---------------------------------------------------------------------------------

const char* HostEntryFaultText(THostEntryFault fault) {
  switch (fault) {
    case THostEntryFault::None: return "";
    case THostEntryFault::AddressEmpty: return "Please enter an address or hostname.";
    case THostEntryFault::AddressTooLong: return "The address is too long (at most %d characters).";
    case THostEntryFault::AddressHasSpace: return "Address cannot contain spaces.";
    case THostEntryFault::AddressBadText:
      return "The address contains control characters, text direction characters or invalid text.";
    case THostEntryFault::AddressNotHost: return "The address is neither an IP address nor a valid host name.";
    case THostEntryFault::NameTooLong: return "The display name is too long (at most %d characters).";
    case THostEntryFault::NameBadText:
      return "The display name contains control characters, text direction characters or invalid text.";
    case THostEntryFault::AddressBadZone:
      return "The address is an IPv6 address with an invalid interface (zone): give an interface name or an "
             "index from 1 to 4294967295 after the percent sign.";
    case THostEntryFault::AddressLeadingZero:
      return "A part of this IPv4 address has a leading zero: write the address as four decimal numbers, or "
             "leave out the leading zeros.";
  }
  return "";
}

std::string THostEntryCheck::Message() const {
  switch (Fault) {
    case THostEntryFault::None: return {};
    case THostEntryFault::AddressTooLong:
      return TranslateFormat(HostEntryFaultText(Fault), {static_cast<long long>(kMaxAddressLength)});
    case THostEntryFault::NameTooLong:
      return TranslateFormat(HostEntryFaultText(Fault), {static_cast<long long>(kMaxDisplayNameLength)});
    default: return Lang().Translate(HostEntryFaultText(Fault));
  }
}

namespace {

// The stored form of an address whose text passed the character checks, or empty when it is no host
// address. An ASCII entry is kept as typed (an ASCII form of an internationalised name is shown in
// Unicode). Other text goes through IDNA, which also refuses text-direction characters and mixed
// directions inside a label: the resolver looks such names up by their ASCII form, and has no other
// for what IDNA refuses.
std::string StoredHostAddress(const std::string& address) {
  if (IsIPAddressLiteral(address)) return address;
  const bool givenInAscii =
      std::all_of(address.begin(), address.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (givenInAscii) return IsHostName(address) ? HostNameToUnicode(address) : std::string();
  const std::string ascii = HostNameToAscii(address);
  if (ascii.empty() || !IsHostName(ascii)) return {};
  const std::string unicode = HostNameToUnicode(ascii);
  // No label needs Unicode: a name given in other forms of ASCII letters (full-width
  // "ｅｘａｍｐｌｅ．ｏｒｇ") is kept as the name it resolves as.
  if (unicode == ascii) return ascii;
  // A name that does not survive the way back (it would resolve to another name) is refused.
  return HostNameToAscii(unicode) == ascii ? unicode : std::string();
}

}  // namespace

THostEntryCheck CheckHostEntry(std::string_view addressText, std::string_view nameText) {
  THostEntryCheck result;
  const std::string_view address = TrimBlanks(addressText);
  const std::string_view name = TrimBlanks(nameText);
  const auto fail = [&result](THostEntryFault fault) {
    result.Fault = fault;
    return result;
  };
  if (address.empty()) return fail(THostEntryFault::AddressEmpty);
  // Over-long text is refused before anything else reads it character by character.
  if (address.size() > 4 * kMaxAddressLength) return fail(THostEntryFault::AddressTooLong);
  if (!IsValidUTF8(address) || HasControlCharacter(address) || HasBidiOrSeparator(address))
    return fail(THostEntryFault::AddressBadText);
  if (CodePointCount(address) > kMaxAddressLength) return fail(THostEntryFault::AddressTooLong);
  if (HasSpace(address)) return fail(THostEntryFault::AddressHasSpace);
  std::string stored = StoredHostAddress(std::string(address));
  if (stored.empty()) {
    const size_t percent = address.find('%');
    if (percent != std::string_view::npos && address.find(':') < percent &&
        IsUnscopedLiteral(std::string(address.substr(0, percent))))
      return fail(THostEntryFault::AddressBadZone);
    return fail(THostEntryFault::AddressNotHost);
  }
  // Checked on the stored form: a name in other ASCII letters ("０１７７．１") is read as this too.
  if (IsIPv4FormWithLeadingZero(stored)) return fail(THostEntryFault::AddressLeadingZero);
  if (name.size() > 4 * kMaxDisplayNameLength) return fail(THostEntryFault::NameTooLong);
  if (!IsValidUTF8(name) || HasControlCharacter(name) || HasBidiOrSeparator(name))
    return fail(THostEntryFault::NameBadText);
  if (CodePointCount(name) > kMaxDisplayNameLength) return fail(THostEntryFault::NameTooLong);
  result.Address = std::move(stored);
  result.DisplayName = std::string(name);
  return result;
}

}  // namespace echoplot
