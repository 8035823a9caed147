#pragma once
// Exceptions shared by the engine and the platform layer.
#include <stdexcept>
#include <string>

namespace echoplot {

// Failure of an operating-system call; the text carries the error code and the system's message.
class EOSError : public std::runtime_error {
 public:
  explicit EOSError(int errorCode);
  // `fileName`: the file the call concerned, also kept apart for a caller that words the failure itself.
  EOSError(int errorCode, const std::string& fileName);
  // A failure that has no errno of its own (for example a process that could not be started).
  explicit EOSError(const std::string& message) : std::runtime_error(message), Code(0) {}
  int ErrorCode() const { return Code; }
  // The file the failure concerns when the raiser named one, else empty.
  const std::string& FileName() const { return FFileName; }

 private:
  int Code;
  std::string FFileName;
};

// "System error. Code: N. " followed by the system's text for errno value N.
std::string OSErrorText(int code);
// The system's text for errno value N in English, whatever the locale ("Is a directory"), so that
// the language tables can say it in the program's language, which need not be the locale's.
std::string SystemErrorReason(int code);

}  // namespace echoplot
