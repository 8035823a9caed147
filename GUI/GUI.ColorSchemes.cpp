/*
 * Turns the stored colour settings and the system theme into the graph colour scheme in use.
 * Everything is read through a TColorSchemeSource: by default one that asks Settings() and
 * GetOSUtil(), replaceable with SetColorSchemeSource. LoadColorScheme picks a built-in base scheme
 * by name, then lets each of the six colour keys override that scheme's colour. The built-in table
 * is a function-local static, built once and returned by reference.
 */
#include "GUI/GUI.ColorSchemes.h"

#include "Common/Common.Types.h"
#include "Core/Core.Settings.h"
#include "Platform/OSUtil.h"

namespace echoplot {

namespace {

// The program's own source: the settings store and the platform service object.
class TProgramSource final : public TColorSchemeSource {
 public:
  std::string GetString(const std::string& key, const std::string& defaultValue) const override {
    return Settings().GetString(key, defaultValue);
  }
  TColor GetColor(const std::string& key, TColor defaultValue) const override {
    return Settings().GetColor(key, defaultValue);
  }
  bool IsSystemDarkTheme() const override {
    return GetOSUtil().IsSystemDarkTheme();
  }
};

// Not owned; a null pointer selects the program's own source.
const TColorSchemeSource* gSource = nullptr;  // user-interface thread only

const TColorSchemeSource& CurrentSource() {
  // Built on first use and kept for the life of the program.
  static const TProgramSource program;
  return gSource != nullptr ? *gSource : program;
}

std::string DefaultName(const TColorSchemeSource& source) {
  return source.IsSystemDarkTheme() ? "Sunset" : "Citrus";
}

}  // namespace

// Example: 0x00332211 gives red 0x11, green 0x22 and blue 0x33.
QColor ColorToQColor(TColor color, int alpha) {
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF), alpha);
}

const std::vector<TGraphColorScheme>& GetColorSchemes() {
  // The columns follow the constructor: name, latency, jitter, loss, background, grid and text,
  // each converted from #RRGGBB to the store's layout.
  static const std::vector<TGraphColorScheme> schemes = {
      {"Citrus", HexToColor(0xFFA500), HexToColor(0x9ACD32), HexToColor(0xEF4444), HexToColor(0x808080),
       HexToColor(0x666666), HexToColor(0xFFFFFF)},
      {"Frost", HexToColor(0x00ABDE), HexToColor(0x8110DE), HexToColor(0xDC2626), HexToColor(0xFFFFFF),
       HexToColor(0xDDDDDD), HexToColor(0x888888)},
      {"Springtime", HexToColor(0xA6CE39), HexToColor(0x1AB0E5), HexToColor(0xE53E3E), HexToColor(0xFFFEF8),
       HexToColor(0xDDDDDD), HexToColor(0x8B8C88)},
      {"Retro", HexToColor(0x017890), HexToColor(0xE95D22), HexToColor(0xC53030), HexToColor(0xE7E5D7),
       HexToColor(0xCCCCCC), HexToColor(0x404141)},
      {"Cranberry", HexToColor(0x666633), HexToColor(0xC20041), HexToColor(0xBE185D), HexToColor(0xFFFFFF),
       HexToColor(0xDDDDDD), HexToColor(0xBB7777)},
      {"Ocean", HexToColor(0x19BEC4), HexToColor(0xCBD47B), HexToColor(0xF87171), HexToColor(0x3F406C),
       HexToColor(0x5555AA), HexToColor(0xAABBCC)},
      {"Sunset", HexToColor(0xFF6F00), HexToColor(0xFFF600), HexToColor(0xFF5555), HexToColor(0x000000),
       HexToColor(0x555555), HexToColor(0xAAAAAA)},
  };
  return schemes;
}

const TGraphColorScheme* FindColorScheme(std::string_view name) {
  // A linear search that returns the first match in list order.
  for (const TGraphColorScheme& scheme : GetColorSchemes())
    if (SameTextAscii(scheme.Name, name)) return &scheme;
  return nullptr;
}

std::string GetDefaultColorSchemeName() { return DefaultName(CurrentSource()); }

std::unique_ptr<TGraphColorScheme> LoadColorScheme(const TColorSchemeSource& source) {
  std::string name = source.GetString("COLOR_SCHEME", "");
  // Example: a stored "Neon" is unknown, so a dark theme falls back to "Sunset". The front of the
  // list is used only when the default name is itself not in the table.
  if (name.empty()) name = DefaultName(source);
  const TGraphColorScheme* base = FindColorScheme(name);
  if (base == nullptr) base = FindColorScheme(DefaultName(source));
  if (base == nullptr) base = &GetColorSchemes().front();
  // The result is named "Custom" even when none of the six keys is stored.
  return std::make_unique<TGraphColorScheme>(
      "Custom", source.GetColor("LATENCY_COLOR", base->LatencyColor), source.GetColor("JITTER_COLOR", base->JitterColor),
      source.GetColor("LOSS_COLOR", base->LossColor), source.GetColor("BACK_COLOR", base->BackColor),
      source.GetColor("GRID_COLOR", base->GridColor), source.GetColor("TEXT_COLOR", base->TextColor));
}

std::unique_ptr<TGraphColorScheme> LoadCurrentColorScheme() { return LoadColorScheme(CurrentSource()); }

// The caller keeps the source alive until it passes nullptr.
void SetColorSchemeSource(const TColorSchemeSource* source) { gSource = source; }

}  // namespace echoplot
