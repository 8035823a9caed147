#pragma once
// The tree of the program's two list views (the host table and the route view's hop list): the
// tree-grid control's string tree with one object reference per node, option presets chosen by flags,
// a sort fallback by cell text, a context menu that copies rows as tab-separated text or saves them to a
// file, and a column fit that widens the columns when the control grows.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <QString>
#include <QStringList>

#include "Lumivex/Lumivex.StringTree.h"

class QAction;
class QMenu;
class QObject;

namespace echoplot {

// Tree flags of ConfigureTree; the values are the bits of one byte.
enum TTreeFlag : uint8_t {
  tfDragReorder = 0x01,  // rows can be dragged to reorder them
  tfSortHeader = 0x02,   // visible header whose clicks sort
  tfCopyMenu = 0x04,     // the node menu offers Copy / Copy All / Save to File
  tfShowRoot = 0x08,     // top-level nodes keep their root indent and lines
  tfCheckBoxes = 0x10,
  tfMultiSelect = 0x20,
  tfShowHeader = 0x40,
};
using TTreeFlags = uint8_t;

class TLumivexStringTree : public lumivex::TLumivexStringTree {
 public:
  explicit TLumivexStringTree(QWidget* parent = nullptr);
  ~TLumivexStringTree() override;

  void AfterConstruction() override;
  std::int32_t CompareNodePair(lumivex::PLumivexNode node1, lumivex::PLumivexNode node2,
                               lumivex::TColumnIndex column) override;
  QMenu* FindNodePopupMenu(lumivex::PLumivexNode node, lumivex::TColumnIndex column, QPoint position) override;

  TTreeFlags Flags() const { return FFlags; }
  // With tfCopyMenu, Ctrl+C copies the selected rows from then on, before the copy menu was ever opened.
  void SetFlags(TTreeFlags flags);

  // Widens the visible columns so that they fill the client width less one vertical scroll bar; never
  // narrows them.
  void FitColumnsToWidth();

  // The copy menu's item handlers; `action` is the action of the item.
  void CopyItemExecute(QAction* action);
  void CopyItemUpdate(QAction* action);
  void CopyAllExecute(QAction* action);
  void CopyAllUpdate(QAction* action);
  void SaveToFileExecute(QAction* action);
  void SaveToFileUpdate(QAction* action);

  // Asks for the file that "Save to File" writes: true with the name when the user confirmed. The default
  // opens a save-file dialog; tests replace it.
  std::function<bool(QString& fileName)> OnAskSaveFileName;
  // Reports a failed save; the default shows an error message box with the text.
  std::function<void(const QString& message)> OnSaveError;

  bool CopyMenuBuilt() const { return FCopyMenuBuilt; }
  QMenu* CopyMenu() const { return FCopyMenu; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Runs after the size of the control changed: the inherited handling, then the column fit.
  virtual void HandleResize(QResizeEvent* event);

 private:
  void BuildCopyMenu();
  QAction* AddCopyAction(QMenu* menu, const QString& caption, intptr_t tag, void (TLumivexStringTree::*execute)(QAction*),
                         void (TLumivexStringTree::*update)(QAction*));
  bool AskSaveFileName(QString& fileName);

  // "Copy Line" with its Ctrl+C; made with the flags so that the key works from the start, and put into
  // the copy menu when that is built. Owned by the tree.
  QAction* CopyLineAction();

  QAction* FCopyLineAction = nullptr;
  bool FCopyMenuBuilt = false;
  QMenu* FCopyMenu = nullptr;        // owned by the tree (Qt parent); created on first need
  QObject* FCopyActions = nullptr;   // parent of the copy menu's actions; owned by the tree
  TTreeFlags FFlags = 0;
};

// Stores `flags` in the tree and applies them to its options (drag, check boxes, root, sortable header,
// header, multi-select). Options are only added or removed, so the rest of the tree's defaults stay.
void ConfigureTree(TLumivexStringTree* tree, TTreeFlags flags);

// The node's object reference; the tree never owns the object. Nothing happens (nullptr is returned)
// when the node has no data area.
void SetNodeObject(lumivex::TBaseLumivexTree* tree, lumivex::PLumivexNode node, const void* obj);
void* GetNodeObject(lumivex::TBaseLumivexTree* tree, lumivex::PLumivexNode node);
template <typename T>
T* GetNodeObjectAs(lumivex::TBaseLumivexTree* tree, lumivex::PLumivexNode node) {
  return static_cast<T*>(GetNodeObject(tree, node));
}

// The tree events that a list view (the host table, the hop list) answers. BindTreeEvents points the
// tree's events at the view; UnbindTreeEvents clears them, the image list and the nodes again when the view
// goes before its tree (the page owns the tree), so that the tree neither calls into the view nor keeps
// references into the view's data.
class TTreeViewEvents {
 public:
  virtual ~TTreeViewEvents() = default;
  virtual void TreeInitNode(lumivex::PLumivexNode node) = 0;
  virtual void TreeGetText(lumivex::PLumivexNode node, lumivex::TColumnIndex column, QString& text) = 0;
  virtual void TreeGetImageIndex(lumivex::PLumivexNode node, lumivex::TVTImageKind kind, lumivex::TColumnIndex column,
                                 int32_t& index) = 0;
  virtual void TreePaintText(QPainter* canvas, lumivex::PLumivexNode node) = 0;
  virtual void TreeAfterCellPaint(QPainter* canvas, lumivex::PLumivexNode node, lumivex::TColumnIndex column,
                                  const QRect& cellRect) = 0;
  virtual int32_t TreeCompareNodes(lumivex::PLumivexNode node1, lumivex::PLumivexNode node2,
                                   lumivex::TColumnIndex column) = 0;
};
void BindTreeEvents(TLumivexStringTree* tree, TTreeViewEvents* view);
void UnbindTreeEvents(TLumivexStringTree* tree);

// One column of a list view, as created at the start (the caption in English; the window's translation
// translates it).
struct TTreeColumnDef {
  const char* Caption;
  int Width;
  int MinWidth;
  lumivex::TAlignment Alignment = lumivex::taLeftJustify;
};
// Adds the columns in order; `unclickable` (may be NoColumn) loses coAllowClick, `autoSize` becomes the
// header's AutoSizeIndex.
void AddTreeColumns(TLumivexStringTree* tree, std::span<const TTreeColumnDef> columns,
                    lumivex::TColumnIndex unclickable, lumivex::TColumnIndex autoSize);

// Suspends the tree's updates for its lifetime (a bulk change of nodes); resumes them also on an exception.
class TTreeUpdateScope {
 public:
  explicit TTreeUpdateScope(TLumivexStringTree* tree);
  ~TTreeUpdateScope();
  TTreeUpdateScope(const TTreeUpdateScope&) = delete;
  TTreeUpdateScope& operator=(const TTreeUpdateScope&) = delete;

 private:
  TLumivexStringTree* FTree;
};

// Whether the user sees the row: on a visible path and not hidden by the text filter.
bool IsRowShown(lumivex::TBaseLumivexTree* tree, lumivex::PLumivexNode node);
// The selected rows that the user sees, in tree order; a selected row the text filter hides is left out.
std::vector<lumivex::PLumivexNode> ShownSelection(lumivex::TBaseLumivexTree* tree);

// Appends one text line per node: the selected nodes in tree order, or else every visible node that the
// text filter does not hide. Cells are joined by TAB (column -1: all header columns, else that column
// alone); characters below 33 are removed from the end of each line.
void CollectLines(lumivex::TCustomLumivexStringTree* tree, bool selectedOnly, QStringList& lines,
                  lumivex::TColumnIndex column);
// The lines, each ended by CR LF (what the save writes).
QString LinesToText(const QStringList& lines);
// The text without characters below 33 at either end (what goes to the clipboard).
QString TrimControlChars(const QString& text);
// ASCII case-insensitive comparison of the UTF-8 bytes: letters a-z fold to A-Z, bytes compare unsigned,
// the first difference decides, else the shorter text sorts first. Negative, 0 or positive.
int CompareTextAsciiNoCase(const std::string& a, const std::string& b);
int CompareTextAsciiNoCase(const QString& a, const QString& b);
// Writes `text` as UTF-8 (no byte-order mark) to the file; on failure the file is left as it was and
// `error` holds the reason.
bool SaveTextToFile(const QString& fileName, const QString& text, QString& error);

}  // namespace echoplot
