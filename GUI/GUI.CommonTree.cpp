/*
 * Implements the shared list-view tree and its helpers: case-folded text comparison, joining,
 * trimming and UTF-8 saving of row text, one object pointer stored in each node's data area,
 * wiring of the tree's events to a view object, and option presets chosen by flags. The tree
 * subclass sizes each node's data area to one pointer in AfterConstruction. When no compare
 * handler is bound, it sorts by cell text. It builds its copy menu on the first menu request; the
 * menu's items gather rows through CollectLines and send them to the clipboard or to a file.
 * SetFlags creates the Ctrl+C action before any menu exists, and every resize ends with a column
 * fit that only widens columns.
 */
#include "GUI/GUI.CommonTree.h"

#include <algorithm>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QResizeEvent>
#include <QSaveFile>
#include <QStyle>

#include "Common/Common.Lang.h"
#include "GUI/GUI.PlainText.h"

namespace echoplot {

using lumivex::PLumivexNode;
using lumivex::TColumnIndex;

namespace {

// Runs the English text through the program's language table and converts the resulting
// std::string, for menu captions and the dialog filter.
QString Tr(const char* text) { return QString::fromStdString(Lang().Translate(text)); }

// "Text files (*.txt)|*.txt|All files (*.*)|*.*" (description, pattern pairs) as a Qt name filter list.
QString DialogFilter(const QString& filter) {
  // Only the even-indexed parts, the descriptions that already carry their patterns, are kept: the
  // example splits into four parts and yields "Text files (*.txt);;All files (*.*)". An unpaired
  // trailing part is dropped by the i + 1 < size test.
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) filters << parts[i];
  return filters.join(QStringLiteral(";;"));
}

void CopyLinesToClipboard(const QStringList& lines) {
  // LinesToText ends every line with CR LF and the trim removes the last one and any leading
  // blanks, so a single copied row arrives without a line break while several rows keep the breaks
  // between them.
  QApplication::clipboard()->setText(TrimControlChars(LinesToText(lines)));
}

}  // namespace

// ---- text helpers -------------------------------------------------------------------------------------

int CompareTextAsciiNoCase(const std::string& a, const std::string& b) {
  // Only the common prefix is compared byte by byte; e.g. "abc" against "ABD": a/A and b/B fold
  // equal, then C (0x43) is below D (0x44), so the result is -1.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // Only ASCII a-z are folded by subtracting 32; bytes of 128 and above, the parts of UTF-8
    // sequences, compare by their raw value.
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return x < y ? -1 : 1;
  }
  // With an equal prefix the length decides: "ab" against "abc" gives -1.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int CompareTextAsciiNoCase(const QString& a, const QString& b) {
  // Both strings go through UTF-8, so non-ASCII characters order by their encoded bytes rather
  // than by UTF-16 units.
  return CompareTextAsciiNoCase(a.toStdString(), b.toStdString());
}

QString LinesToText(const QStringList& lines) {
  QString text;
  for (const QString& line : lines) {
    text += line;
    // The last line also gets CR LF; an empty list gives empty text.
    text += QStringLiteral("\r\n");
  }
  return text;
}

QString TrimControlChars(const QString& text) {
  qsizetype first = 0;
  // Codes below 33 cover space, tab, CR, LF and the other control characters; text made only of
  // them gives an empty string, because first meets last.
  qsizetype last = text.size();
  while (first < last && text[first].unicode() < 33) ++first;
  while (last > first && text[last - 1].unicode() < 33) --last;
  return text.mid(first, last - first);
}

bool SaveTextToFile(const QString& fileName, const QString& text, QString& error) {
  // Written beside the target and renamed over it at the end, so a failure leaves the old file intact.
  QSaveFile file(fileName);
  // Encoded once, so that the size check below compares against the number of bytes actually
  // handed to the file.
  const QByteArray data = text.toUtf8();
  // Failing at any of the three steps leads here; without a commit, QSaveFile discards its
  // temporary file when it is destroyed, so the target stays untouched.
  if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
    // The message is not translated; it carries the file name and the device's own error text.
    error = QStringLiteral("Unable to write file \"%1\": %2").arg(fileName, file.errorString());
    return false;
  }
  return true;
}

// ---- node objects and lines -------------------------------------------------------------------------

void SetNodeObject(lumivex::TBaseLumivexTree* tree, PLumivexNode node, const void* obj) {
  // A null tree is ignored; the data area is one pointer wide (see AfterConstruction), and when
  // NodeUserData returns null nothing is stored.
  if (tree == nullptr) return;
  if (auto* data = static_cast<const void**>(tree->NodeUserData(node))) *data = obj;
}

void* GetNodeObject(lumivex::TBaseLumivexTree* tree, PLumivexNode node) {
  if (tree == nullptr) return nullptr;
  auto* data = static_cast<const void**>(tree->NodeUserData(node));
  // The stored pointer is returned with its const removed; GetNodeObjectAs casts it to the
  // caller's type.
  return data != nullptr ? const_cast<void*>(*data) : nullptr;
}

bool IsRowShown(lumivex::TBaseLumivexTree* tree, PLumivexNode node) {
  return tree->FullyVisible(node) && !tree->IsEffectivelyFiltered(node);
}

std::vector<PLumivexNode> ShownSelection(lumivex::TBaseLumivexTree* tree) {
  // SelectionInTreeOrder already gives tree order; erase_if below filters in place and keeps that
  // order.
  std::vector<PLumivexNode> nodes = tree->SelectionInTreeOrder(false);
  std::erase_if(nodes, [tree](PLumivexNode node) { return !IsRowShown(tree, node); });
  return nodes;
}

void CollectLines(lumivex::TCustomLumivexStringTree* tree, bool selectedOnly, QStringList& lines,
                  TColumnIndex column) {
  std::vector<PLumivexNode> nodes;
  if (selectedOnly) {
    // Selected mode takes every selected node, including one the text filter hides, unlike
    // ShownSelection.
    nodes = tree->SelectionInTreeOrder(false);
  } else {
    // Filtered nodes are included only when the tree paints them (toShowFilteredNodes), so "Copy
    // All" and "Save to File" match what the list shows.
    const bool includeFiltered = tree->PaintOptions().Contains(lumivex::toShowFilteredNodes);
    for (PLumivexNode node : tree->EnumerateVisible(nullptr, true, includeFiltered)) nodes.push_back(node);
  }
  // At least one column is read, so a tree without header columns still yields column 0's text;
  // with three columns a row becomes "a\tb\tc", in column index order rather than display order.
  const int columnCount = std::max(tree->Header()->Columns()->Count(), 1);
  for (PLumivexNode node : nodes) {
    QString line;
    if (column == lumivex::NoColumn) {
      for (TColumnIndex c = 0; c < columnCount; ++c) {
        QString cell;
        tree->RequestCellText(node, c, lumivex::ttNormal, cell);
        if (c > 0) line += QLatin1Char('\t');
        line += cell;
      }
    } else {
      // A single column fills the line directly, with no tab.
      tree->RequestCellText(node, column, lumivex::ttNormal, line);
    }
    // Trailing blanks and controls are cut, so empty last cells disappear: "a\tb\t" becomes
    // "a\tb". Leading ones stay.
    qsizetype end = line.size();
    while (end > 0 && line[end - 1].unicode() < 33) --end;
    line.truncate(end);
    lines << line;
  }
}

// ---- configuration ----------------------------------------------------------------------------------

void BindTreeEvents(TLumivexStringTree* tree, TTreeViewEvents* view) {
  // Each lambda keeps the raw view pointer: the view has to outlive the binding or call
  // UnbindTreeEvents first. Arguments the view does not need (sender, parent node, init states,
  // text type, ghosted flag) are dropped.
  tree->OnInitNode = [view](lumivex::TBaseLumivexTree*, PLumivexNode, PLumivexNode node,
                            lumivex::TLumivexNodeInitStates&) { view->TreeInitNode(node); };
  tree->OnGetText = [view](lumivex::TBaseLumivexTree*, PLumivexNode node, TColumnIndex column, lumivex::TVSTTextType,
                           QString& text) { view->TreeGetText(node, column, text); };
  tree->OnGetImageIndex = [view](lumivex::TBaseLumivexTree*, PLumivexNode node, lumivex::TVTImageKind kind,
                                 TColumnIndex column, bool&, int32_t& index) {
    view->TreeGetImageIndex(node, kind, column, index);
  };
  tree->OnPaintText = [view](lumivex::TBaseLumivexTree*, QPainter* canvas, PLumivexNode node, TColumnIndex,
                             lumivex::TVSTTextType) { view->TreePaintText(canvas, node); };
  tree->OnAfterCellPaint = [view](lumivex::TBaseLumivexTree*, QPainter* canvas, PLumivexNode node,
                                  TColumnIndex column, const QRect& cellRect) {
    view->TreeAfterCellPaint(canvas, node, column, cellRect);
  };
  tree->OnCompareNodes = [view](lumivex::TBaseLumivexTree*, PLumivexNode node1, PLumivexNode node2,
                                TColumnIndex column, int32_t& result) {
    // This result is what CompareNodePair returns in preference to the text fallback.
    result = view->TreeCompareNodes(node1, node2, column);
  };
}

void UnbindTreeEvents(TLumivexStringTree* tree) {
  tree->OnInitNode = nullptr;
  tree->OnGetText = nullptr;
  tree->OnGetImageIndex = nullptr;
  tree->OnPaintText = nullptr;
  tree->OnAfterCellPaint = nullptr;
  tree->OnCompareNodes = nullptr;
  tree->SetImages(nullptr);
  // Any exception from clearing the nodes is swallowed, since unbinding runs while the view goes
  // away.
  try {
    tree->Clear();
  } catch (...) {
  }
}

void AddTreeColumns(TLumivexStringTree* tree, std::span<const TTreeColumnDef> columns, TColumnIndex unclickable,
                    TColumnIndex autoSize) {
  lumivex::TLumivexTreeColumns* list = tree->Header()->Columns();
  for (const TTreeColumnDef& def : columns) {
    lumivex::TLumivexTreeColumn* column = list->AddColumn();
    // The caption is taken as Latin-1 and is not translated here.
    column->SetText(QString::fromLatin1(def.Caption));
    column->SetMinWidth(def.MinWidth);
    column->SetWidth(def.Width);
    column->SetAlignment(def.Alignment);
  }
  // An index outside the columns, such as NoColumn, fails this test and leaves every column
  // clickable.
  if (list->IsValidColumn(unclickable)) {
    lumivex::TLumivexTreeColumn* column = list->ColumnAt(unclickable);
    // Only coAllowClick is removed, so header clicks on this column no longer sort while its other
    // options stay.
    column->SetOptions(column->Options() - lumivex::coAllowClick);
  }
  tree->Header()->SetAutoSizeIndex(autoSize);
}

// The tree must outlive the scope; each SuspendUpdates is paired with exactly one ResumeUpdates in
// the destructor.
TTreeUpdateScope::TTreeUpdateScope(TLumivexStringTree* tree) : FTree(tree) { FTree->SuspendUpdates(); }

TTreeUpdateScope::~TTreeUpdateScope() {
  // Exceptions are swallowed: this destructor also runs during stack unwinding from a failed bulk
  // change.
  try {
    FTree->ResumeUpdates();
  } catch (...) {
  }
}

void ConfigureTree(TLumivexStringTree* tree, TTreeFlags flags) {
  using namespace lumivex;
  // Stored first; with tfCopyMenu, SetFlags also creates the Ctrl+C action.
  tree->SetFlags(flags);
  TCustomLumivexTreeOptions* options = tree->TreeOptions();
  // Drag reordering: drags start automatically from anywhere in the row, and moved nodes are kept
  // instead of being deleted after the move.
  if (flags & tfDragReorder) {
    tree->DragMode = TBaseLumivexTree::dmAutomatic;
    options->SetAutoOptions(options->AutoOptions() - toAutoDeleteMovedNodes);
    options->SetMiscOptions(options->MiscOptions() + toFullRowDrag);
  }
  if (flags & tfCheckBoxes) options->SetMiscOptions(options->MiscOptions() + toCheckSupport);
  if (!(flags & tfShowRoot)) options->SetPaintOptions(options->PaintOptions() - toShowRoot);
  // The keyboard's place shows while the list has the focus: after Tab the focused row carries the focus
  // rectangle, so the first Down visibly moves on from it.
  options->SetPaintOptions(options->PaintOptions() - toHideFocusRect);
  TVTHeader* header = tree->Header();
  // A sorting header also forces the header to be visible.
  if (flags & tfSortHeader) header->SetOptions(header->Options() + hoVisible + hoHeaderClickAutoSort);
  if (flags & tfShowHeader) header->SetOptions(header->Options() + hoVisible);
  if (flags & tfMultiSelect) options->SetSelectionOptions(options->SelectionOptions() + toMultiSelect);
}

// ---- the tree ---------------------------------------------------------------------------------------

TLumivexStringTree::TLumivexStringTree(QWidget* parent) : lumivex::TLumivexStringTree(parent) {}

TLumivexStringTree::~TLumivexStringTree() = default;

void TLumivexStringTree::AfterConstruction() {
  lumivex::TLumivexStringTree::AfterConstruction();
  // Each node's data area holds exactly one pointer, the one SetNodeObject and GetNodeObject use;
  // this runs after the base class's own setup.
  SetNodeDataSize(static_cast<std::int32_t>(sizeof(void*)));
  // Double-clicking a header divider resizes that column.
  Header()->SetOptions(Header()->Options() + lumivex::hoDblClickResize);
}

std::int32_t TLumivexStringTree::CompareNodePair(PLumivexNode node1, PLumivexNode node2, TColumnIndex column) {
  // A bound view comparison wins; otherwise cell texts compare with ASCII case folding, so "alpha"
  // sorts before "Beta".
  if (OnCompareNodes) {
    std::int32_t result = 0;
    OnCompareNodes(this, node1, node2, column, result);
    return result;
  }
  QString text1;
  QString text2;
  RequestCellText(node1, column, lumivex::ttNormal, text1);
  RequestCellText(node2, column, lumivex::ttNormal, text2);
  return CompareTextAsciiNoCase(text1, text2);
}

QMenu* TLumivexStringTree::FindNodePopupMenu(PLumivexNode node, TColumnIndex column, QPoint position) {
  QMenu* menu = lumivex::TLumivexStringTree::FindNodePopupMenu(node, column, position);
  // A menu the base class finds takes precedence; without tfCopyMenu nothing of the copy menu is
  // offered.
  if (menu != nullptr || !(FFlags & tfCopyMenu)) return menu;
  // Created once with the tree as its Qt parent; BuildCopyMenu returns at once after its first
  // run, so later requests reuse the same menu.
  if (FCopyMenu == nullptr) FCopyMenu = new QMenu(this);
  BuildCopyMenu();
  return FCopyMenu;
}

QAction* TLumivexStringTree::AddCopyAction(QMenu* menu, const QString& caption, intptr_t tag,
                                           void (TLumivexStringTree::*execute)(QAction*),
                                           void (TLumivexStringTree::*update)(QAction*)) {
  // Parented to FCopyActions; the tag is stored as the action's data, where CopyItemExecute reads
  // it as a column index.
  auto* action = new QAction(caption, FCopyActions);
  action->setData(QVariant::fromValue<qlonglong>(tag));
  // FCopyActions is the connection's context, so the connection ends when that object is deleted.
  QObject::connect(action, &QAction::triggered, FCopyActions, [this, action, execute] { (this->*execute)(action); });
  // Actions are brought up to date whenever a menu that holds them is about to open.
  QObject::connect(menu, &QMenu::aboutToShow, action, [this, action, update] { (this->*update)(action); });
  menu->addAction(action);
  return action;
}

void TLumivexStringTree::SetFlags(TTreeFlags flags) {
  FFlags = flags;
  // Created here, so Ctrl+C works before the context menu has ever been opened.
  if (flags & tfCopyMenu) CopyLineAction();
}

QAction* TLumivexStringTree::CopyLineAction() {
  if (FCopyLineAction != nullptr) return FCopyLineAction;
  FCopyLineAction = new QAction(Tr("Copy Line"), this);
  // -1 makes CopyItemExecute take every column of the selected rows, joined by tabs.
  FCopyLineAction->setData(QVariant::fromValue<qlonglong>(-1));
  FCopyLineAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  // The shortcut fires only while the tree or one of its children has the focus, so each list
  // copies its own rows.
  FCopyLineAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  QAction* action = FCopyLineAction;
  QObject::connect(action, &QAction::triggered, this, [this, action] { CopyItemExecute(action); });
  addAction(action);  // Ctrl+C works while the tree has the focus
  return action;
}

void TLumivexStringTree::BuildCopyMenu() {
  // Built once: columns added later are not listed in the menu.
  if (FCopyMenuBuilt) return;
  FCopyActions = new QObject(this);
  FCopyActions->setObjectName(QStringLiteral("CopyActions"));
  // Keeps apart any items the menu already holds.
  if (!FCopyMenu->actions().isEmpty()) FCopyMenu->addSeparator();

  auto* copyMenu = new QMenu(Tr("Copy"), FCopyMenu);
  // The submenu's own action is tagged -1 (all columns) and is enabled by the selection each time
  // the outer menu opens.
  QAction* copy = copyMenu->menuAction();
  copy->setData(QVariant::fromValue<qlonglong>(-1));
  QObject::connect(copy, &QAction::triggered, FCopyActions, [this, copy] { CopyItemExecute(copy); });
  QObject::connect(FCopyMenu, &QMenu::aboutToShow, copy, [this, copy] { CopyItemUpdate(copy); });
  FCopyMenu->addMenu(copyMenu);

  // Reuses the shortcut action, so the menu item and Ctrl+C share one handler; its caption is set
  // again from the translation.
  QAction* copyLine = CopyLineAction();
  copyLine->setText(Tr("Copy Line"));
  QObject::connect(copyMenu, &QMenu::aboutToShow, copyLine, [this, copyLine] { CopyItemUpdate(copyLine); });
  copyMenu->addAction(copyLine);

  lumivex::TLumivexTreeColumns* columns = Header()->Columns();
  // Per-column items appear only when there is more than one column, in display order
  // (PositionMap); each is tagged with its column index, so it copies just that cell of every
  // selected row.
  if (columns->Count() > 1) {
    copyMenu->addSeparator();
    for (TColumnIndex c : columns->PositionMap())
      AddCopyAction(copyMenu, columns->ColumnAt(c)->Text(), c, &TLumivexStringTree::CopyItemExecute,
                    &TLumivexStringTree::CopyItemUpdate);
  }
  // The tag 0 is not read by the Copy All and Save handlers.
  AddCopyAction(FCopyMenu, Tr("Copy All"), 0, &TLumivexStringTree::CopyAllExecute, &TLumivexStringTree::CopyAllUpdate);
  AddCopyAction(FCopyMenu, Tr("Save to File") + QStringLiteral("..."), 0, &TLumivexStringTree::SaveToFileExecute,
                &TLumivexStringTree::SaveToFileUpdate);
  FCopyMenuBuilt = true;
}

void TLumivexStringTree::CopyItemExecute(QAction* action) {
  // A shortcut may arrive while the action's state is stale: the rule of its update handler decides.
  if (SelectedCount() == 0) return;
  QStringList lines;
  // The tag turns back into a column: -1 for the whole line, else one column index.
  CollectLines(this, true, lines, static_cast<TColumnIndex>(action->data().toLongLong()));
  CopyLinesToClipboard(lines);
}

void TLumivexStringTree::CopyItemUpdate(QAction* action) { action->setEnabled(SelectedCount() > 0); }

void TLumivexStringTree::CopyAllExecute(QAction*) {
  // An empty tree copies nothing, matching CopyAllUpdate.
  if (RootNodeCount() == 0) return;
  QStringList lines;
  CollectLines(this, false, lines, lumivex::NoColumn);
  CopyLinesToClipboard(lines);
}

void TLumivexStringTree::CopyAllUpdate(QAction* action) { action->setEnabled(RootNodeCount() > 0); }

bool TLumivexStringTree::AskSaveFileName(QString& fileName) {
  // A bound hook replaces the dialog entirely.
  if (OnAskSaveFileName) return OnAskSaveFileName(fileName);
  QFileDialog dialog(this);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // The default suffix adds ".txt" when the user types a name without one.
  dialog.setNameFilter(DialogFilter(Tr("Text files (*.txt)|*.txt|All files (*.*)|*.*")));
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  // Cancelling, or accepting without a file, answers false.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  fileName = dialog.selectedFiles().constFirst();
  return true;
}

void TLumivexStringTree::SaveToFileExecute(QAction*) {
  // The name is asked for before any rows are collected, so a cancelled dialog costs nothing.
  if (RootNodeCount() == 0) return;
  QString fileName;
  if (!AskSaveFileName(fileName)) return;
  QStringList lines;
  // All visible rows and all columns, each line ended by CR LF; unlike the clipboard text, nothing
  // is trimmed at the ends.
  CollectLines(this, false, lines, lumivex::NoColumn);
  QString error;
  if (SaveTextToFile(fileName, LinesToText(lines), error)) return;
  // The error goes to the hook when one is bound, otherwise to a message box titled with the
  // application's name.
  if (OnSaveError)
    OnSaveError(error);
  else
    ShowPlainError(this, QApplication::applicationDisplayName(), error);
}

void TLumivexStringTree::SaveToFileUpdate(QAction* action) { action->setEnabled(RootNodeCount() > 0); }

// ---- column fit ---------------------------------------------------------------------------------------

void TLumivexStringTree::resizeEvent(QResizeEvent* event) { HandleResize(event); }

void TLumivexStringTree::HandleResize(QResizeEvent* event) {
  // The base class handles the event first, so the client width is current when the columns are
  // fitted.
  lumivex::TLumivexStringTree::resizeEvent(event);
  FitColumnsToWidth();
}

void TLumivexStringTree::FitColumnsToWidth() {
  lumivex::TLumivexTreeColumns* columns = Header()->Columns();
  if (columns->Count() == 0) return;
  std::int64_t sum = 0;
  // Only visible columns count toward the used width.
  for (TColumnIndex c = 0; c < columns->Count(); ++c)
    if (columns->ColumnAt(c)->Options().Contains(lumivex::coVisible)) sum += columns->ColumnAt(c)->Width();
  // Room for a vertical scroll bar is always reserved, shown or not: with a client width of 500, a
  // 17 px bar and visible columns of 100 and 200, 183 px are spread.
  const std::int64_t available = ClientWidth() - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // Nothing happens when the columns already fill the room, so shrinking the control leaves the
  // widths as they are.
  if (sum < available)
    Header()->SpreadWidthChange(static_cast<std::int32_t>(available - sum), 0, columns->Count() - 1,
                                {lumivex::coVisible});
}

}  // namespace echoplot
