#include "GUI/GUI.AboutForm.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>
#include <QUrl>

#include "Common/Common.Lang.h"
#include "GUI/GUI.AddHost.h"
#include "GUI/GUI.PlainText.h"

namespace echoplot {
namespace {

QString Tr(const char* text) { return QString::fromStdString(Lang().Translate(text)); }

// __DATE__ ("Mmm dd yyyy", the day padded with a blank) as "yyyy/mm/dd".
QString CompileDate() {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const QString date = QStringLiteral(__DATE__);
  int month = 0;
  for (int i = 0; i < 12; ++i)
    if (date.startsWith(QLatin1String(kMonths[i]))) month = i + 1;
  const int day = date.mid(4, 2).trimmed().toInt();
  const QString year = date.mid(7, 4);
  return QStringLiteral("%1/%2/%3").arg(year).arg(month, 2, 10, QLatin1Char('0')).arg(day, 2, 10, QLatin1Char('0'));
}

}  // namespace

QString GetProductVersion() {
#ifdef ECHOPLOT_PRODUCT_VERSION
  return QStringLiteral(ECHOPLOT_PRODUCT_VERSION);
#else
  return QString();
#endif
}

QString GetBuildDate() { return CompileDate(); }

QImage RenderLogo(const QString& source, QSize logicalSize, qreal scale) {
  const int width = static_cast<int>(std::lround(logicalSize.width() * scale));
  const int height = static_cast<int>(std::lround(logicalSize.height() * scale));
  if (width <= 0 || height <= 0) return QImage();
  QImage bitmap(width, height, QImage::Format_ARGB32_Premultiplied);
  bitmap.fill(Qt::transparent);
  QSvgRenderer document(source);
  if (document.isValid()) {
    QSizeF size = document.defaultSize();
    if (size.isEmpty()) size = document.viewBoxF().size();
    if (size.isEmpty()) size = QSizeF(width, height);
    // Keeps the proportions: as large as fits, centred horizontally, at the top.
    const double factor = std::min(width / size.width(), height / size.height());
    const QSizeF drawn = size * factor;
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::Antialiasing);
    document.render(&painter, QRectF((width - drawn.width()) / 2.0, 0, drawn.width(), drawn.height()));
  }
  bitmap.setDevicePixelRatio(scale);
  return bitmap;
}

// ---- logo ----------------------------------------------------------------------------------------

const QString TLogoBox::kLogoResource = QStringLiteral(":/main/MAIN_ICON");

TLogoBox::TLogoBox(QWidget* parent) : QWidget(parent) {}

void TLogoBox::paintEvent(QPaintEvent*) {
  // Rendered at the device's pixels, so that the logo stays sharp at high DPI.
  const QImage bitmap = RenderLogo(kLogoResource, size(), devicePixelRatioF());
  if (bitmap.isNull()) return;
  QPainter painter(this);
  painter.drawImage(rect(), bitmap);
}

// ---- link label ----------------------------------------------------------------------------------

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit Clicked();
}

// ---- the dialog ----------------------------------------------------------------------------------

TfmAbout::TfmAbout(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("fmAbout"));
  setWindowTitle(QStringLiteral("About"));
  setFixedSize(450, 220);

  pbLogo = new TLogoBox(this);
  pbLogo->setObjectName(QStringLiteral("pbLogo"));
  pbLogo->setGeometry(15, 15, 64, 64);

  lbAppName = new QLabel(this);
  lbAppName->setObjectName(QStringLiteral("lbAppName"));
  QFont bold = lbAppName->font();
  bold.setBold(true);
  lbAppName->setFont(bold);
  lbAppName->move(96, 15);

  lbVersion = new QLabel(this);
  lbVersion->setObjectName(QStringLiteral("lbVersion"));
  lbVersion->move(96, 40);

  lbCopyright = new QLabel(this);
  lbCopyright->setObjectName(QStringLiteral("lbCopyright"));
  lbCopyright->move(96, 64);

  lbFeedback = new QLabel(QStringLiteral("💬 Questions? 💡 Ideas? 🐛 Bugs? Your feedback shapes this app — we read every "
                                         "message and love hearing from you."),
                          this);
  lbFeedback->setObjectName(QStringLiteral("lbFeedback"));
  lbFeedback->setGeometry(15, 100, 417, 54);
  lbFeedback->setWordWrap(true);
  lbFeedback->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  // Anchored to the bottom left; the form has a fixed size, so the design position is final.
  lbWebsite = new TLinkLabel(this);
  lbWebsite->setObjectName(QStringLiteral("lbWebsite"));
  QFont link = lbWebsite->font();
  link.setBold(true);
  link.setUnderline(true);
  lbWebsite->setFont(link);
  lbWebsite->setCursor(Qt::PointingHandCursor);
  lbWebsite->move(15, 182);

  btOK = new QPushButton(QStringLiteral("OK"), this);
  btOK->setObjectName(QStringLiteral("btOK"));
  btOK->setGeometry(352, 175, 80, 30);
  btOK->setDefault(true);
  // Escape closes a QDialog through reject(); the result is the same as with OK.
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(lbWebsite, &TLinkLabel::Clicked, this, &TfmAbout::lbWebsiteClick);

  FormCreate();
}

TfmAbout::~TfmAbout() = default;

void TfmAbout::showEvent(QShowEvent* event) {
  // The feedback text and the button were translated just before this (the show notification comes
  // first). The design's sizes are the minimum: a longer feedback text makes the box taller, with the
  // web-site address and the button keeping their distance to the bottom; a longer button caption
  // makes the button wider to the left.
  constexpr int kDesignHeight = 220, kFeedbackHeight = 54;
  const int feedback = std::max(kFeedbackHeight, lbFeedback->heightForWidth(lbFeedback->width()));
  const int height = kDesignHeight + feedback - kFeedbackHeight;
  setFixedSize(width(), height);
  lbFeedback->resize(lbFeedback->width(), feedback);
  lbWebsite->adjustSize();
  lbWebsite->move(15, height - (kDesignHeight - 182));
  const QSize button(ButtonWidth(btOK, 80), std::max(30, btOK->sizeHint().height()));
  btOK->setGeometry(width() - 18 - button.width(), height - 15 - button.height(), button.width(), button.height());
  QDialog::showEvent(event);
}

void TfmAbout::Execute(QWidget* owner) {
  auto dialog = std::make_unique<TfmAbout>(owner);
  dialog->exec();
}

void TfmAbout::FormCreate() {
  const QString product = QString::fromLatin1(kFullProductName);
  setWindowTitle(Tr("About") + QLatin1Char(' ') + product);
  lbAppName->setText(product);
  lbVersion->setText(Tr("Version") + QLatin1Char(' ') + GetProductVersion());
  lbCopyright->setText(QStringLiteral("© ") + GetBuildDate().left(4) + QLatin1Char(' ') +
                       QString::fromLatin1(kCompanyName));
  lbWebsite->setText(QString::fromLatin1(kWebsiteAddress));
  for (QLabel* label : {lbAppName, lbVersion, lbCopyright, static_cast<QLabel*>(lbWebsite)}) label->adjustSize();
}

void TfmAbout::lbWebsiteClick() { OpenWebPage(this, windowTitle(), kWebsiteAddress); }

}  // namespace echoplot
