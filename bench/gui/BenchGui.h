#pragma once
// What the GUI benchmarks share: colours without a database, and their lists of sizes.
#include <string>
#include <vector>

#include "GUI/GUI.ColorSchemes.h"

namespace benchgui {

// Colours without a database: the light default.
class TBenchColors : public echoplot::TColorSchemeSource {
 public:
  std::string GetString(const std::string&, const std::string& d) const override { return d; }
  echoplot::TColor GetColor(const std::string&, echoplot::TColor d) const override { return d; }
  bool IsSystemDarkTheme() const override { return false; }
};

// "1000,10000" as numbers.
inline std::vector<int> ParseList(const char* text) {
  std::vector<int> out;
  std::string s(text);
  size_t pos = 0;
  while (pos <= s.size()) {
    const size_t comma = s.find(',', pos);
    out.push_back(std::stoi(s.substr(pos, comma - pos)));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

}  // namespace benchgui
