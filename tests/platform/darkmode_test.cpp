// test-labels: gui
// Dark mode: the activation rule, the dark palette and the system colours served from it, edge
// drawing, the dark style's check and radio pictures, spin arrows and tabs, and what a window looks like
// once dark mode is on. Applying is for the whole process and has no way back, so the cases that need
// the light state run first in this file or in a child (this executable again, ECHOPLOT_CHILD_MODE).
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStyleOption>
#include <QTabWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

#include "Platform/DarkMode.h"
#include "Platform/DarkStyle.h"
#include "Platform/OSUtil.h"
#include "Platform/SystemColors.h"
#include "support/TestSupport.h"

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
// Defined only when the XCB header can be included; it gates the property reader, the body of the
// X11 title bar test and the "x11" child mode.
#define DARKMODE_TEST_XCB 1
#endif

namespace echoplot {
namespace {

using test::kMustHappenMs;
using test::PrintLine;
using test::TChild;
using test::WaitFor;

// Answers IsSystemDarkTheme with a fixed value and counts the questions.
class TFakeOSUtil : public TOSUtil {
 public:
  // The answer is fixed at construction, and each IsSystemDarkTheme call increments Asked, so a
  // test can tell whether the rule consulted the system at all.
  explicit TFakeOSUtil(bool dark) : FDark(dark) {}
  bool IsSystemDarkTheme() override {
    ++Asked;
    return FDark;
  }
  QString GetAppDataDir() override { return {}; }
  QSize GetSmallIconSize() override { return {16, 16}; }
  bool PlaySoundFile(const QString&) override { return false; }
  void RestartApplication() override {}
  int Asked = 0;

 private:
  bool FDark;
};

// Starting fully transparent means that a comparison after drawing sees exactly the pixels the
// style painted.
QImage Transparent(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  return image;
}

// Sums Rec. 709 luma per pixel and divides by 255 times the pixel count, giving 0 for all black
// and 1 for all white. A uniform (53, 53, 53) image gives 53/255, about 0.21, under the 0.3 limit
// used below.
double MeanLuminance(const QImage& image) {
  double sum = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = image.pixel(x, y);
      sum += 0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c);
    }
  return sum / (255.0 * image.width() * image.height());
}

// ---- before dark mode is applied --------------------------------------------------------------------

TEST(DarkModeRule, SettingAndSystemTheme) {
  struct Case {
    const char* why;
    int setting;
    bool systemDark;
    bool expected;
    bool asksSystem;
  };
  // Settings 0 and 1 decide alone, and only setting 2 may ask the fake. Values outside 0 to 2 give
  // light without asking, even on a dark system.
  const Case cases[] = {
      {"0 is light on a dark system", 0, true, false, false},
      {"1 is dark on a light system", 1, false, true, false},
      {"2 follows a light system", 2, false, false, true},
      {"2 follows a dark system", 2, true, true, true},
      {"3 is outside the range: light", 3, true, false, false},
      {"-1 is outside the range: light", -1, true, false, false},
  };
  for (const Case& c : cases) {
    TFakeOSUtil os(c.systemDark);
    EXPECT_EQ(DarkModeRequested(c.setting, os), c.expected) << c.why;
    // Only whether the fake was asked is checked, not how many times.
    EXPECT_EQ(os.Asked > 0, c.asksSystem) << c.why;
  }
}

TEST(DarkPalette, ValuesAndSystemColours) {
  // The light table answers from the application palette; 27 and 28 are taken from it when filling.
  const QPalette saved = QApplication::palette();
  // The marker colours (1, 2, 3) and (4, 5, 6) can only come from the application palette, so
  // finding them in the table proves where those entries were read. The saved palette is restored
  // right after filling so the markers do not reach later tests.
  QPalette marked = saved;
  marked.setColor(QPalette::Highlight, QColor(1, 2, 3));
  marked.setColor(QPalette::Window, QColor(4, 5, 6));
  QApplication::setPalette(marked);
  FillDarkPalette();
  QApplication::setPalette(saved);

  const int expected[32][3] = {
      {53, 53, 53},  {53, 53, 53},    {42, 130, 218},  {53, 53, 53},    {42, 42, 42},    {42, 42, 42},
      {20, 20, 20},  {255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {53, 53, 53},    {53, 53, 53},
      {53, 53, 53},  {42, 130, 218},  {255, 255, 255}, {53, 53, 53},    {35, 35, 35},    {160, 160, 160},
      {255, 255, 255}, {255, 255, 255}, {66, 66, 66},  {20, 20, 20},    {40, 40, 40},    {53, 53, 53},
      {255, 255, 255}, {0, 0, 0},     {66, 66, 66},    {1, 2, 3},       {4, 5, 6},       {42, 130, 218},
      {42, 42, 42},  {53, 53, 53}};
  // For every index from 0 to 31, DarkGetSysColor must return exactly the table entry.
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(DarkPalette()[i], QColor(expected[i][0], expected[i][1], expected[i][2])) << "index " << i;
    EXPECT_EQ(DarkGetSysColor(i), DarkPalette()[i]) << "index " << i;
  }
  // Indexes outside 0 to 31, above or below, give black rather than failing.
  EXPECT_EQ(DarkGetSysColor(40), QColor(0, 0, 0));
  EXPECT_EQ(DarkGetSysColor(-1), QColor(0, 0, 0));
  // The brush is solid and has the table colour; index 5 is (42, 42, 42).
  EXPECT_EQ(DarkGetSysColorBrush(5).color(), QColor(42, 42, 42));
  EXPECT_EQ(DarkGetSysColorBrush(5).style(), Qt::SolidPattern);
  EXPECT_EQ(DarkGetSysColorBrush(40).color(), QColor(0, 0, 0));

  // Tool tips stay light: dark text on white.
  const QPalette p = DarkQPalette();
  EXPECT_EQ(p.color(QPalette::ToolTipText), QColor(53, 53, 53));
  EXPECT_EQ(p.color(QPalette::ToolTipBase), QColor(255, 255, 255));
  // Disabled text takes the grey of table index 17.
  EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Text), QColor(160, 160, 160));
}

TEST(DarkColours, LightenAndDarken) {
  struct Case {
    const char* why;
    QColor in;
    bool lighten;
    int percent;
    QColor out;
  };
  const QColor base(53, 53, 53);
  // Worked numbers with rounding: 53 × 160 / 100 = 84.8 gives 85, and 53 × 100 / 140 = 37.9 gives
  // 38. Percent 80 darkens by 10000 / 80 = 125, so 53 × 100 / 125 = 42.4 gives 42. Doubling (42,
  // 130, 218) caps each channel at 255 separately, giving (84, 255, 255).
  const Case cases[] = {
      {"tab outline", base, true, 160, QColor(85, 85, 85)},
      {"toolbar outline", base, false, 140, QColor(38, 38, 38)},
      {"percent 0 keeps the colour", base, true, 0, base},
      {"below 100 darkens by 10000 div percent", base, true, 80, QColor(42, 42, 42)},
      {"channels are capped one by one", QColor(42, 130, 218), true, 200, QColor(84, 255, 255)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.lighten ? LightenColor(c.in, c.percent) : DarkenColor(c.in, c.percent), c.out) << c.why;
}

TEST(DarkEdge, RingsAndAdjustment) {
  FillDarkPalette();
  // Magenta marks pixels the edge never touched. The shadow and highlight are table entries 16 and
  // 20.
  const QRgb untouched = qRgb(255, 0, 255);
  const QRgb shadow = qRgb(35, 35, 35), highlight = qRgb(66, 66, 66);
  struct Case {
    const char* why;
    uint32_t edgeKind;
    QRgb left1, right1;  // x = 1 and x = 18 at y = 5: the inner ring
    QRgb left0;          // x = 0: the outer ring
  };
  const Case cases[] = {
      {"sunken inner only: outer pass draws nothing but still counts", edge::BDR_SUNKENINNER, shadow, highlight, untouched},
      {"raised outer and inner", edge::EDGE_RAISED, highlight, shadow, highlight},
      {"sunken outer only", edge::BDR_SUNKENOUTER, untouched, untouched, shadow},
  };
  for (const Case& c : cases) {
    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(untouched);
    QRect r(0, 0, 20, 10);
    {
      QPainter p(&image);
      EXPECT_TRUE(DarkDrawEdge(p, r, c.edgeKind, edge::BF_RECT | edge::BF_ADJUST)) << c.why;
    }
    // In every case here BF_ADJUST shrinks the 20 by 10 rectangle by two on each side, to 16 by 6
    // at (2, 2). This holds even when only one ring's flag is set.
    EXPECT_EQ(r, QRect(2, 2, 16, 6)) << c.why;
    EXPECT_EQ(image.pixel(1, 5), c.left1) << c.why;
    EXPECT_EQ(image.pixel(18, 5), c.right1) << c.why;
    EXPECT_EQ(image.pixel(0, 5), c.left0) << c.why;
    // The middle of the rectangle is never filled.
    EXPECT_EQ(image.pixel(10, 5), untouched) << c.why;
  }
  // Only the named sides; an empty rectangle draws nothing and is not adjusted.
  QImage image(20, 10, QImage::Format_RGB32);
  image.fill(untouched);
  QPainter p(&image);
  QRect r(0, 0, 20, 10);
  // With only BF_TOP, the top row gets the raised outer highlight, the left column stays magenta,
  // and without BF_ADJUST the rectangle keeps its size.
  DarkDrawEdge(p, r, edge::BDR_RAISEDOUTER, edge::BF_TOP);
  EXPECT_EQ(image.pixel(5, 0), highlight);
  EXPECT_EQ(image.pixel(0, 5), untouched);
  EXPECT_EQ(r, QRect(0, 0, 20, 10));
  QRect empty(3, 3, 0, 5);
  // The zero width makes DarkDrawEdge return false.
  EXPECT_FALSE(DarkDrawEdge(p, empty, edge::EDGE_RAISED, edge::BF_RECT | edge::BF_ADJUST));
  EXPECT_EQ(empty, QRect(3, 3, 0, 5));
}

TEST(DarkStyleParts, SpinArrowSize) {
  struct Case {
    const char* why;
    int w, h;
    bool upOrDown;
    int base, depth;
  };
  const Case cases[] = {
      {"17 by 22 spin: half 17 by 11 shrunk to 15 by 9", 15, 9, true, 7, 4},
      {"tiny half: depth at least 3, base at least 5", 8, 4, true, 5, 3},
      {"wide and flat: base limited by the depth", 30, 9, true, 7, 4},
      {"left and right arrows take the base from the height", 9, 15, false, 7, 4},
  };
  for (const Case& c : cases) {
    // upOrDown chooses whether the base follows the width or the height. The fourth case is the
    // first one's 15 by 9 turned to 9 by 15, and it gets the same 7 and 4.
    const TArrowSize s = UpDownArrowSize(c.w, c.h, c.upOrDown);
    EXPECT_EQ(s.Base, c.base) << c.why;
    EXPECT_EQ(s.Depth, c.depth) << c.why;
  }
}

TEST(DarkStyleParts, GlyphStates) {
  // Pressed shows what releasing will give for check boxes; radio buttons show their own state.
  EXPECT_EQ(CheckBoxGlyphPrefix(CheckBoxThemeState(false, false, false, true, true)), "CHECK_ON_");
  // The first two calls differ only in their first argument and give opposite prefixes.
  EXPECT_EQ(CheckBoxGlyphPrefix(CheckBoxThemeState(true, false, false, true, true)), "CHECK_OFF_");
  EXPECT_EQ(CheckBoxGlyphPrefix(CheckBoxThemeState(true, false, true, false, true)), "CHECK_ON_");
  EXPECT_EQ(CheckBoxGlyphPrefix(CheckBoxThemeState(false, false, false, false, false)), "CHECK_OFF_");
  // This combination yields an empty prefix rather than either picture name.
  EXPECT_EQ(CheckBoxGlyphPrefix(CheckBoxThemeState(false, true, false, false, true)), "");
  EXPECT_EQ(RadioGlyphPrefix(RadioThemeState(false, false, true, true)), "RADIO_OFF_");
  EXPECT_EQ(RadioGlyphPrefix(RadioThemeState(true, false, false, false)), "RADIO_ON_");
}

// ---- applying -------------------------------------------------------------------------------------

// Applies once for the rest of this process; the fixtures below need it on.
class DarkApplied : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The function-local static makes Apply run once per process, however many suites use this
    // fixture. The object is created with qApp and never deleted by this code.
    static TDarkMode* mode = nullptr;
    if (mode == nullptr) {
      mode = new TDarkMode(qApp);
      mode->Apply();
    }
  }
};

TEST(DarkModeApply, TurnsOnOnceAndStaysOn) {
  // DarkModeApply is registered before every DarkApplied test, so in gtest's default order it runs
  // while the original style is still in place. This ASSERT stops it if a filter or shuffle breaks
  // that order.
  ASSERT_EQ(qobject_cast<TDarkStyle*>(QApplication::style()), nullptr) << "must run before any Apply";
  EXPECT_NE(SysColor(syscolor::Window), QColor(42, 42, 42));

  // Held by a unique_ptr so the object can be freed partway through the test, to show that freeing
  // it undoes nothing.
  auto mode = std::make_unique<TDarkMode>();
  // A QApplication exists in this process, and the "core" child checks the opposite answer without
  // one.
  EXPECT_TRUE(DarkModeAvailable());
  EXPECT_FALSE(mode->Applied);
  mode->Apply();
  EXPECT_TRUE(mode->Applied);
  QStyle* style = QApplication::style();
  ASSERT_NE(qobject_cast<TDarkStyle*>(style), nullptr);
  EXPECT_EQ(SysColor(syscolor::Window), QColor(42, 42, 42));
  EXPECT_EQ(SysColorBrush(syscolor::BtnFace).color(), QColor(53, 53, 53));

  const QPalette p = QApplication::palette();
  EXPECT_EQ(p.color(QPalette::Window), QColor(53, 53, 53));
  EXPECT_EQ(p.color(QPalette::Base), QColor(42, 42, 42));
  EXPECT_EQ(p.color(QPalette::Text), QColor(255, 255, 255));
  EXPECT_EQ(p.color(QPalette::Button), QColor(53, 53, 53));
  EXPECT_EQ(p.color(QPalette::ButtonText), QColor(255, 255, 255));
  EXPECT_EQ(p.color(QPalette::Highlight), QColor(42, 130, 218));

  // Again, from this object or another: nothing changes, nothing is installed twice.
  mode->Apply();
  // A second object reports Applied even though the style pointer shows nothing new was installed.
  TDarkMode second;
  second.Apply();
  EXPECT_TRUE(second.Applied);
  EXPECT_EQ(QApplication::style(), style);

  // Freeing the object undoes nothing.
  mode.reset();
  EXPECT_EQ(QApplication::style(), style);
  EXPECT_EQ(SysColor(syscolor::Window), QColor(42, 42, 42));
  EXPECT_EQ(QApplication::palette().color(QPalette::Base), QColor(42, 42, 42));
}

TEST(DarkModeApply, NotAvailableWithoutWidgets) {
  TChild child;
  // The "core" child runs this executable again with only a QCoreApplication, applies dark mode
  // and prints one line for each fact checked here.
  ASSERT_TRUE(child.Start("core", {}));
  ASSERT_TRUE(child.Finish());
  EXPECT_TRUE(child.Lines.contains("available:0")) << child.Lines.join('|').toStdString();
  EXPECT_TRUE(child.Lines.contains("applied:0")) << child.Lines.join('|').toStdString();
  EXPECT_TRUE(child.Lines.contains("window:light")) << child.Lines.join('|').toStdString();
}

TEST_F(DarkApplied, CheckBoxPictureFollowsTheSizeBucket) {
  struct Case {
    const char* why;
    QSize box;
    int size;
  };
  // The chosen picture is the largest of the sizes used here (16, 20, 28, 32) that fits the
  // smaller side, with 16 when none fits. 24 by 19 therefore uses 16, and 31 by 40 uses 28.
  const Case cases[] = {
      {"22 by 22 uses 20", {22, 22}, 20}, {"12 by 12 uses 16 (too small for any)", {12, 12}, 16},
      {"exactly 16", {16, 16}, 16},       {"exactly 20", {20, 20}, 20},
      {"31 by 40: the smaller side decides, 28", {31, 40}, 28},
      {"40 by 40 uses 32", {40, 40}, 32}, {"24 by 19 uses 16", {24, 19}, 16},
  };
  for (const Case& c : cases) {
    // The 8 pixel margin on every side keeps a 16 pixel picture over a 12 pixel box from being
    // clipped.
    const QPoint origin(8, 8);  // room for a picture larger than the box
    QStyleOptionButton option;
    option.rect = QRect(origin, c.box);
    option.state = QStyle::State_Enabled | QStyle::State_On;
    QImage drawn = Transparent(c.box.width() + 16, c.box.height() + 16);
    {
      QPainter p(&drawn);
      QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &p);
    }
    const QImage picture(QStringLiteral(":/darkmode/CHECK_ON_%1").arg(c.size));
    ASSERT_EQ(picture.width(), c.size) << c.why;
    QImage expected = Transparent(drawn.width(), drawn.height());
    {
      QPainter p(&expected);
      // Centring uses integer halves. For 31 by 40 with size 28 the picture lands at (8 + 15 - 14,
      // 8 + 20 - 14) = (9, 14).
      p.drawImage(QPoint(origin.x() + c.box.width() / 2 - c.size / 2, origin.y() + c.box.height() / 2 - c.size / 2),
                  picture);
    }
    // Whole images are compared, so the style must draw nothing but the centred picture.
    EXPECT_EQ(drawn, expected) << c.why;
  }
}

TEST_F(DarkApplied, DisabledCheckedRadioIsTheOnPictureInGrey) {
  QStyleOptionButton option;
  option.rect = QRect(0, 0, 20, 20);
  option.state = QStyle::State_On;  // not enabled
  QImage drawn = Transparent(20, 20);
  {
    QPainter p(&drawn);
    QApplication::style()->drawPrimitive(QStyle::PE_IndicatorRadioButton, &option, &p);
  }
  const QImage picture = QImage(":/darkmode/RADIO_ON_20").convertToFormat(QImage::Format_ARGB32);
  int coloured = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const QRgb src = picture.pixel(x, y);
      // Partly transparent pixels are skipped because blending would change their value.
      if (qAlpha(src) != 255) continue;
      const QRgb got = drawn.pixel(x, y);
      // These grey weights differ slightly from MeanLuminance's. A source pixel (42, 130, 218)
      // gives 8.925 + 93.002 + 15.718 = 117.6, so it must appear as (118, 118, 118).
      const int grey = qRound(0.2125 * qRed(src) + 0.7154 * qGreen(src) + 0.0721 * qBlue(src));
      EXPECT_EQ(got, qRgb(grey, grey, grey)) << x << "," << y;
      // Pixels whose red and blue differ prove the picture had colour, so the grey check is not
      // met by a picture that was grey already.
      if (qRed(src) != qBlue(src)) ++coloured;
    }
  EXPECT_GT(coloured, 20) << "the picture has coloured pixels to turn grey";
}

TEST_F(DarkApplied, PartlyCheckedBoxIsStillDrawn) {
  QStyleOptionButton option;
  option.rect = QRect(0, 0, 16, 16);
  option.state = QStyle::State_Enabled | QStyle::State_NoChange;
  QImage drawn = Transparent(16, 16);
  {
    QPainter p(&drawn);
    QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &p);
  }
  // Only checks that something is painted for the partly checked state, not which picture.
  EXPECT_NE(drawn, Transparent(16, 16));
}

TEST_F(DarkApplied, ScrollAreaBorderBand) {
  struct Case {
    const char* why;
    QFrame::Shape shape;
    QColor corner, band;  // at (0, 0) and (1, 1)
  };
  const Case cases[] = {
      {"framed: shadow outline, highlight band", QFrame::Box, QColor(35, 35, 35), QColor(66, 66, 66)},
      {"no frame: nothing drawn over the window colour", QFrame::NoFrame, QColor(53, 53, 53), QColor(53, 53, 53)},
  };
  for (const Case& c : cases) {
    QScrollArea area;
    area.setFrameShape(c.shape);
    // The same line width is set in both cases, so in the NoFrame case the width alone must not
    // make the style draw a border.
    area.setLineWidth(3);
    area.resize(60, 40);
    area.show();
    const QImage image = area.grab().toImage();
    EXPECT_EQ(QColor(image.pixel(0, 0)), c.corner) << c.why;
    EXPECT_EQ(QColor(image.pixel(1, 1)), c.band) << c.why;
  }
}

// The form gathers a menu bar, tabs, a button, an edit, a combo box, a check box, a radio button
// and a spin box, so that one grab covers most standard widgets.
TEST_F(DarkApplied, FormAndMessageBoxAreDark) {
  QWidget form;
  form.resize(360, 300);
  auto* layout = new QVBoxLayout(&form);
  auto* menuBar = new QMenuBar(&form);
  menuBar->addMenu(QStringLiteral("File"));
  layout->setMenuBar(menuBar);
  auto* tabs = new QTabWidget(&form);
  auto* page = new QWidget;
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->addWidget(new QPushButton(QStringLiteral("OK")));
  pageLayout->addWidget(new QLineEdit(QStringLiteral("example.org")));
  auto* combo = new QComboBox;
  combo->addItems({QStringLiteral("Light"), QStringLiteral("Dark"), QStringLiteral("Use system setting")});
  pageLayout->addWidget(combo);
  auto* check = new QCheckBox(QStringLiteral("Start with system"));
  check->setChecked(true);
  pageLayout->addWidget(check);
  auto* group = new QGroupBox(QStringLiteral("Theme"));
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->addWidget(new QRadioButton(QStringLiteral("Dark")));
  groupLayout->addWidget(new QSpinBox);
  pageLayout->addWidget(group);
  tabs->addTab(page, QStringLiteral("General"));
  layout->addWidget(tabs);
  form.show();
  const QImage image = form.grab().toImage();
  EXPECT_LT(MeanLuminance(image), 0.3);
  // The window's own background, just inside its left edge below the menu bar.
  EXPECT_EQ(QColor(image.pixel(2, image.height() - 3)), QColor(53, 53, 53));
  // The checked box shows the picture's accent colour.
  const QImage box = check->grab().toImage();
  bool accent = false;
  for (int y = 0; y < box.height() && !accent; ++y)
    for (int x = 0; x < box.width() && !accent; ++x) accent = QColor(box.pixel(x, y)) == QColor(42, 130, 218);
  EXPECT_TRUE(accent);

  // A combo box's drop-down list has the combo box's colour, not an edit's.
  combo->showPopup();
  // The list may become visible only after events run, so WaitFor polls for it.
  ASSERT_TRUE(WaitFor([&] { return combo->view()->isVisible(); }));
  const QImage list = combo->view()->grab().toImage();
  // (53, 53, 53) is the window and button colour, while an edit's base would be (42, 42, 42).
  EXPECT_EQ(QColor(list.pixel(2, list.height() - 2)), QColor(53, 53, 53));
  combo->hidePopup();

  QMessageBox box2(QMessageBox::Question, QStringLiteral("Echoplot"), QStringLiteral("Delete the host?"),
                   QMessageBox::Yes | QMessageBox::No);
  box2.show();
  EXPECT_LT(MeanLuminance(box2.grab().toImage()), 0.3);
}

#ifdef DARKMODE_TEST_XCB
// The property as the window system holds it; empty when it is not set.
QByteArray ReadThemeVariant(xcb_connection_t* c, xcb_window_t window) {
  const char name[] = "_GTK_THEME_VARIANT";
  // sizeof name - 1 leaves out the terminating zero. The argument 1 asks only for an atom that
  // already exists, so an unknown name gives XCB_ATOM_NONE and an empty result.
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
  QByteArray value;
  if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
    if (reply != nullptr) {
      value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
      std::free(reply);
    }
  }
  std::free(atom);
  return value;
}
#endif

TEST(DarkModeTitleBar, X11WindowsGetTheDarkVariant) {
#ifndef DARKMODE_TEST_XCB
  GTEST_SKIP() << "built without XCB headers";
#else
  const QString xvfb = QStandardPaths::findExecutable("Xvfb");
  if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed";
  QProcess server;
  // -displayfd 1 makes Xvfb write its display number on standard output, which is read below to
  // build DISPLAY.
  server.start(xvfb, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
  ASSERT_TRUE(server.waitForStarted(kMustHappenMs));
  ASSERT_TRUE(WaitFor([&] { return server.canReadLine() || server.waitForReadyRead(20); }));
  const QString display = ":" + QString::fromLatin1(server.readLine()).trimmed();
  TChild child;
  ASSERT_TRUE(child.Start("x11", {}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display}));
  // The server is stopped before the result is asserted, so a failing child does not leave Xvfb
  // running.
  const bool finished = child.Finish();
  server.terminate();
  server.waitForFinished(5000);
  ASSERT_TRUE(finished) << child.Lines.join('|').toStdString();
  EXPECT_TRUE(child.Lines.contains("dialog:dark")) << child.Lines.join('|').toStdString();
  // The frameless window's line must match exactly, so its property must be absent or empty.
  EXPECT_TRUE(child.Lines.contains("frameless:")) << child.Lines.join('|').toStdString();
#endif
}

// Returns 2 for an unknown mode and 3 when the X11 interface is missing. The "core" mode makes
// only a QCoreApplication, which is the case the availability test needs.
int RunChild(const QString& mode, int argc, char** argv) {
  if (mode == QLatin1String("core")) {
    QCoreApplication app(argc, argv);
    TDarkMode dark;
    dark.Apply();
    PrintLine(QStringLiteral("available:%1").arg(DarkModeAvailable() ? 1 : 0));
    PrintLine(QStringLiteral("applied:%1").arg(dark.Applied ? 1 : 0));
    PrintLine(SysColor(syscolor::Window) == QColor(42, 42, 42) ? "window:dark" : "window:light");
    return 0;
  }
#ifdef DARKMODE_TEST_XCB
  if (mode == QLatin1String("x11")) {
    QApplication app(argc, argv);
    auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) return 3;
    TDarkMode dark;
    dark.Apply();
    QWidget dialog(nullptr, Qt::Dialog);
    dialog.show();
    QWidget frameless(nullptr, Qt::FramelessWindowHint);
    frameless.show();
    // Lets pending events run so the windows exist on the server before their properties are read.
    QApplication::processEvents();
    xcb_connection_t* c = x11->connection();
    PrintLine("dialog:" + QString::fromLatin1(ReadThemeVariant(c, static_cast<xcb_window_t>(dialog.winId()))));
    PrintLine("frameless:" + QString::fromLatin1(ReadThemeVariant(c, static_cast<xcb_window_t>(frameless.winId()))));
    return 0;
  }
#endif
  return 2;
}

}  // namespace
}  // namespace echoplot

int main(int argc, char** argv) {
  const QByteArray mode = qgetenv("ECHOPLOT_CHILD_MODE");
  // A child run handles its mode before any application object is made here, because each mode
  // creates its own.
  if (!mode.isEmpty()) return echoplot::RunChild(QString::fromLatin1(mode), argc, argv);
  // Headless unless told otherwise (ctest lists the tests without the test environment).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The test process itself uses a QApplication, so widgets, styles and DarkModeAvailable work in
  // the tests above.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
