#pragma once
// Graph colour schemes: six colours (latency, jitter, loss, background, grid, text), seven built-in
// named schemes, and the rule that turns the stored settings into the scheme in use.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QColor>

namespace echoplot {

// A colour as the settings store keeps it: 0x00BBGGRR, red in the low byte.
using TColor = uint32_t;

constexpr TColor RGBToColor(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<TColor>(r) | (static_cast<TColor>(g) << 8) | (static_cast<TColor>(b) << 16);
}
// From the "#RRGGBB" notation written as 0xRRGGBB.
constexpr TColor HexToColor(uint32_t rrggbb) {
  return RGBToColor((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF);
}
// A pixel colour with the given alpha (255 when none is named); the high byte of the value is ignored.
QColor ColorToQColor(TColor color, int alpha = 255);

// Shared status colours of dots, tiles, notification window, graphs and dialogs.
inline constexpr TColor kColorOnline = HexToColor(0x63BE1E);
inline constexpr TColor kColorDegraded = HexToColor(0xFFC61A);
inline constexpr TColor kColorOffline = HexToColor(0xE75329);
inline constexpr TColor kColorNoResult = HexToColor(0x8C8C8C);
inline constexpr TColor kColorBlue = HexToColor(0x4285F4);

class TGraphColorScheme {
 public:
  TGraphColorScheme(std::string name, TColor latency, TColor jitter, TColor loss, TColor back, TColor grid,
                    TColor text)
      : Name(std::move(name)), LatencyColor(latency), JitterColor(jitter), LossColor(loss), BackColor(back),
        GridColor(grid), TextColor(text) {}

  std::string Name;  // "Custom" for a scheme built from the settings
  TColor LatencyColor;
  TColor JitterColor;
  TColor LossColor;
  TColor BackColor;
  TColor GridColor;
  TColor TextColor;
};

// The built-in schemes in list order ("Citrus" first); owned by this module, never changed.
const std::vector<TGraphColorScheme>& GetColorSchemes();
// The built-in scheme with that name (ASCII case ignored), or nullptr.
const TGraphColorScheme* FindColorScheme(std::string_view name);
// "Sunset" when the system theme is dark at the moment of the call, else "Citrus".
std::string GetDefaultColorSchemeName();

// What the current-scheme rule reads: the stored settings and the system theme.
class TColorSchemeSource {
 public:
  virtual ~TColorSchemeSource() = default;
  virtual std::string GetString(const std::string& key, const std::string& defaultValue) const = 0;
  // The default when the key is absent or not a number.
  virtual TColor GetColor(const std::string& key, TColor defaultValue) const = 0;
  virtual bool IsSystemDarkTheme() const = 0;
};

// A new scheme named "Custom": COLOR_SCHEME (empty: the default name) picks a built-in scheme (unknown:
// the default one, else the first), whose colours are the defaults of the six colour keys.
std::unique_ptr<TGraphColorScheme> LoadColorScheme(const TColorSchemeSource& source);
// The same from the program's settings store and the platform's theme query.
std::unique_ptr<TGraphColorScheme> LoadCurrentColorScheme();

// Makes LoadCurrentColorScheme and GetDefaultColorSchemeName read from `source` (not owned) instead of
// the program's own; nullptr restores them. For tests and tools that run without a database.
void SetColorSchemeSource(const TColorSchemeSource* source);

}  // namespace echoplot
