/*
 * Checks the built-in graph colour schemes: their order, their stored colour layout, lookup by
 * name, and how LoadCurrentColorScheme picks a scheme from a stored name and the system theme and
 * then lays single stored colours over it. The functions under test take no source argument. Each
 * test that needs stored keys or a dark theme first builds a TFakeColorSource and sets its Dark
 * flag and Values map.
 */
#include <gtest/gtest.h>

#include "GUI/GUI.ColorSchemes.h"
#include "support/fakes.h"

namespace echoplot {
namespace {

using test::TFakeColorSource;

// Name is left out because a loaded scheme is called "Custom", so only the six colours can match a
// built-in scheme.
void ExpectColours(const TGraphColorScheme& actual, const TGraphColorScheme& expected) {
  EXPECT_EQ(actual.LatencyColor, expected.LatencyColor);
  EXPECT_EQ(actual.JitterColor, expected.JitterColor);
  EXPECT_EQ(actual.LossColor, expected.LossColor);
  EXPECT_EQ(actual.BackColor, expected.BackColor);
  EXPECT_EQ(actual.GridColor, expected.GridColor);
  EXPECT_EQ(actual.TextColor, expected.TextColor);
}

TEST(ColorSchemes, BuiltInListInOrderWithColoursStoredRedInTheLowByte) {
  const auto& schemes = GetColorSchemes();
  ASSERT_EQ(schemes.size(), 7u);
  const char* names[] = {"Citrus", "Frost", "Springtime", "Retro", "Cranberry", "Ocean", "Sunset"};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(schemes[i].Name, names[i]);
  // Citrus latency #FFA500 is 0x00A5FF as the settings store keeps it.
  EXPECT_EQ(schemes[0].LatencyColor, 0x00A5FFu);
  // ColorToQColor reverses that layout: 0x00A5FF gives red 0xFF, green 0xA5 and blue 0x00, with 60
  // as the alpha.
  EXPECT_EQ(ColorToQColor(schemes[0].LatencyColor, 60), QColor(0xFF, 0xA5, 0x00, 60));
}

TEST(ColorSchemes, FindIgnoresAsciiCaseAndNeedsTheWholeName) {
  ASSERT_NE(FindColorScheme("ocean"), nullptr);
  EXPECT_EQ(FindColorScheme("OCEAN")->Name, "Ocean");
  EXPECT_EQ(FindColorScheme("Ocea"), nullptr);
  EXPECT_EQ(FindColorScheme("Oceans"), nullptr);
  EXPECT_EQ(FindColorScheme(""), nullptr);
}

struct TSchemeCase {
  const char* Guards;
  bool Dark;
  const char* StoredName;  // nullptr: key absent
  const char* Expected;
};

class LoadScheme : public ::testing::TestWithParam<TSchemeCase> {};

TEST_P(LoadScheme, PicksTheBuiltInSchemeByTheRule) {
  TFakeColorSource source;
  source.Dark = GetParam().Dark;
  // A null StoredName leaves COLOR_SCHEME out of the map. An unknown name falls back to the same
  // default as no name, chosen by Dark.
  if (GetParam().StoredName != nullptr) source.Values["COLOR_SCHEME"] = GetParam().StoredName;
  const auto scheme = LoadCurrentColorScheme();
  EXPECT_EQ(scheme->Name, "Custom");
  ExpectColours(*scheme, *FindColorScheme(GetParam().Expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadScheme,
    ::testing::Values(TSchemeCase{"light system without keys gives Citrus", false, nullptr, "Citrus"},
                      TSchemeCase{"dark system without keys gives Sunset", true, nullptr, "Sunset"},
                      TSchemeCase{"empty name counts as none", true, "", "Sunset"},
                      TSchemeCase{"lower-case name selects the scheme", false, "ocean", "Ocean"},
                      TSchemeCase{"unknown name falls back to the light default", false, "Neon", "Citrus"},
                      TSchemeCase{"unknown name falls back to the dark default", true, "Neon", "Sunset"}),
    [](const auto& info) {
      // Non-alphanumeric characters become '_' so that each Guards text is a valid gtest parameter
      // name.
      std::string name = info.param.Guards;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// Overrides are applied key by key on top of the named scheme, so one usable key and one unusable
// key leave the other five colours exactly as Frost has them.
TEST(ColorSchemes, StoredColourOverridesOnlyItsOwnKey) {
  TFakeColorSource source;
  source.Values["COLOR_SCHEME"] = "Frost";
  source.Values["LATENCY_COLOR"] = "255";  // 0x0000FF: red
  source.Values["GRID_COLOR"] = "grey";    // not a number: the scheme's own
  const auto scheme = LoadCurrentColorScheme();
  EXPECT_EQ(ColorToQColor(scheme->LatencyColor), QColor(0xFF, 0, 0));
  const TGraphColorScheme& frost = *FindColorScheme("Frost");
  EXPECT_EQ(scheme->JitterColor, frost.JitterColor);
  EXPECT_EQ(scheme->LossColor, frost.LossColor);
  EXPECT_EQ(scheme->BackColor, frost.BackColor);
  EXPECT_EQ(scheme->GridColor, frost.GridColor);
  EXPECT_EQ(scheme->TextColor, frost.TextColor);
}

// The same source is kept and only its Dark flag changes, so the second call must read the theme
// again rather than reuse the first answer.
TEST(ColorSchemes, DefaultNameFollowsTheSystemThemeAtEachCall) {
  TFakeColorSource source;
  EXPECT_EQ(GetDefaultColorSchemeName(), "Citrus");
  source.Dark = true;
  EXPECT_EQ(GetDefaultColorSchemeName(), "Sunset");
}

}  // namespace
}  // namespace echoplot
