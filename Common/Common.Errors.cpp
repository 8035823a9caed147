/*
 * Builds the texts of operating-system errors: OSErrorText through strerror, and SystemErrorReason
 * in English through strerrordesc_np, which returns null for an unknown code.
 */
#include "Common/Common.Errors.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace echoplot {

std::string OSErrorText(int code) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "System error. Code: %d. ", code);
  return buf + std::string(std::strerror(code));
}

std::string SystemErrorReason(int code) {
  if (const char* text = ::strerrordesc_np(code)) return text;
  return "Unknown error " + std::to_string(code);
}

EOSError::EOSError(int errorCode) : std::runtime_error(OSErrorText(errorCode)), Code(errorCode) {}
EOSError::EOSError(int errorCode, const std::string& fileName)
    : std::runtime_error(OSErrorText(errorCode) + ": " + fileName), Code(errorCode), FFileName(fileName) {}

}  // namespace echoplot
