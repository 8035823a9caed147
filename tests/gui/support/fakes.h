#pragma once
// Test doubles shared by the GUI tests.
#include <map>
#include <string>

#include "GUI/GUI.ColorSchemes.h"

namespace echoplot::test {

// Settings and system theme held in memory; installed as the colour-scheme source while it lives.
class TFakeColorSource : public TColorSchemeSource {
 public:
  TFakeColorSource() { SetColorSchemeSource(this); }
  ~TFakeColorSource() override { SetColorSchemeSource(nullptr); }

  std::string GetString(const std::string& key, const std::string& defaultValue) const override {
    const auto it = Values.find(key);
    return it != Values.end() ? it->second : defaultValue;
  }
  TColor GetColor(const std::string& key, TColor defaultValue) const override {
    const auto it = Values.find(key);
    if (it == Values.end()) return defaultValue;
    try {
      size_t used = 0;
      const long long value = std::stoll(it->second, &used);
      return used == it->second.size() ? static_cast<TColor>(value) : defaultValue;
    } catch (...) {
      return defaultValue;
    }
  }
  bool IsSystemDarkTheme() const override { return Dark; }

  std::map<std::string, std::string> Values;
  bool Dark = false;
};

}  // namespace echoplot::test
