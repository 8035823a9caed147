/*
 * Finds the per-user data folder, makes sure it exists and is a writable folder, and reports each
 * failure as an EDataFolderError whose kind picks one of the English patterns below. GetDataFolder
 * uses a folder set by SetDataFolderOverride when there is one. Otherwise it composes the folder
 * from the environment through ComposeDataFolder, falling back to the password database when HOME
 * is not absolute. The override is the only shared state and is read and written under its mutex.
 */
#include "Common/Common.DataFolder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "Common/Common.Errors.h"
#include "Common/Common.Lang.h"

namespace echoplot {

// Each pattern puts the folder first and the system's reason second, in the constructor's argument
// order; kinds that name no folder have no placeholder, so their arguments are left unused.
const char* EDataFolderError::PatternOf(TKind kind) {
  switch (kind) {
    case dfUndetermined:
      return "Cannot determine the data folder: neither XDG_DATA_HOME nor HOME names an absolute folder";
    case dfRoot:
      return "Cannot use the file-system root as the data folder (XDG_DATA_HOME is \"/\")";
    case dfNotCreated:
      return "Cannot create the data folder %s: %s";
    case dfNotAFolder:
      return "The data folder %s is not a folder";
    case dfNotWritable:
      return "The data folder %s is not writable: %s";
  }
  return "Cannot use the data folder %s";
}

// The English text is formed here, where no language is chosen yet; the system's reason in English too,
// whatever the locale.
EDataFolderError::EDataFolderError(TKind kind, const std::string& folder, int errorCode)
    : std::runtime_error(
          FormatPlaceholders(PatternOf(kind), {folder, errorCode != 0 ? SystemErrorReason(errorCode) : ""})),
      FKind(kind),
      FFolder(folder),
      FErrorCode(errorCode) {}

namespace {

std::mutex OverrideMutex;
std::string Override;  // guarded by OverrideMutex

bool IsAbsolute(const char* path) { return path && path[0] == '/'; }

// A lone "/" is kept so that the root can still be recognised; "/home/u//" becomes "/home/u".
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The home folder from the password database, for a process started without $HOME.
std::string HomeFromPasswd() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may report no limit (-1), and then a fixed buffer size is used.
  std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 16384));
  struct passwd pw {};
  struct passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && IsAbsolute(result->pw_dir))
    return result->pw_dir;
  return {};
}

// mkdir -p; returns 0 or the errno of the step that failed.
int CreateFolders(const std::string& path) {
  // Creates each prefix that ends before a "/" and then the whole path, so "/a/b" tries "/a" and
  // then "/a/b". EEXIST is accepted so existing parents pass; a file standing in the last place is
  // caught later by the stat check.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

}  // namespace

std::string ComposeDataFolder(const char* xdgDataHome, const char* home) {
  std::string base;
  // The XDG rule ignores a relative $XDG_DATA_HOME.
  if (IsAbsolute(xdgDataHome)) {
    base = StripTrailingSlashes(xdgDataHome);
  } else if (IsAbsolute(home)) {
    base = StripTrailingSlashes(home);
    base += base == "/" ? ".local/share" : "/.local/share";
  } else {
    throw EDataFolderError(EDataFolderError::dfUndetermined);
  }
  // A HOME of "/" gives "/.local/share" and passes, but an XDG_DATA_HOME of "/" or "//" strips to
  // "/" and is refused.
  if (base == "/")
    throw EDataFolderError(EDataFolderError::dfRoot);
  return base + "/Quorvel/Echoplot";
}

std::string GetDataFolder() {
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(OverrideMutex);
    // Copied out so the lock is not held over file-system calls; an override is used as given,
    // without the program's subfolder.
    folder = Override;
  }
  if (folder.empty()) {
    const char* home = std::getenv("HOME");
    std::string fallback;
    if (!IsAbsolute(home)) {
      fallback = HomeFromPasswd();
      home = fallback.empty() ? nullptr : fallback.c_str();
    }
    folder = ComposeDataFolder(std::getenv("XDG_DATA_HOME"), home);
  }
  if (const int error = CreateFolders(folder))
    throw EDataFolderError(EDataFolderError::dfNotCreated, folder, error);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw EDataFolderError(EDataFolderError::dfNotAFolder, folder);
  // Search permission is checked too, since creating a file inside a folder needs both.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    throw EDataFolderError(EDataFolderError::dfNotWritable, folder, errno);
  return folder;
}

void SetDataFolderOverride(const std::string& folder) {
  std::lock_guard<std::mutex> lock(OverrideMutex);
  Override = StripTrailingSlashes(folder);
}

}  // namespace echoplot
