// The About box: texts in English and German, the logo bitmap at high DPI, and the web-site click,
// which goes to a launcher of the test instead of a browser (nothing is contacted).
#include <gtest/gtest.h>
#include <QDate>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "Common/Common.Lang.h"
#include "GUI/GUI.AboutForm.h"
#include "support/web_launcher.h"

namespace echoplot {
namespace {

struct TLanguageScope {
  explicit TLanguageScope(const char* name) { Lang().SetLanguage(name); }
  ~TLanguageScope() { Lang().SetLanguage("English"); }
};

TEST(AboutForm, ShowsProductVersionAndBuildYearWithTheMaker) {
  TLanguageScope english("English");
  TfmAbout form(nullptr);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("About Quorvel Network Echoplot"));
  EXPECT_EQ(form.lbAppName->text(), QStringLiteral("Quorvel Network Echoplot"));
  EXPECT_TRUE(form.lbAppName->font().bold());

  // The version the build gave the program, after the word and one space.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(GetProductVersion()).hasMatch())
      << GetProductVersion().toStdString();
  EXPECT_EQ(form.lbVersion->text(), QStringLiteral("Version ") + GetProductVersion());

  const QString buildDate = GetBuildDate();
  EXPECT_TRUE(QDate::fromString(buildDate, QStringLiteral("yyyy/MM/dd")).isValid()) << buildDate.toStdString();
  EXPECT_EQ(form.lbCopyright->text(), QString::fromUtf8("© ") + buildDate.left(4) + QStringLiteral(" Quorvel"));

  EXPECT_EQ(form.lbWebsite->text(), QString::fromLatin1(kWebsiteAddress));
  EXPECT_TRUE(form.lbWebsite->font().underline());
  EXPECT_EQ(form.lbWebsite->cursor().shape(), Qt::PointingHandCursor);
}

TEST(AboutForm, InGermanOnlyTheWordsAreTranslatedNotTheProductName) {
  TLanguageScope german("German");
  TfmAbout form(nullptr);
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Über Quorvel Network Echoplot"));
  EXPECT_EQ(form.lbAppName->text(), QStringLiteral("Quorvel Network Echoplot"));
  EXPECT_EQ(form.lbVersion->text(), QStringLiteral("Version ") + GetProductVersion());
}

TEST(AboutForm, ClickingTheWebSiteOpensItsAddressOrSaysWhyNot) {
  // The desktop's launcher is the test's own: it records the address and ends with the status set.
  test::TFakeWebLauncher launcher;
  ASSERT_TRUE(launcher.Valid());
  const QString site = QString::fromLatin1(kWebsiteAddress);
  for (const char* language : {"English", "German"}) {
    SCOPED_TRACE(language);
    TLanguageScope scope(language);
    TfmAbout form(nullptr);
    form.show();
    test::TBoxAnswerer boxes;
    launcher.SetStatus(0);
    QTest::mouseClick(form.lbWebsite, Qt::RightButton);
    QTest::mouseClick(form.lbWebsite, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return test::TFakeWebLauncher::Running() == 0; }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(launcher.TakeOpened().toStdString(), (site + QLatin1Char('\n')).toStdString()) << "only the left button opens it";
    EXPECT_TRUE(boxes.Seen.empty()) << "a box although the page opened";

    // A launcher that starts but fails: the box over the About box, as when none can be started.
    boxes.Seen.clear();
    launcher.SetStatus(3);
    QTest::mouseClick(form.lbWebsite, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Seen.empty() && test::TFakeWebLauncher::Running() == 0; }, 60000));
    EXPECT_EQ(launcher.TakeOpened().toStdString(), (site + QLatin1Char('\n')).toStdString());
    ASSERT_EQ(boxes.Seen.size(), 1u);
    const test::TBoxAnswerer::TSeen& box = boxes.Seen.front();
    EXPECT_EQ(box.Parent, &form);
    EXPECT_EQ(box.ObjectName, QStringLiteral("WebPageRefusal"));
    EXPECT_EQ(box.Title, form.windowTitle());
    EXPECT_EQ(box.Text.toStdString(),
              TranslateFormat("The page %s cannot be opened: the system could not start the program that shows "
                              "web pages.", {kWebsiteAddress}));
    EXPECT_TRUE(box.Text.startsWith(QString::fromUtf8(std::string(language) == "German" ? "Die Seite" : "The page")))
        << box.Text.toStdString();
  }
}

// A wide and a tall document: opaque where drawn, so the placement shows in the alpha channel.
QString WriteSvg(const QTemporaryDir& folder, const char* name, int width, int height) {
  const QString file = folder.path() + QLatin1Char('/') + QString::fromLatin1(name);
  QFile out(file);
  if (!out.open(QIODevice::WriteOnly)) return QString();
  out.write(QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\">"
                           "<rect width=\"%1\" height=\"%2\" fill=\"#ff0000\"/></svg>")
                .arg(width)
                .arg(height)
                .toUtf8());
  return file;
}

TEST(AboutLogo, RenderedAtDevicePixelsKeepingProportionsTopAligned) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());

  // 200 %: a 128 x 128 bitmap for the 64 x 64 area.
  const QImage square = RenderLogo(WriteSvg(folder, "square.svg", 10, 10), QSize(64, 64), 2.0);
  ASSERT_EQ(square.size(), QSize(128, 128));
  EXPECT_DOUBLE_EQ(square.devicePixelRatio(), 2.0);
  EXPECT_EQ(qAlpha(square.pixel(0, 0)), 255);
  EXPECT_EQ(qAlpha(square.pixel(127, 127)), 255);

  // 150 % rounds each side: 64 x 1.5 = 96.
  EXPECT_EQ(RenderLogo(WriteSvg(folder, "s.svg", 10, 10), QSize(64, 64), 1.5).size(), QSize(96, 96));

  // Wide: fills the width, at the top; the lower half stays transparent.
  const QImage wide = RenderLogo(WriteSvg(folder, "wide.svg", 20, 10), QSize(64, 64), 1.0);
  EXPECT_EQ(qAlpha(wide.pixel(32, 10)), 255);
  EXPECT_EQ(qAlpha(wide.pixel(32, 50)), 0);

  // Tall: centred horizontally; the side quarters stay transparent.
  const QImage tall = RenderLogo(WriteSvg(folder, "tall.svg", 10, 20), QSize(64, 64), 1.0);
  EXPECT_EQ(qAlpha(tall.pixel(32, 60)), 255);
  EXPECT_EQ(qAlpha(tall.pixel(5, 32)), 0);
  EXPECT_EQ(qAlpha(tall.pixel(58, 32)), 0);

  // A document that can't be read leaves the area transparent; an empty area gives no bitmap.
  const QImage missing = RenderLogo(folder.path() + QStringLiteral("/none.svg"), QSize(64, 64), 1.0);
  ASSERT_EQ(missing.size(), QSize(64, 64));
  EXPECT_EQ(qAlpha(missing.pixel(32, 32)), 0);
  EXPECT_TRUE(RenderLogo(WriteSvg(folder, "e.svg", 10, 10), QSize(0, 64), 2.0).isNull());
}

}  // namespace
}  // namespace echoplot

