// The text variant of the tree: every cell shows a text asked for through OnGetText, optionally followed by a
// static text, shortened with "..." when it does not fit or word-wrapped for multi-line nodes; and the text
// filter of the published string tree.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include "Lumivex/Lumivex.Core.h"
#include "Lumivex/Lumivex.PaintTypes.h"
#include "Lumivex/Lumivex.TextLayout.h"

namespace lumivex {

// DrawText format flags as the text code passes them around.
enum TDrawTextFlag : std::uint32_t {
  DT_LEFT = 0, DT_CENTER = 1, DT_RIGHT = 2, DT_VCENTER = 4, DT_WORDBREAK = 0x10, DT_SINGLELINE = 0x20,
  DT_CALCRECT = 0x400, DT_NOPREFIX = 0x800, DT_EDITCONTROL = 0x2000, DT_END_ELLIPSIS = 0x8000,
  DT_RTLREADING = 0x20000
};

// Draws text into r the way the platform's DrawText does for the flags above; with DT_CALCRECT it only
// measures and returns the rectangle the text needs (r's top-left kept). Returns the text height.
int DrawTextFlags(QPainter& canvas, const QString& text, QRect& r, std::uint32_t flags);

class TCustomLumivexStringTree : public TBaseLumivexTree {
public:
  explicit TCustomLumivexStringTree(QWidget* parent = nullptr);
  ~TCustomLumivexStringTree() override;
  void AfterConstruction() override;

  QString DefaultText() const { return DefaultText_; }
  void SetDefaultText(const QString& value);
  std::int32_t TextHeight() const { return TextHeight_; }
  std::int32_t EllipsisWidth() const { return EllipsisWidth_; }
  std::uint32_t TextWidthOffset() const { return TextWidthOffset_; }

  QString CellText(PLumivexNode node, TColumnIndex column);
  QString StaticCellText(PLumivexNode node, TColumnIndex column);
  virtual void RequestCellText(PLumivexNode node, TColumnIndex column, TVSTTextType textType, QString& text);
  bool IsCellEmpty(PLumivexNode node, TColumnIndex column) override;
  std::int32_t CellContentWidth(PLumivexNode node, TColumnIndex column, QPainter* canvas) override;
  std::int32_t CellExtraWidth(PLumivexNode node, TColumnIndex column, QPainter* canvas) override;
  // The cached main-column width of a node (0 = not measured).
  std::int32_t CachedTextWidth(PLumivexNode node) const;
  void QueryTextInfo(PLumivexNode node, TColumnIndex column, QFont& font, QRect& r, QString& text);

  virtual void PaintCellText(TVTPaintContext& ctx, QString text);
  virtual void PaintStaticCellText(TVTPaintContext& ctx, const QString& text);
  virtual std::int32_t StaticTextWidth(QPainter* canvas, PLumivexNode node, TColumnIndex column, const QString& text);
  virtual std::int32_t TextWidthWithMargins(QPainter* canvas, PLumivexNode node, TColumnIndex column,
                                            const QString& text);
  virtual void FireNewText(PLumivexNode node, TColumnIndex column, const QString& text);
  virtual void FirePaintText(PLumivexNode node, QPainter* canvas, TColumnIndex column, TVSTTextType textType);
  virtual QString FireShortenString(QPainter* canvas, PLumivexNode node, TColumnIndex column, const QString& s,
                                    std::int32_t width, std::int32_t ellipsis);
  virtual void FireDrawText(TVTPaintContext& ctx, const QString& text, QRect r, std::uint32_t flags);
  virtual QSize MeasureCellText(QPainter* canvas, PLumivexNode node, TColumnIndex column, const QString& text);
  virtual std::int32_t WrappedTextHeight(QPainter* canvas, PLumivexNode node, TColumnIndex column, QString s);

  void PaintCellContent(TVTPaintContext& ctx) override;
  TAnswer<std::int32_t> FireIncrementalSearch(PLumivexNode node, const QString& text) override;  // Lumivex.Keyboard.cpp
  // A double click on a row's check box works the box only: the event fires for a hit of the row's item area
  // elsewhere.
  TRowsThere FireNodeDblClick(const THitInfo& hitInfo) override;
  QString NodeHintText(PLumivexNode node, TColumnIndex column, TVTTooltipLineBreakStyle& style) override;  // Lumivex.Hints.cpp
  QString NodeTooltipText(PLumivexNode node, TColumnIndex column, TVTTooltipLineBreakStyle& style) override;
  void FontChanged() override;
  QRect InvalidateNode(PLumivexNode node) override;
  void ResetNode(PLumivexNode node) override;
  void ReinitialiseNode(PLumivexNode node, bool recursive) override;
  std::unique_ptr<TCustomLumivexTreeOptions> CreateOptions() override;
  void MainColumnSwitched();

  // toRestoreSelection: the column-0 texts of the selected nodes are remembered, and a node appended later with
  // one of those texts is selected again (a list that is cleared and filled anew keeps its selection).
  void AddNodeToSelection(PLumivexNode node) override;
  void RemoveFromSelection(PLumivexNode node) override;
  PLumivexNode AppendChildNode(PLumivexNode parent, void* userData = nullptr) override;
  // The remembered texts, sorted without regard to case, each once.
  const QStringList& RestoreSelectionTexts() const { return RestoreSelectionTexts_; }

protected:
  void changeEvent(QEvent* event) override;
  void PrepareTextFont(TVTPaintContext& ctx);
  void ResetTextWidths();
  void SetCachedTextWidth(PLumivexNode node, std::int32_t width);
  QFont ControlFontWithColor(QColor& color) const;
  // A painter for measuring outside painting (the control canvas).
  QPainter* MeasureCanvas();

  QString DefaultText_;
  std::int32_t TextHeight_ = 0;
  std::int32_t EllipsisWidth_ = 0;
  std::uint32_t TextWidthOffset_ = 0;
  QImage MeasureImage_;
  std::unique_ptr<QPainter> MeasurePainter_;

private:
  // Position of text in RestoreSelectionTexts_ (or where it would go); true when it is there.
  bool FindRestoreText(const QString& text, qsizetype& index) const;
  QStringList RestoreSelectionTexts_;
};

class TLumivexStringTree : public TCustomLumivexStringTree {
public:
  using TCustomLumivexStringTree::TCustomLumivexStringTree;
  TStringTreeOptions* StringTreeOptions() const { return static_cast<TStringTreeOptions*>(TreeOptions()); }
  void ApplyTextFilter(const QString& filterText);
};

}  // namespace lumivex
