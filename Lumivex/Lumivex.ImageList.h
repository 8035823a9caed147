// Image lists of the tree-grid control: each image may be held at several resolutions; drawing picks the one
// that suits the requested width at the font's resolution and the drawing scale. Also the three shared check
// image lists.
#pragma once

#include <cstdint>
#include <vector>

#include <QImage>
#include <QSize>

class QPainter;

namespace lumivex {

enum TGraphicsDrawEffect : std::uint8_t { gdeNormal, gdeDisabled, gdeHighlighted, gdeShadowed, gde1Bit };

class TCustomImageList {
public:
  TCustomImageList(int width = 16, int height = 16) : Width_(width), Height_(height) {}
  virtual ~TCustomImageList() = default;

  int Width() const { return Width_; }
  int Height() const { return Height_; }
  int Count() const { return static_cast<int>(Images_.size()); }
  bool Scaled = true;

  // Adds one image given at one or more resolutions (any order); returns its index.
  int Add(const QImage& image) { return AddMultipleResolutions({image}); }
  int AddMultipleResolutions(std::vector<QImage> resolutions);
  void Clear() { Images_.clear(); }

  // Drawn size for a requested width (0 = the list's width) at ppi and scale: width * ppi / 96 * scale,
  // the height in the list's proportions.
  QSize SizeForPPI(int requestedWidth, int ppi, double scale) const;
  // The stored resolution closest to (not below, when one exists) a pixel width.
  const QImage* Resolution(int index, int pixelWidth) const;

  // Draws image index with its top-left at (x, y) at the size SizeForPPI gives.
  void Draw(QPainter& painter, int x, int y, int index, int requestedWidth, int ppi, double scale,
            TGraphicsDrawEffect effect = gdeNormal) const;

private:
  int Width_;
  int Height_;
  std::vector<std::vector<QImage>> Images_;  // per image, sorted by width
};

enum TCheckImageKind : std::uint8_t;

// The shared check image lists (user-interface thread only).
TCustomImageList* SharedCheckImageList(TCheckImageKind kind);  // created on first request; nullptr for ckSystem
TCustomImageList* CreateCheckImageList(TCheckImageKind kind);  // a new list, owned by the caller
void InitCheckImageLists();
void FreeCheckImageLists();
bool CheckImageListsInUse();
// Shape, mark and state of a check image index (see the numbering in the painting code).
void CheckImageParts(int index, int& shape, int& mark, int& state);

}  // namespace lumivex
