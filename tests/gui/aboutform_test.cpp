// The About box: texts in English and German, the logo bitmap at high DPI, and the web-site click,
// which goes to a URL handler of the test instead of a browser (nothing is contacted).
#include <gtest/gtest.h>
#include <QDate>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "Common/Common.Lang.h"
#include "GUI/GUI.AboutForm.h"

namespace echoplot {
namespace {

class TUrlRecorder : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> Opened;

 public slots:
  void Open(const QUrl& url) { Opened << url; }
};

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

TEST(AboutForm, ClickingTheWebSiteOpensItsAddress) {
  TUrlRecorder recorder;
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "Open");
  QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "Open");
  {
    TfmAbout form(nullptr);
    form.show();
    QTest::mouseClick(form.lbWebsite, Qt::RightButton);
    EXPECT_TRUE(recorder.Opened.isEmpty()) << "only the left button opens it";
    QTest::mouseClick(form.lbWebsite, Qt::LeftButton);
  }
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
  ASSERT_EQ(recorder.Opened.size(), 1);
  EXPECT_EQ(recorder.Opened.front(), QUrl(QString::fromLatin1(kWebsiteAddress)));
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

#include "aboutform_test.moc"
