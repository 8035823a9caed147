#pragma once
// The program's per-user data folder, where the database lives: $XDG_DATA_HOME (an absolute path;
// else ~/.local/share) followed by "Quorvel/Echoplot". The folder is created when missing.
#include <stdexcept>
#include <string>

namespace echoplot {

// The data folder cannot be determined or used; the text says which folder and why, in English. The
// kind, the folder and the system's error code let the user interface say it in the program's language.
class EDataFolderError : public std::runtime_error {
 public:
  enum TKind {
    dfUndetermined,  // neither XDG_DATA_HOME nor HOME names an absolute folder
    dfRoot,          // the composed folder would be the file-system root
    dfNotCreated,    // the folder or one of its parents cannot be created (ErrorCode() says why)
    dfNotAFolder,    // something that is not a folder stands in the folder's place
    dfNotWritable,   // the folder cannot be written (ErrorCode() says why)
  };
  explicit EDataFolderError(TKind kind, const std::string& folder = {}, int errorCode = 0);

  TKind Kind() const { return FKind; }
  const std::string& Folder() const { return FFolder; }
  int ErrorCode() const { return FErrorCode; }
  // The English text of the kind: "%s" for the folder where the kind names one, then "%s" for the
  // system's reason where it has one. A source text of the language tables.
  const char* Pattern() const { return PatternOf(FKind); }
  static const char* PatternOf(TKind kind);

 private:
  TKind FKind;
  std::string FFolder;
  int FErrorCode;
};

// Composes the folder from the two environment values (either may be null). An empty or relative
// base is an error: the result must never be a path at the file-system root.
std::string ComposeDataFolder(const char* xdgDataHome, const char* home);

// The data folder, created with its parents when missing; raises EDataFolderError when it cannot be
// determined or created, or is not a writable folder.
std::string GetDataFolder();

// Replaces the rule above with a fixed folder (tests, the platform service object); empty restores it.
void SetDataFolderOverride(const std::string& folder);

}  // namespace echoplot
