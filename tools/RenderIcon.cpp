// Renders the program icon for the desktop's icon theme at build time:
//   render_icon ICON.svg OUT_DIR SIZE...
// writes OUT_DIR/SIZE.png (SIZE x SIZE pixels, transparent outside the picture) for every size. The same
// renderer draws the icon in the window and the tray, so the launcher shows the very same picture.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 4) {
    std::fprintf(stderr, "usage: render_icon ICON.svg OUT_DIR SIZE...\n");
    return 2;
  }
  QSvgRenderer document(args[1]);
  if (!document.isValid()) {
    std::fprintf(stderr, "render_icon: cannot read %s\n", qPrintable(args[1]));
    return 1;
  }
  const QDir out(args[2]);
  if (!out.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "render_icon: cannot create %s\n", qPrintable(args[2]));
    return 1;
  }
  for (qsizetype i = 3; i < args.size(); ++i) {
    bool ok = false;
    const int size = args[i].toInt(&ok);
    if (!ok || size <= 0 || size > 1024) {
      std::fprintf(stderr, "render_icon: bad size %s\n", qPrintable(args[i]));
      return 2;
    }
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      document.render(&painter, QRectF(0, 0, size, size));
    }
    const QString file = out.filePath(QStringLiteral("%1.png").arg(size));
    if (!image.save(file, "PNG")) {
      std::fprintf(stderr, "render_icon: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
