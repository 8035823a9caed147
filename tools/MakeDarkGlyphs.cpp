// Draws the dark check-box and radio-button pictures of resources/darkmode/: CHECK_ON_, CHECK_OFF_,
// RADIO_ON_ and RADIO_OFF_ in 16, 20, 24, 28 and 32 pixels. Build the target make_dark_glyphs and run
// it with the folder to write to; the pictures are committed, so this runs only when they change.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

const QColor kBoxFill(30, 30, 30);       // an unchecked box or circle
const QColor kBoxBorder(160, 160, 160);  // its outline
const QColor kAccent(42, 130, 218);      // a checked box or circle, the selection colour of dark mode
const QColor kMark(255, 255, 255);       // the tick and the dot

QImage Draw(int size, bool radio, bool on) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  const double s = size;
  const double inset = s / 16.0 + 0.5;  // 1.5 px at 16, 2.5 px at 32
  const QRectF box(inset, inset, s - 2 * inset, s - 2 * inset);
  p.setPen(QPen(on ? kAccent : kBoxBorder, std::max(1.0, s / 16.0)));
  p.setBrush(on ? kAccent : kBoxFill);
  if (radio) {
    p.drawEllipse(box);
    if (on) {
      p.setPen(Qt::NoPen);
      p.setBrush(kMark);
      p.drawEllipse(box.center(), s * 0.18, s * 0.18);
    }
  } else {
    p.drawRoundedRect(box, s / 8.0, s / 8.0);
    if (on) {
      QPen pen(kMark, std::max(1.5, s / 9.0));
      pen.setCapStyle(Qt::RoundCap);
      pen.setJoinStyle(Qt::RoundJoin);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      QPainterPath tick;
      tick.moveTo(0.28 * s, 0.52 * s);
      tick.lineTo(0.43 * s, 0.67 * s);
      tick.lineTo(0.73 * s, 0.35 * s);
      p.drawPath(tick);
    }
  }
  p.end();
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_dark_glyphs FOLDER\n");
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  for (int size = 16; size <= 32; size += 4) {
    for (int kind = 0; kind < 4; ++kind) {
      const bool radio = kind >= 2, on = kind % 2 == 0;
      const QString name = QStringLiteral("%1_%2_%3.png")
                               .arg(radio ? "RADIO" : "CHECK", on ? "ON" : "OFF")
                               .arg(size);
      if (!Draw(size, radio, on).save(dir.filePath(name), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(dir.filePath(name)));
        return 1;
      }
    }
  }
  return 0;
}
