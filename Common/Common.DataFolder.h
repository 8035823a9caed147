#pragma once
// The program's per-user data folder, where the database lives: $XDG_DATA_HOME (an absolute path;
// else ~/.local/share) followed by "Quorvel/Echoplot". The folder is created when missing.
#include <stdexcept>
#include <string>

namespace echoplot {

// The data folder cannot be determined or used; the text says which folder and why.
class EDataFolderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
