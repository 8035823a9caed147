// A fresh folder of this user only (mode 700) straight under /tmp, whatever TMPDIR says, removed with
// everything in it at the end. For runtime folders and for files another user must reach: a socket
// path has room for 107 bytes, and TMPDIR may be long or closed to everybody else (libpam-tmpdir sets
// /tmp/user/<uid> with mode 700). The name stays short: "/tmp/" + prefix + "-XXXXXX".
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

class TShortTempFolder {
 public:
  // `prefix`: the start of the folder's name, saying which test made it; empty Path() when the folder
  // could not be made.
  explicit TShortTempFolder(const std::string& prefix) {
    std::string name = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(name.data()) != nullptr) FPath = name;
  }
  ~TShortTempFolder() {
    if (FPath.empty()) return;
    namespace fs = std::filesystem;
    std::error_code ignored;
    // Tests may leave folders without permissions behind; they are opened again to be removed.
    fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(FPath, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
      if (it->is_directory(ignored) && !it->is_symlink(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(FPath, ignored);
  }
  TShortTempFolder(const TShortTempFolder&) = delete;
  TShortTempFolder& operator=(const TShortTempFolder&) = delete;

  bool IsValid() const { return !FPath.empty(); }
  const std::string& Path() const { return FPath; }
  std::string operator/(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

}  // namespace test_support
