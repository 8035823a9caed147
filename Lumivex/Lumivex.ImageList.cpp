/*
 * Keeps each image of a list as a set of resolutions sorted by width. Draw asks SizeForPPI for the
 * target size, takes the narrowest stored resolution at least that wide from Resolution, scales it
 * to the exact size when they differ, and applies the draw effect. Check image lists are built
 * from PaintCheckGlyph, with CheckImageParts turning each index from 0 to 24 into shape, mark and
 * state; the shared ones sit in a file-level array, created on first request and released by
 * FreeCheckImageLists.
 */
#include "Lumivex/Lumivex.ImageList.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <QPainter>

#include "Lumivex/Lumivex.Core.h"
#include "Lumivex/Lumivex.Icons.h"

namespace lumivex {

int TCustomImageList::AddMultipleResolutions(std::vector<QImage> resolutions) {
  // Ascending order lets Resolution stop at the first image wide enough. An empty vector is
  // accepted; drawing that index then does nothing.
  std::sort(resolutions.begin(), resolutions.end(), [](const QImage& a, const QImage& b) { return a.width() < b.width(); });
  Images_.push_back(std::move(resolutions));
  return Count() - 1;
}

QSize TCustomImageList::SizeForPPI(int requestedWidth, int ppi, double scale) const {
  const int w0 = requestedWidth > 0 ? requestedWidth : Width_;
  // The ppi conversion rounds half up: width 16 at 144 ppi gives (2304 + 48) / 96 = 24, scale 1.25
  // then makes 30, and a 16 x 16 list yields 30 x 30.
  const int logical = Scaled && ppi > 0 ? (w0 * ppi + 48) / 96 : w0;
  const int w = std::max(1, static_cast<int>(std::lround(logical * SaneScale(scale))));
  const int h = Width_ > 0 ? std::max(1, static_cast<int>(std::lround(double(w) * Height_ / Width_))) : w;
  return {w, h};
}

const QImage* TCustomImageList::Resolution(int index, int pixelWidth) const {
  if (index < 0 || index >= Count() || Images_[index].empty()) return nullptr;
  // With widths 16 to 48 in steps of 8 stored, a width of 30 picks 32 and 60 falls through to the
  // widest, 48.
  for (const QImage& image : Images_[index])
    if (image.width() >= pixelWidth) return &image;
  return &Images_[index].back();
}

void TCustomImageList::Draw(QPainter& painter, int x, int y, int index, int requestedWidth, int ppi, double scale,
                            TGraphicsDrawEffect effect) const {
  const QSize size = SizeForPPI(requestedWidth, ppi, scale);
  const QImage* image = Resolution(index, size.width());
  if (!image) return;
  QImage source = image->size() == size ? *image
                                        : image->scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  painter.save();
  if (effect == gdeDisabled) {
    // Grey by luminance and half transparent, the class library's disabled look.
    QImage grey = source.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < grey.height(); ++row) {
      auto* line = reinterpret_cast<QRgb*>(grey.scanLine(row));
      for (int col = 0; col < grey.width(); ++col) {
        const int g = qGray(line[col]);
        line[col] = qRgba(g, g, g, qAlpha(line[col]) / 2);
      }
    }
    source = grey;
  } else if (effect == gdeShadowed) {
    // save and restore keep this opacity change off the caller's painter; effects other than
    // disabled and shadowed draw the image unchanged.
    painter.setOpacity(painter.opacity() * 0.5);
  }
  painter.drawImage(QPoint(x, y), source);
  painter.restore();
}

void CheckImageParts(int index, int& shape, int& mark, int& state) {
  shape = 0;
  mark = 0;
  state = 0;
  // Indices 1 to 8 are radio buttons, 1 to 4 unchecked and 5 to 8 checked; 9 to 24 are check boxes
  // in groups of four by mark, 9 to 12 unchecked, 13 to 16 checked, 17 to 20 mixed. Within a group
  // the state runs normal, hot, pressed, disabled, so 14 is a hot checked box. Other indices give
  // all zeros.
  if (index >= 1 && index <= 8) {
    shape = 1;
    mark = index >= 5 ? 1 : 0;
    state = (index - 1) % 4;
  } else if (index >= 9 && index <= 24) {
    shape = 2;
    mark = index >= 21 ? 0 : (index - 9) / 4;  // 21..24 are drawn as unchecked check boxes
    state = (index - 9) % 4;
  }
}

namespace {
std::unique_ptr<TCustomImageList> CheckLists[3];
bool ListsInUse = false;
}  // namespace

TCustomImageList* CreateCheckImageList(TCheckImageKind kind) {
  if (kind != ckLight && kind != ckDark) return nullptr;
  const bool dark = kind == ckDark;
  auto list = std::make_unique<TCustomImageList>(16, 16);
  list->Scaled = true;
  // 25 images, index 0 blank, each at five resolutions from 16 to 48 pixels.
  for (int index = 0; index <= 24; ++index) {
    int shape, mark, state;
    CheckImageParts(index, shape, mark, state);
    std::vector<QImage> resolutions;
    for (int r : {16, 24, 32, 40, 48}) resolutions.push_back(*PaintCheckGlyph(r, dark, shape, mark, state));
    list->AddMultipleResolutions(std::move(resolutions));
  }
  return list.release();
}

TCustomImageList* SharedCheckImageList(TCheckImageKind kind) {
  if (kind != ckLight && kind != ckDark) return nullptr;
  auto& slot = CheckLists[kind];
  if (!slot) slot.reset(CreateCheckImageList(kind));
  return slot.get();
}

void InitCheckImageLists() {
  ListsInUse = true;
  // CreateCheckImageList answers nullptr for ckSystem, so this reset leaves that slot null.
  CheckLists[ckSystem].reset(CreateCheckImageList(ckSystem));  // stays empty
}

void FreeCheckImageLists() {
  for (auto& list : CheckLists) list.reset();
}

bool CheckImageListsInUse() { return ListsInUse; }

}  // namespace lumivex
