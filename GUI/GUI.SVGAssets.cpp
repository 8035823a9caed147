/*
 * Hands out shared SVG renderers for the status dots and the pause symbol, and draws any of them
 * fitted into a rectangle. The renderers live in one function-local static that the first getter
 * call creates, so each image is parsed once. DrawSVG centres the view box in the given box with
 * its aspect ratio kept. Images up to 128 device pixels either way are rendered once per document
 * and pixel size into a static cache and copied afterwards.
 */
#include "GUI/GUI.SVGAssets.h"

#include <cmath>
#include <map>
#include <tuple>

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

namespace echoplot {

namespace {

// The five documents, loaded together on first use and freed when the program ends.
struct TDocuments {
  QSvgRenderer Green{QStringLiteral(":/images/DOT_GREEN")};
  QSvgRenderer Yellow{QStringLiteral(":/images/DOT_YELLOW")};
  QSvgRenderer Red{QStringLiteral(":/images/DOT_RED")};
  QSvgRenderer Grey{QStringLiteral(":/images/DOT_GREY")};
  QSvgRenderer Blue{QStringLiteral(":/images/DOT_BLUE")};
  QSvgRenderer Pause{QStringLiteral(":/images/MEDIA_PAUSE")};
};

// A function-local static, so the renderers are built on first use and not during static
// initialisation.
TDocuments& Documents() {
  static TDocuments documents;
  return documents;
}

}  // namespace

QSvgRenderer& GetStatusDot(int status) {
  TDocuments& d = Documents();
  // Status 0, negative values and anything above 3 all fall through to grey.
  switch (status) {
    case 1: return d.Green;
    case 2: return d.Yellow;
    case 3: return d.Red;
    default: return d.Grey;
  }
}

QSvgRenderer& GetBlueDot() { return Documents().Blue; }

QSvgRenderer& GetPauseIcon() { return Documents().Pause; }

void DrawSVG(QPainter& painter, QSvgRenderer& document, double x, double y, double w, double h) {
  const QSizeF size = document.viewBoxF().size();
  if (w <= 0 || h <= 0 || size.width() <= 0 || size.height() <= 0) return;
  // Worked example: a 16x16 view box in a 20x10 box gives scale min(1.25, 0.625) = 0.625, so dw =
  // dh = 10 and the target starts 5 to the right of x.
  const double scale = std::min(w / size.width(), h / size.height());
  const double dw = size.width() * scale, dh = size.height() * scale;
  const QRectF target(x + (w - dw) / 2, y + (h - dh) / 2, dw, dh);
  // Views draw the same few small images over and over (a dot per tile and row): render each size
  // once and copy it afterwards.
  const double ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
  const QSize pixels(static_cast<int>(std::ceil(dw * ratio)), static_cast<int>(std::ceil(dh * ratio)));
  if (pixels.width() > 128 || pixels.height() > 128) {
    document.render(&painter, target);
    return;
  }
  struct TKey {
    const QSvgRenderer* Document;
    int Width, Height;
    bool operator<(const TKey& o) const {
      return std::tie(Document, Width, Height) < std::tie(o.Document, o.Width, o.Height);
    }
  };
  static std::map<TKey, QImage> cache;  // user-interface thread only; a few dozen entries at most
  const TKey key{&document, pixels.width(), pixels.height()};
  auto it = cache.find(key);
  if (it == cache.end()) {
    // Reaching 256 entries empties the whole cache before the new image is added.
    if (cache.size() >= 256) cache.clear();
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter imagePainter(&image);
    imagePainter.setRenderHint(QPainter::Antialiasing);
    document.render(&imagePainter, QRectF(0, 0, dw * ratio, dh * ratio));
    imagePainter.end();
    it = cache.emplace(key, std::move(image)).first;
  }
  // The destination is the rounded-up pixel size divided by the ratio, so the image is copied
  // without rescaling; with dw 10.2 and ratio 1 it has 11 pixels and covers 11 units.
  painter.drawImage(QRectF(target.topLeft(), QSizeF(pixels.width() / ratio, pixels.height() / ratio)), it->second);
}

}  // namespace echoplot
