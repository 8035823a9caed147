#pragma once
// The About box: program logo, product name, version, build year with the maker's name, a feedback
// invitation and the maker's web site, which opens in the default browser when clicked.
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QSize>
#include <QString>
#include <QWidget>

class QPushButton;
class QShowEvent;

namespace echoplot {

// The maker's name, the product name and the maker's web site.
inline constexpr const char* kCompanyName = "Quorvel";
inline constexpr const char* kFullProductName = "Quorvel Network Echoplot";
inline constexpr const char* kWebsiteAddress = "https://www.quorvel.com/echoplot";

// The product version the program was built with; empty when the build named none.
QString GetProductVersion();
// The date this module was compiled, as "yyyy/mm/dd".
QString GetBuildDate();

// Renders the SVG document `source` (a resource or file name) into a transparent bitmap of the
// logical size times `scale` device pixels (each rounded), keeping its proportions, centred
// horizontally and aligned to the top. The bitmap carries the scale as its device pixel ratio. A null
// image when the size is empty; a transparent one when the document can't be read.
QImage RenderLogo(const QString& source, QSize logicalSize, qreal scale);

// Paints the program logo ("MAIN_ICON") at the device's resolution.
class TLogoBox : public QWidget {
  Q_OBJECT

 public:
  explicit TLogoBox(QWidget* parent);

  static const QString kLogoResource;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A label that runs a click handler when clicked with the left button.
class TLinkLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

 signals:
  void Clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class TfmAbout : public QDialog {
  Q_OBJECT

 public:
  explicit TfmAbout(QWidget* owner);
  ~TfmAbout() override;

  // Creates the About box with the given owner (the main window), shows it modally and frees it.
  static void Execute(QWidget* owner);

  TLogoBox* pbLogo;
  QLabel* lbAppName;
  QLabel* lbVersion;
  QLabel* lbCopyright;
  QLabel* lbFeedback;
  TLinkLabel* lbWebsite;
  QPushButton* btOK;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormCreate();
  void lbWebsiteClick();
};

}  // namespace echoplot
