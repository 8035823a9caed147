#pragma once
// A fresh folder under /tmp for a test that starts the built program, removed with everything in it
// at the end.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace echoplot::test {

class TTempFolder {
 public:
  // `prefix`: the start of the folder's name, saying which test made it.
  explicit TTempFolder(const std::string& prefix) {
    std::string name = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(name.data()) != nullptr) FPath = name;
  }
  ~TTempFolder() {
    std::error_code ignored;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  const std::string& Path() const { return FPath; }
  std::string operator/(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

}  // namespace echoplot::test
