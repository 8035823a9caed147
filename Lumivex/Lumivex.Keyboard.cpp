// Keyboard handling of the tree: focus moves between nodes and columns, Shift and Ctrl selection, scrolling
// without moving the focus, expanding and collapsing, check boxes with the space bar, the context-menu and
// help keys, select-all, and the incremental search over the node texts.
//
// Keys are handled as virtual-key codes (VK_*), so that OnKeyDown and OnKeyAction see and may change the same
// codes on every platform; the character of a key press (the search text) comes from QKeyEvent::text().
#include <QApplication>
#include <QKeyEvent>

#include "Lumivex/Lumivex.Core.h"
#include "Lumivex/Lumivex.FreedRows.h"
#include "Lumivex/Lumivex.Platform.h"
#include "Lumivex/Lumivex.StringTree.h"

namespace lumivex {

namespace {

TCheckState PressedOf(TCheckState s) {
  switch (s) {
    case csUncheckedNormal: case csUncheckedPressed: return csUncheckedPressed;
    case csCheckedNormal: case csCheckedPressed: return csCheckedPressed;
    default: return csMixedPressed;
  }
}

TCheckState NormalOf(TCheckState s) {
  switch (s) {
    case csUncheckedPressed: return csUncheckedNormal;
    case csCheckedPressed: return csCheckedNormal;
    case csMixedPressed: return csMixedNormal;
    default: return s;
  }
}

bool IsNavigationKey(std::uint16_t key) {
  switch (key) {
    case VK_BACK: case VK_TAB: case VK_PRIOR: case VK_NEXT: case VK_END: case VK_HOME:
    case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::uint16_t VirtualKeyOf(const QKeyEvent* event) {
  const int key = event->key();
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<std::uint16_t>(key);  // 0x41..0x5A
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<std::uint16_t>(key);  // 0x30..0x39
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return static_cast<std::uint16_t>(VK_F1 + (key - Qt::Key_F1));
  switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return: case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Menu: return VK_APPS;
    case Qt::Key_Asterisk: return VK_MULTIPLY;
    case Qt::Key_Plus: return VK_ADD;
    case Qt::Key_Minus: return VK_SUBTRACT;
    case Qt::Key_Slash: return VK_DIVIDE;
    default: break;
  }
  // Other printable keys (accented letters and the like) keep their character code, which is at least 32.
  const QString text = event->text();
  if (!text.isEmpty() && text.at(0).unicode() >= 32) return text.at(0).unicode();
  return 0;
}

void TBaseLumivexTree::keyPressEvent(QKeyEvent* event) {
  // Escape ends a column drag or resize of the header first.
  if (Header_->HandleHeaderMessage(event)) {
    event->accept();
    return;
  }
  std::uint16_t key = VirtualKeyOf(event);
  TShiftState shift = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  if (OnKeyDown) OnKeyDown(this, key, shift);
  bool accepted = true;
  if (FireKeyAction(key, shift)) {
    // Shift+F10 is the context-menu key of keyboards without one. The window system follows the Menu key
    // with a context-menu event, which opens the control's own menu when no node has one; for Shift+F10 X11
    // sends none, so the key itself does that here.
    const bool menuKeyAlone = key == VK_F10 && shift == TShiftState(Qt::ShiftModifier);
    if (menuKeyAlone) key = VK_APPS;
    if (TreeStates().Contains(tsKeyCheckPending) && key != VK_SPACE) {
      ChangeStates({}, {tsKeyCheckPending});
      if (CheckNode_) {
        CheckNode_->CheckState = NormalOf(CheckNode_->CheckState);
        InvalidateNode(CheckNode_);
      }
      CheckNode_ = nullptr;
    }
    if (IsNavigationKey(key) && RootNode_->ChildCount > 0) {
      KeyDownNavigation(key, shift);
    } else {
      KeyDownOther(key, shift);
      accepted = key != 0 && key != VK_RETURN && !(key == VK_ESCAPE && !IsDrawSelecting());
      if (menuKeyAlone && key == VK_APPS && !TreeStates().Contains(tsPopupMenuShown))
        ShowOwnPopupMenu(mapToGlobal(rect().center()));
    }
  }
  // The character of the key: the search takes it when the key asked for it.
  const QString text = event->text();
  if (TreeStates().Contains(tsIncrementalSearchPending)) {
    if (!text.isEmpty()) RunIncrementalSearch(text.at(0).unicode());
    ChangeStates({}, {tsIncrementalSearchPending});
  }
  if (!text.isEmpty()) {
    if (OnKeyPress && text.at(0).unicode() < 0x80) {
      char c = static_cast<char>(text.at(0).unicode());
      OnKeyPress(this, c);
    }
    if (OnUTF8KeyPress) {
      QString t = text;
      OnUTF8KeyPress(this, t);
    }
  }
  event->setAccepted(accepted);
}

void TBaseLumivexTree::KeyDownNavigation(std::uint16_t key, TShiftState shift) {
  const TVTSelectionOptions sel = SelectionOptions();
  const TVTMiscOptions misc = MiscOptions();
  const bool multi = sel.Contains(toMultiSelect);
  const bool grid = misc.Contains(toGridExtensions);
  const bool hasShift = shift.testFlag(Qt::ShiftModifier), hasCtrl = shift.testFlag(Qt::ControlModifier);
  const bool shiftMulti = hasShift && multi;
  bool extend = shiftMulti && (key == VK_PRIOR || key == VK_NEXT || key == VK_END || key == VK_HOME);
  const bool repaintAll = extend || SelectionCount_ > 1;
  const bool clearFirst = shift == Qt::NoModifier || (grid && !hasShift) || !multi || key == VK_BACK || key == VK_TAB;
  // The handlers that the key's focus changes and selections fire may free rows, the row the focus leaves among
  // them: what the key holds is read again after them.
  const TFreedRowWatch keyWatch(*this);
  // A step initialises the row it arrives at, and OnInitNode may remove rows: a step that arrives at a removed row
  // is taken again, and one from a row removed meanwhile arrives nowhere.
  auto again = [&keyWatch](auto take) {
    for (;;) {
      const std::size_t mark = keyWatch.Mark();
      PLumivexNode r = take();
      if (keyWatch.Mark() == mark || !keyWatch.Gone(r)) return r;
    }
  };
  auto shownStep = [&](PLumivexNode from, bool forward) -> PLumivexNode {
    return again([&]() -> PLumivexNode {
      if (keyWatch.Gone(from)) return nullptr;
      return forward ? NextShownNode(from) : PreviousShownNode(from);
    });
  };
  // The keys go to rows that show: a row that a filter hides is passed over like the others.
  auto firstShown = [&]() { return again([this]() { return FirstShownNode(nullptr, true, false); }); };
  auto lastShown = [&]() { return again([this]() { return LastShownNode(nullptr, true, false); }); };
  // The nearest ancestor that a filter does not hide; nullptr when there is none.
  auto shownAncestor = [this](PLumivexNode n) -> PLumivexNode {
    if (!n) return nullptr;
    PLumivexNode run = n->Parent;
    while (run != RootNode_ && IsEffectivelyFiltered(run)) run = run->Parent;
    return run == RootNode_ ? nullptr : run;
  };
  PLumivexNode lastFocused = FocusedNode_;
  if (!lastFocused && shift != Qt::NoModifier) lastFocused = firstShown();
  if (!SelectionAnchor_) {
    SelectionAnchor_ = FirstSelectedNode();
    if (!SelectionAnchor_) SelectionAnchor_ = again([this]() { return FirstNode(); });
  }
  const bool rtl = UseRightToLeftAlignment();
  const int sign = rtl ? -1 : 1;
  TLumivexTreeColumns* columns = Header_->Columns();
  const bool hasColumns = columns->Count() > 0;
  const std::int32_t clientH = ClientHeight(), clientW = ClientWidth();
  const bool above = PaintOptions().Contains(toChildrenAbove);
  auto after = [&](PLumivexNode a, PLumivexNode b) { return a && b && CompareNodePositions(a, b, above) > 0; };
  auto before = [&](PLumivexNode a, PLumivexNode b) { return a && b && CompareNodePositions(a, b, above) < 0; };

  switch (key) {
    case VK_HOME:
    case VK_END: {
      const bool home = (key == VK_HOME) != rtl;
      PLumivexNode target = home ? firstShown() : lastShown();
      if (shift == Qt::ControlModifier && !grid) {
        if (target) ScrollIntoView(target, sel.Contains(toCenterScrollIntoView), true);
        if (key == VK_HOME && !rtl) SetHorzOffset(0);
        else SetHorzOffset(-2147483647);
        break;
      }
      TColumnIndex newColumn = FocusedColumn_;
      if (hasColumns) {
        newColumn = home ? columns->FirstVisibleColumn() : columns->LastVisibleColumn();
        // A handler that removes the focused row leaves the focus with no row: the columns are asked on about none.
        while (newColumn >= 0 && !FireFocusChanging(FocusedNode_, FocusedNode_, FocusedColumn_, newColumn).Value)
          newColumn = home ? columns->NextVisibleColumn(newColumn) : columns->PreviousVisibleColumn(newColumn);
        if (newColumn < 0) return;
        target = home ? firstShown() : lastShown();  // the handlers may have removed rows
      }
      if (!grid || hasCtrl) SetFocusedNode(target);
      if (grid && !sel.Contains(toFullRowSelect)) SetFocusedColumn(newColumn);
      break;
    }
    case VK_PRIOR:
    case VK_NEXT: {
      const bool prior = key == VK_PRIOR;
      if (shift == (Qt::ShiftModifier | Qt::ControlModifier)) {
        SetHorzOffset(HorzOffset_ + (prior ? clientW : -clientW));
      } else if (shift == (Qt::ShiftModifier | Qt::AltModifier)) {
        TColumnIndex column = FocusedColumn_;
        if (column < 0) {
          column = columns->FirstVisibleColumn();
        } else {
          std::int32_t width = columns->FixedColumnsWidth();
          for (;;) {
            const TColumnIndex candidate = prior ? columns->PreviousVisibleColumn(column) : columns->NextVisibleColumn(column);
            if (candidate < 0 || width + columns->ColumnAt(column)->Width() >= clientW ||
                columns->ColumnAt(candidate)->Options().Contains(coFixed))
              break;
            width += columns->ColumnAt(column)->Width();
            column = candidate;
          }
        }
        if (column >= 0) SetFocusedColumn(column);
      } else if (hasCtrl) {
        SetVertOffset(VertOffset_ + (prior ? clientH : -clientH));
      } else if (!FocusedNode_) {
        SetFocusedNode(prior ? firstShown() : lastShown());
      } else {
        PLumivexNode n = FocusedNode_;
        std::int64_t height = 0;
        // The key moves nothing when a step's handlers removed the row it stands on.
        if (prior) {
          for (PLumivexNode p = shownStep(n, false); p && height + EffectiveNodeHeight(n) < clientH;
               p = shownStep(n, false)) {
            n = p;
            height += EffectiveNodeHeight(n);
          }
        } else {
          for (PLumivexNode p = shownStep(n, true); p && height + EffectiveNodeHeight(n) < clientH;
               p = shownStep(n, true)) {
            height += EffectiveNodeHeight(n);
            n = p;
          }
        }
        if (!keyWatch.Gone(n)) SetFocusedNode(n);
      }
      break;
    }
    case VK_UP:
    case VK_DOWN: {
      const bool up = key == VK_UP;
      if (hasCtrl) {
        SetVertOffset(VertOffset_ + (up ? 1 : -1) * static_cast<std::int32_t>(DefaultNodeHeight_));
        break;
      }
      PLumivexNode target = FocusedNode_ ? shownStep(FocusedNode_, !up) : (up ? lastShown() : firstShown());
      if (target) {
        if (shiftMulti && FocusedNode_ && (up ? after(lastFocused, SelectionAnchor_) : before(lastFocused, SelectionAnchor_)))
          RemoveFromSelection(FocusedNode_);
        if (keyWatch.Gone(target)) break;  // a remove handler freed the row to go to
        if (FocusedColumn_ < 0) FocusedColumn_ = Header_->MainColumn();
        SetFocusedNode(target);
      } else {
        InvalidateNode(FocusedNode_);
      }
      break;
    }
    case VK_LEFT:
    case VK_RIGHT: {
      const bool left = key == VK_LEFT;
      if (hasCtrl) {
        SetHorzOffset(HorzOffset_ + (left ? 1 : -1) * sign * columns->AverageColumnWidth());
        break;
      }
      if (sel.Contains(toExtendedFocus) && grid) {
        const TColumnIndex column = left ? columns->PreviousVisibleColumn(FocusedColumn_, true)
                                         : columns->NextVisibleColumn(FocusedColumn_, true);
        if (column >= 0) SetFocusedColumn(column);
        break;
      }
      PLumivexNode n = FocusedNode_;
      const bool hasChildren = n && n->States.Contains(vsHasChildren);
      if (n && hasChildren && shift == Qt::NoModifier && n->States.Contains(vsExpanded) == left) {
        ToggleExpansion(n);
      } else if (!n) {
        SetFocusedNode(firstShown());
      } else if (left) {
        PLumivexNode parent = shownAncestor(n);
        if (parent) {
            if (shiftMulti) {
            if (n->Index > 0) extend = true;
            else if (after(parent, SelectionAnchor_)) RemoveFromSelection(n);
          }
          if (!keyWatch.Gone(parent)) SetFocusedNode(parent);  // unless a remove handler freed it
        }
      } else if (n->States.Contains(vsExpanded)) {
        PLumivexNode child = FirstShownChild(n);
        if (child) {
            if (shiftMulti && before(child, SelectionAnchor_)) RemoveFromSelection(n);
          if (!keyWatch.Gone(child)) SetFocusedNode(child);  // unless a remove handler freed it
        }
      }
      break;
    }
    case VK_BACK:
      if (TreeStates().Contains(tsIncrementalSearching)) ChangeStates({tsIncrementalSearchPending}, {});
      else if (PLumivexNode parent = shownAncestor(FocusedNode_)) SetFocusedNode(parent);
      break;
    case VK_TAB: {
      if (!sel.Contains(toExtendedFocus) || !hasColumns) break;
      const bool backwards = hasShift;
      PLumivexNode n = FocusedNode_ ? FocusedNode_ : firstShown();
      TColumnIndex column = backwards ? columns->PreviousVisibleColumn(FocusedColumn_, true)
                                      : columns->NextVisibleColumn(FocusedColumn_, true);
      bool done = false;
      while (n && !done) {
        for (; column >= 0; column = backwards ? columns->PreviousVisibleColumn(column, true)
                                               : columns->NextVisibleColumn(column, true)) {
          const TAnswer<bool> allowed = FireFocusChanging(FocusedNode_, n, FocusedColumn_, column);
          if (!allowed.RowsThere && keyWatch.Gone(n)) {
            // The handler removed the row Tab was going to: the key ends here.
            done = true;
            break;
          }
          if (allowed.Value) {
            SetFocusedNodeAndColumn(n, column);
            done = true;
            break;
          }
        }
        if (done) break;
        n = shownStep(n, !backwards);
        column = backwards ? columns->LastVisibleColumn(true) : columns->FirstVisibleColumn(true);
      }
      break;
    }
    default:
      break;
  }

  // A range from the row the focus left has no start once a handler removed that row: the row focused now is
  // selected alone.
  if (keyWatch.Gone(lastFocused)) lastFocused = nullptr;
  bool cleared = false;
  if (clearFirst && (lastFocused != FocusedNode_ || SelectionCount_ != 1)) {
    ClearSelection();
    cleared = true;
  }
  if (shift == Qt::NoModifier) {
    SelectionAnchor_ = FocusedNode_;
    LastSelectionLevel_ = FocusedNode_ ? static_cast<std::int32_t>(NodeLevel(FocusedNode_)) : -1;
  }
  if (FocusedNode_) {
    if (extend && lastFocused && !keyWatch.Gone(lastFocused)) ToggleNodeRange(lastFocused, FocusedNode_);
    if (FocusedNode_ && (FocusedNode_ != lastFocused || cleared)) AddNodeToSelection(FocusedNode_);
  }
  if (repaintAll) Invalidate();
}

void TBaseLumivexTree::KeyDownOther(std::uint16_t& key, TShiftState shift) {
  const TVTMiscOptions misc = MiscOptions();
  const bool hasCtrl = shift.testFlag(Qt::ControlModifier), hasShift = shift.testFlag(Qt::ShiftModifier);
  const bool hasAlt = shift.testFlag(Qt::AltModifier);
  const bool searching = TreeStates().Contains(tsIncrementalSearching);
  auto pending = [this]() { ChangeStates({tsIncrementalSearchPending}, {}); };
  switch (key) {
    case VK_ESCAPE:
      if (IsDrawSelecting()) {
        ChangeStates({}, {tsDrawSelPending, tsDrawSelecting});
        Invalidate();
      }
      break;
    case VK_SPACE: {
      PLumivexNode n = FocusedNode_;
      if (misc.Contains(toCheckSupport) && n && n->CheckType != ctNone) {
        const TLumivexTreeStates s = TreeStates();
        if (s.Contains(tsKeyCheckPending) || s.Contains(tsMouseCheckPending) || n->States.Contains(vsDisabled)) break;
        lumivex::TCheckState newState = NextCheckState(n->CheckType, n->CheckState);
        const TAnswer<bool> checking = FireChecking(n, newState);
        if (!checking.RowsThere) break;  // the handler removed the row
        if (checking.Value) {
          ChangeStates({tsKeyCheckPending}, {});
          CheckNode_ = n;
          PendingCheckState_ = newState;
          n->CheckState = PressedOf(n->CheckState);
          InvalidateNode(n);
        }
      } else {
        pending();
      }
      break;
    }
    case 0x41:
    case 0x61:
      if (hasCtrl) SelectAll(true);
      else pending();
      break;
    case VK_APPS:
      ShowFocusedNodePopupMenu();
      break;
    case VK_ADD:
    case VK_SUBTRACT: {
      const bool add = key == VK_ADD;
      if (searching) {
        pending();
      } else if (hasCtrl) {
        if (hasShift && !misc.Contains(toReverseFullExpandHotKey)) {
          if (add) ExpandAll(nullptr);
          else CollapseAll(nullptr);
        } else if (add) {
          Header_->FitColumnsToContent(lvaUseColumnOption, 0, -1);
        } else {
          Header_->RestoreColumnWidths();
        }
      } else if (FocusedNode_ && FocusedNode_->States.Contains(vsHasChildren) &&
                 FocusedNode_->States.Contains(vsExpanded) != add) {
        ToggleExpansion(FocusedNode_);
      }
      break;
    }
    case VK_MULTIPLY:
      if (searching) pending();
      else ExpandAll(FocusedNode_);
      break;
    case VK_DIVIDE:
      if (searching) pending();
      else CollapseAll(FocusedNode_);
      break;
    case VK_F1:
      if (OnGetHelpContext) {
        std::int32_t context = 0;
        for (PLumivexNode n = FocusedNode_; n && n != RootNode_ && context == 0; n = n->Parent)
          OnGetHelpContext(this, n, std::max(FocusedColumn_, 0), context);
        if (context == 0) context = HelpContext_;
        if (context != 0 && OnShowHelp) OnShowHelp(context);
      }
      break;
    default:
      if ((hasCtrl == hasAlt) && key >= 32) pending();
      break;
  }
}

void TBaseLumivexTree::keyReleaseEvent(QKeyEvent* event) {
  std::uint16_t key = VirtualKeyOf(event);
  const TShiftState shift = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  if (OnKeyUp) OnKeyUp(this, key, shift);
  // A held key repeats as press and release pairs: only the real release completes a check.
  if (event->isAutoRepeat()) return;
  if (key == VK_TAB) EnsureFocusedNode();
  if (key == VK_SPACE && TreeStates().Contains(tsKeyCheckPending)) {
    ChangeStates({}, {tsKeyCheckPending});
    if (PLumivexNode n = CheckNode_) {
      bool there = true;
      if (n == FocusedNode_) there = static_cast<bool>(FireCheckClick(n, PendingCheckState_));
      else n->CheckState = NormalOf(n->CheckState);  // the pressed look must not stay
      if (there) InvalidateNode(n);  // unless the handler removed the row
    }
    CheckNode_ = nullptr;
  }
}

// ---- incremental search -------------------------------------------------------------------------------------------

void TBaseLumivexTree::StopIncrementalSearch() {
  ChangeStates({}, {tsIncrementalSearching});
  KillTreeTimer(this, SearchTimer);
  SearchBuffer_.clear();
  LastSearchNode_ = nullptr;
}

TAnswer<std::int32_t> TBaseLumivexTree::FireIncrementalSearch(PLumivexNode node, const QString& text) {
  std::int32_t result = 1;  // the base tree has no texts: only the event can match
  if (OnIncrementalSearch) {
    result = 0;
    OnIncrementalSearch(this, node, text, result);
  }
  return {result, RowThere(node)};
}

TAnswer<std::int32_t> TCustomLumivexStringTree::FireIncrementalSearch(PLumivexNode node, const QString& text) {
  std::int32_t result = 0;
  if (OnIncrementalSearch) {
    OnIncrementalSearch(this, node, text, result);
    return {result, RowThere(node)};
  }
  // The text's handler (and the initialisation that asking for it may run) may remove the row.
  result = CellText(node, FocusedColumn()).startsWith(text, Qt::CaseSensitive) ? 0 : 1;
  return {result, RowThere(node)};
}

void TBaseLumivexTree::RunIncrementalSearch(char16_t code) {
  KillTreeTimer(this, SearchTimer);
  if (IncrementalSearch_ == isNone) return;
  struct RestartTimer {
    TBaseLumivexTree* t;
    ~RestartTimer() { SetTreeTimer(t, SearchTimer, std::max<std::uint32_t>(t->IncrementalSearchTimeout, 1)); }
  } restart{this};
  if (code == 0) return;
  ChangeStates({tsIncrementalSearching}, {});
  const QChar ch(code);
  const bool backspace = code == 8;
  if (backspace && SearchBuffer_.isEmpty()) return;

  PLumivexNode start = nullptr;
  if (IncrementalSearchStart == ssFocusedNode) start = FocusedNode_;
  else if (IncrementalSearchStart == ssLastHit) start = LastSearchNode_;
  if (start && IncrementalSearch_ == isInitializedOnly && !start->States.Contains(vsInitialized)) start = nullptr;
  if (start && IncrementalSearch_ == isVisibleOnly &&
      (!FullyVisible(start) ||
       (start->States.Contains(vsFiltered) && !PaintOptions().Contains(toShowFilteredNodes))))
    start = nullptr;

  TVTSearchDirection direction = IncrementalSearchDirection;
  if (backspace) direction = direction == sdForward ? sdBackward : sdForward;
  const bool forward = direction == sdForward;

  bool repeat = !backspace && SearchBuffer_.size() == 1 && ch == SearchBuffer_.at(0);
  if (repeat && start) {
    const TAnswer<std::int32_t> answer = FireIncrementalSearch(start, SearchBuffer_ + ch);
    if (!answer.RowsThere) start = nullptr;  // the handler removed the row: the search starts over
    else if (answer.Value == 0) repeat = false;
  }

  // The steps initialise the rows they arrive at, and an initialisation handler may remove the row arrived at (or the
  // one left): the step is taken again from the rows still there.
  auto first = [&]() -> PLumivexNode {
    for (;;) {
      PLumivexNode r;
      switch (IncrementalSearch_) {
        case isVisibleOnly: r = forward ? FirstShownNode(nullptr, true, false) : LastShownNode(nullptr, true, false); break;
        case isInitializedOnly: r = forward ? FirstNodeUninitialised() : LastNodeUninitialised(); break;
        default: r = forward ? FirstNode() : LastNodeInOrder(); break;
      }
      if (RowThere(r)) return r;
    }
  };
  auto step = [&](PLumivexNode n) -> PLumivexNode {
    for (;;) {
      if (!RowThere(n)) return first();
      PLumivexNode next;
      switch (IncrementalSearch_) {
        case isVisibleOnly: next = forward ? NextShownNode(n) : PreviousShownNode(n); break;
        case isInitializedOnly: next = forward ? NextNodeUninitialised(n) : PreviousNodeUninitialised(n); break;
        default: next = forward ? NextNodeInOrder(n) : PreviousNode(n); break;
      }
      if (!next) return first();
      if (RowThere(next)) return next;
    }
  };
  if (SearchBuffer_.isEmpty() || !start || repeat || backspace) start = start ? step(start) : first();
  if (!start) return;

  QString text;
  if (repeat) {
    text = SearchBuffer_;
  } else if (backspace) {
    SearchBuffer_.chop(1);
    text = SearchBuffer_;
  } else {
    text = SearchBuffer_ + ch;
  }
  PLumivexNode found = nullptr;
  PLumivexNode n = start;
  // The search handler and those of the selection and focus changes below may remove rows, the one found among
  // them: the search ends with what is still there.
  const TFreedRowWatch watch(*this);
  do {
    const TAnswer<std::int32_t> answer = FireIncrementalSearch(n, text);
    if (!answer.RowsThere) return;
    if (answer.Value == 0) {
      found = n;
      break;
    }
    n = step(n);
  } while (n && n != start && RowThere(start));  // a start row removed meanwhile ends the round
  if (found) {
    ClearSelection();
    SearchBuffer_ = text;
    if (watch.Gone(found)) return;
    LastSearchNode_ = found;
    SetFocusedNode(found);
    if (!watch.Gone(found)) SetSelected(found, true);
  } else {
    QApplication::beep();
  }
}


void TBaseLumivexTree::ShowFocusedNodePopupMenu() {
  if (FocusedNode_) {
    const QRect text = NodeDisplayRect(FocusedNode_, FocusedColumn_, true, false, false);
    const QRect row = NodeDisplayRect(FocusedNode_, FocusedColumn_, false, false, false);
    std::int32_t limit = ClientWidth();
    TLumivexTreeColumns* columns = Header_->Columns();
    if (columns->IsValidColumn(FocusedColumn_)) limit = columns->ColumnAt(FocusedColumn_)->Width();
    const std::int32_t half = std::min(CellContentWidth(FocusedNode_, FocusedColumn_, nullptr), limit) / 2;
    const QPoint p(text.left() + half, row.top() + row.height() / 2);
    ShowNodePopupMenu(FocusedNode_, FocusedColumn_, p - QPoint(0, HeaderHeightShown()));
  } else {
    ShowNodePopupMenu(nullptr, FocusedColumn_, QPoint(-1, -1));
  }
}

}  // namespace lumivex
