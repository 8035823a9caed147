/*
 * Creates a uniquely named folder under the system temporary folder and removes it, contents
 * included, on destruction. It also offers whole-file reads and writes in binary mode.
 */
#include "support/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace echoplot::testing {

TTempFolder::TTempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "echoplot-test-XXXXXX").string();
  // mkdtemp fills the XXXXXX in place; on failure it throws, so no object is left with an unusable
  // path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  Folder = pattern;
}

TTempFolder::~TTempFolder() {
  std::error_code ignored;
  // Tests may leave folders without permissions behind.
  std::filesystem::permissions(Folder, std::filesystem::perms::owner_all, ignored);
  for (auto it = std::filesystem::recursive_directory_iterator(Folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(Folder, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // The stream is checked after writing, so failures to open and to write both throw.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace echoplot::testing
