// Randomised run of a shown string tree with handlers that act in the events it fires: selection (add and remove),
// focus (changing and changed), OnChange, reset, free, expanding, expanded, collapsing, collapsed, structure change
// (rows added, deleted, moved), node moving and moved, checking and checked (with tri-state boxes that pass their
// state on), the incremental search's question, node click and double click, column click and double click, hot
// change, key down and key action, init node and init children, drag over and drop, the hint's kind, text and size,
// header click and double click, mouse enter and leave. A handler may remove rows (the one it is told about, its
// parent, another), remove a row's children, move rows, add rows, select, deselect, select, toggle or unselect
// ranges, clear the selection, focus a row (the one it is told about, the one that had the focus, nothing), expand or
// collapse, filter, change a child count, reset a row or set a check state, nesting to two levels; an event that
// names no row (keys, mouse enter and leave, header clicks, drops) takes the focused row as its own. The operations:
// removals, moves, child counts, resets, selections, ranges, focus changes, the navigation keys with and without
// Shift and Ctrl, Space on check boxes, Ctrl+A, the keys that expand and collapse, letters (doubled too) and
// Backspace for the incremental search, clicks with and without Shift and Ctrl, double clicks on labels, expand
// buttons, check boxes and the rest of a row, the mouse over a row and leaving the tree, SetNodeCheckState on
// tri-state rows, drags over rows that drop or leave, the drop target's expansion, hint requests, header clicks, the
// rubber band, expansion, filters, painting, update brackets and clears.
//
// After every operation nothing is left that names a freed row: the focused row, the anchor, the hot row, the drop
// target, the search position, the check row and the selection name rows of the tree; every count (child counts,
// totals, indexes, heights, the visible count, the root count) agrees with a walk; each row was told freed once,
// exactly when it left the tree, and no row is lost; no event named a freed row, and no double click on a check box
// was reported as a double click on the row. Steps where no handler acted are also held against a plain model of
// the structure, the selection and the focus; a check state set on a tri-state row reaches every box below it that
// is left, also when handlers removed rows meanwhile.
//
// Environment: HANDLER_RANDOM_SEEDS (number of seeds), HANDLER_RANDOM_STEPS (operations per seed),
// HANDLER_RANDOM_SEED (one seed alone, to replay a failure), HANDLER_RANDOM_MAX_FAILURES (seeds that may fail before
// the run stops); for runs that look past a known fault, comma-separated lists: HANDLER_RANDOM_EVENTS_OFF (events
// whose handlers do not act, e.g. OnNodeMoving), HANDLER_RANDOM_ACTS_OFF (actions, alone or for one event:
// RemoveTold, OnFocusChanging:RemoveOther) and HANDLER_RANDOM_OPS_OFF (operations: ExpandAll, MoveSubtree, Key,
// DblClick, Hover, Check, Drag, Hint, Header, Type, Paint, ...; Search, Checks and Columns leave out the search
// typing, the check boxes and the columns with Tab and the header).
// A failure (and a sanitizer's report) names the seed, the operation, what the handlers did and the steps before.
#include <QApplication>
#include <QDragEnterEvent>
#include <QEnterEvent>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "Lumivex/Lumivex.Input.h"
#include "Lumivex/Lumivex.StringTree.h"
#include "support/tree_fixture.h"

using namespace lumivex;
using namespace lumivex::test;

namespace {

// What the run was doing, printed when a sanitizer ends the program: the operation, and what the handlers did.
std::string g_current;
const std::ostringstream* g_handlerLog = nullptr;
const std::deque<std::string>* g_recent = nullptr;  // the last steps before the current one, oldest first

std::string RecentSteps() {
  std::string out;
  if (g_recent)
    for (const std::string& s : *g_recent) out += "\n     " + s;
  return out;
}

void PrintCurrent() {
  std::fprintf(stderr, "\n== handler random run stopped in: %s\n== handlers: %s\n== the steps before:%s\n",
               g_current.c_str(), g_handlerLog ? g_handlerLog->str().c_str() : "", RecentSteps().c_str());
  std::fflush(stderr);
}

// Ends the program with the operation that runs when one step takes longer than a minute (a walk that a handler
// turned into a cycle never ends), instead of leaving the suite to its timeout without a word.
class TStepWatch {
public:
  TStepWatch() : thread_([this] { Watch(); }) {}
  ~TStepWatch() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  TStepWatch(const TStepWatch&) = delete;
  TStepWatch& operator=(const TStepWatch&) = delete;
  // A new step begins: what it does, for the message.
  void Step(const std::string& where) {
    std::lock_guard<std::mutex> lock(mutex_);
    where_ = where;
    ++steps_;
  }

private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      const long seen = steps_;
      if (wake_.wait_for(lock, std::chrono::seconds(60), [&] { return done_ || steps_ != seen; })) {
        if (done_) return;
        continue;
      }
      std::fprintf(stderr, "\n== handler random run: a step did not return within 60 s: %s\n", where_.c_str());
      std::fflush(stderr);
      std::_Exit(3);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  long steps_ = 0;
  std::string where_;
  std::thread thread_;  // last: it starts once the members it reads exist
};

TStepWatch* g_watch = nullptr;

// What the run does now, for the sanitizer's and the watch's messages.
void SetCurrent(const std::string& where) {
  g_current = where;
  if (g_watch) g_watch->Step(where);
}

// A string tree as a program shows it; each row's text is two letters of "abc" taken from its id.
class THandlerTree : public TLumivexStringTree {
public:
  using TBaseLumivexTree::keyPressEvent;
  using TBaseLumivexTree::keyReleaseEvent;
};

QString RowText(std::int64_t id) {
  return QString(QChar('a' + static_cast<int>(id % 3))) + QChar('a' + static_cast<int>(id / 3 % 3));
}

enum class Ev {
  AddToSelection,
  RemoveFromSelection,
  FocusChanging,
  FocusChanged,
  Change,
  ResetNode,
  FreeNode,
  Expanding,
  Expanded,
  Collapsing,
  Collapsed,
  StructureChange,
  NodeMoving,
  NodeMoved,
  Checking,
  Checked,
  IncrementalSearch,  // the handler acts, then answers the search
  NodeClick,
  NodeDblClick,
  ColumnClick,
  ColumnDblClick,
  HotChange,
  KeyDown,
  KeyAction,
  InitNode,
  InitChildren,
  DragOver,
  DragDrop,
  GetHintKind,
  GetHint,
  GetHintSize,
  HeaderClick,
  HeaderDblClick,
  MouseEnter,
  MouseLeave,
  Count
};

const char* EvName(Ev e) {
  static const char* names[] = {"OnAddToSelection", "OnRemoveFromSelection", "OnFocusChanging", "OnFocusChanged",
                                "OnChange",         "OnResetNode",           "OnFreeNode",      "OnExpanding",
                                "OnExpanded",       "OnCollapsing",          "OnCollapsed",     "OnStructureChange",
                                "OnNodeMoving",     "OnNodeMoved",           "OnChecking",      "OnChecked",
                                "OnIncrementalSearch", "OnNodeClick",         "OnNodeDblClick",  "OnColumnClick",
                                "OnColumnDblClick", "OnHotChange",           "OnKeyDown",       "OnKeyAction",
                                "OnInitNode",       "OnInitChildren",        "OnDragOver",      "OnDragDrop",
                                "OnGetHintKind",    "OnGetHint",             "OnGetHintSize",   "OnHeaderClick",
                                "OnHeaderDblClick", "OnMouseEnter",          "OnMouseLeave"};
  static_assert(sizeof(names) / sizeof(names[0]) == static_cast<std::size_t>(Ev::Count));
  return names[static_cast<int>(e)];
}

// What a handler does.
enum class Act {
  RemoveTold,        // RemoveNode of the row the event names
  RemoveToldParent,  // RemoveNode of its parent
  RemoveOther,       // RemoveNode of a random row
  RemoveChildren,    // RemoveChildNodes of the told row or a random one
  MoveOther,         // MoveSubtree of a random row
  MoveTold,          // MoveSubtree of the told row
  AddChild,          // a new child of the told row (or a random one)
  Select,            // SetSelected (random, true)
  Deselect,          // SetSelected (random, false)
  SelectTold,        // SetSelected (told, true)
  Range,             // SelectNodeRange / ToggleNodeRange / UnselectNodeRange over random rows or the told one
  ClearSelection,
  FocusTold,         // SetFocusedNode (told)
  FocusOther,        // SetFocusedNode (random)
  FocusPrevious,     // SetFocusedNode (the row that had the focus before the change; the old row of OnFocusChanging)
  FocusNone,         // SetFocusedNode (nullptr)
  Toggle,            // ToggleExpansion of the told row or a random one
  Filter,            // SetNodeFiltered of a random row
  ChildCount,        // SetChildNodeCount of a random row
  Reset,             // ResetNode of a random row
  Check,             // SetNodeCheckState of the told row or a random one
  Count
};

const char* ActName(Act a) {
  static const char* names[] = {"RemoveTold",  "RemoveToldParent", "RemoveOther",    "RemoveChildren", "MoveOther",
                                "MoveTold",    "AddChild",         "Select",         "Deselect",       "SelectTold",
                                "Range",       "ClearSelection",   "FocusTold",      "FocusOther",     "FocusPrevious",
                                "FocusNone",   "Toggle",           "Filter",         "ChildCount",     "Reset",
                                "Check"};
  static_assert(sizeof(names) / sizeof(names[0]) == static_cast<std::size_t>(Act::Count));
  return names[static_cast<int>(a)];
}

// Which handler actions each event may take. OnFreeNode is told of a row already out of the tree: its handler acts
// on other rows only.
bool Allowed(Ev e, Act a) {
  if (e == Ev::FreeNode)
    return a != Act::RemoveTold && a != Act::RemoveToldParent && a != Act::RemoveChildren && a != Act::MoveTold &&
           a != Act::AddChild && a != Act::SelectTold && a != Act::FocusTold && a != Act::Toggle;
  return true;
}

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// A comma-separated list from the environment, for runs that leave some events or operations out.
std::set<std::string> EnvList(const char* name) {
  std::set<std::string> out;
  const char* v = std::getenv(name);
  std::istringstream s(v ? v : "");
  for (std::string item; std::getline(s, item, ',');)
    if (!item.empty()) out.insert(item);
  return out;
}

class HandlerRun {
public:
  explicit HandlerRun(std::uint32_t seed) : seed_(seed), rng_(seed) {
    tree_ = std::make_unique<THandlerTree>();
    tree_->AfterConstruction();
    tree_->SetNodeDataSize(static_cast<std::int32_t>(sizeof(std::int64_t)));
    tree_->resize(220, 8 * 25);  // a page of about eight rows for PgUp and PgDn
    tree_->TreeOptions()->SetAutoOptions(tree_->AutoOptions() - toAutoSort);
    TVTSelectionOptions sel{toMultiSelect, toSimpleDrawSelection};
    if (Uniform(0, 3) == 0) sel = sel + toAlwaysSelectNode;
    if (Uniform(0, 5) == 0) sel = sel - toMultiSelect;
    if (Uniform(0, 1) == 0) sel = sel + toFullRowSelect;
    tree_->TreeOptions()->SetSelectionOptions(sel);
    if (Uniform(0, 3) == 0) tree_->TreeOptions()->SetAutoOptions(tree_->AutoOptions() + toAutoExpand);
    tree_->TreeOptions()->SetPaintOptions(tree_->PaintOptions() + toHotTrack);
    // The incremental search (its own generator, so that the other draws stay as they were): a row's text is two
    // letters of "abc" taken from its id.
    search_ = static_cast<int>(searchRng_() % 3);
    if (opsOff_.count("Search")) search_ = 0;
    if (search_ > 0) tree_->SetIncrementalSearch(search_ == 1 ? isAll : isVisibleOnly);
    // Check boxes on every row in half of the runs: Space checks the focused row on its release.
    checks_ = searchRng_() % 2 == 0 && !opsOff_.count("Checks");
    if (checks_) tree_->TreeOptions()->SetMiscOptions(tree_->MiscOptions() + toCheckSupport);
    // Two columns and the extended focus in a third of the runs: Tab and Shift+Tab walk the cells.
    columns_ = searchRng_() % 3 == 0 && !opsOff_.count("Columns");
    if (columns_) {
      for (int i = 0; i < 2; ++i) tree_->Header()->Columns()->AddColumn()->SetWidth(100);
      tree_->TreeOptions()->SetSelectionOptions(tree_->SelectionOptions() + toExtendedFocus);
      // The header shows, for its clicks and its hints.
      tree_->Header()->SetOptions(tree_->Header()->Options() + hoVisible + hoShowHint);
    }
    // Tri-state boxes pass a state on to the children and back to the parent.
    if (checks_) tree_->TreeOptions()->SetAutoOptions(tree_->AutoOptions() + toAutoTristateTracking);
    tree_->HintMode = searchRng_() % 2 ? hmHint : hmTooltip;
    tree_->OnGetText = [this](TBaseLumivexTree*, PLumivexNode n, TColumnIndex, TVSTTextType type, QString& text) {
      if (type == ttNormal) text = RowText(*tree_->NodeData<std::int64_t>(n));
    };
    options_ = std::string(sel.Contains(toMultiSelect) ? "multi" : "single") +
               (sel.Contains(toAlwaysSelectNode) ? " always-select" : "") +
               (sel.Contains(toFullRowSelect) ? " full-row" : "") +
               (tree_->AutoOptions().Contains(toAutoExpand) ? " auto-expand" : "") +
               (search_ == 1 ? " search-all" : search_ == 2 ? " search-shown" : "") + (checks_ ? " checks" : "") +
               (columns_ ? " columns" : "") + (tree_->HintMode == hmHint ? " hints" : " tooltips");
    tree_->show();
    QApplication::processEvents();
    // The tree has the focus of an active window: it answers hint requests.
    QApplication::setActiveWindow(tree_.get());
    tree_->setFocus();
    Hook();
    g_handlerLog = &log_;
    g_recent = &recent_;
  }

  ~HandlerRun() {
    g_handlerLog = nullptr;
    g_recent = nullptr;
    quiet_ = true;
    tree_->Clear();
    Unhook();
  }

  // The last rows go with handlers that no longer act: each is told freed once.
  std::string Finish() {
    quiet_ = true;
    SetCurrent(Where() + "the closing Clear");
    faults_.str("");
    AdoptNew();
    tree_->Clear();
    if (!faults_.str().empty()) return faults_.str();
    if (!liveIds_.empty()) return std::to_string(liveIds_.size()) + " rows not told freed by the closing Clear";
    return {};
  }

  std::string Options() const { return options_; }

  // How often each event fired and how often its handler acted, over every run.
  static std::map<std::string, std::pair<long, long>>& Coverage() {
    static std::map<std::string, std::pair<long, long>> coverage;
    return coverage;
  }

  // One operation and the checks after it; an empty string when all hold.
  std::string Step(int step) {
    step_ = step;
    log_.str("");
    faults_.str("");
    acted_ = false;
    onlyRemovals_ = true;
    AdoptNew();
    if (live_.size() < 14) Grow();
    Snapshot before = Take();
    std::string what = Operate();
    LastOp = what;
    SetCurrent(Where() + what);
    const std::string e = Check(before);
    recent_.push_back("step " + std::to_string(step) + ": " + what + (log_.str().empty() ? "" : "; handlers: " + log_.str()));
    if (recent_.size() > 8) recent_.pop_front();
    return e;
  }

  std::string Where() const {
    std::ostringstream s;
    s << "seed " << seed_ << " (" << options_ << "), step " << step_ << ": ";
    return s.str();
  }
  std::string Log() const { return log_.str(); }
  std::string LastOp;

  // The tree's rows, with their parents' ids, in tree order, for a failure message.
  std::string Dump() {
    std::ostringstream s;
    for (PLumivexNode n = tree_->FirstNodeUninitialised(false); n; n = tree_->NextNodeUninitialised(n, false)) {
      s << Name(n);
      if (n->Parent != tree_->RootNode()) s << "<" << Name(n->Parent);
      if (n->States.Contains(vsSelected)) s << "*";
      if (n->States.Contains(vsFiltered)) s << "~";
      if (!n->States.Contains(vsVisible)) s << "h";
      if (n->FirstChild && !n->States.Contains(vsExpanded)) s << "-";
      s << ' ';
    }
    s << "| focus " << Name(tree_->FocusedNode()) << ", anchor " << Name(tree_->SelectionAnchor());
    return s.str();
  }

private:
  // ---- rows and names ------------------------------------------------------------------------------------
  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  std::string Name(PLumivexNode n) {
    if (!n) return "nil";
    if (n == tree_->RootNode()) return "root";
    auto it = live_.find(n);
    if (it == live_.end()) return "freed/unknown row";
    return "r" + std::to_string(it->second);
  }

  // Every row of the tree; rows a child count made get their ids here.
  std::vector<PLumivexNode> Rows() {
    std::vector<PLumivexNode> rows;
    for (PLumivexNode n = tree_->FirstNodeUninitialised(false); n; n = tree_->NextNodeUninitialised(n, false)) {
      if (!live_.count(n)) Adopt(n);
      rows.push_back(n);
    }
    return rows;
  }
  void AdoptNew() { Rows(); }
  // A row of the tree not named yet: a row a child count made (id 0), or one that Add gave its id before the events
  // of its creation ran.
  void Adopt(PLumivexNode n) {
    std::int64_t& id = *tree_->NodeData<std::int64_t>(n);
    if (id != 0 && !pending_.count(id)) {
      faults_ << "r" << id << " is in the tree after OnFreeNode was told of it; ";
      return;
    }
    if (id == 0) id = nextId_++;
    pending_.erase(id);
    live_[n] = id;
    liveIds_.insert(id);
    freedRows_.erase(n);  // the address of a freed row, taken again
    if (checks_) {
      // Repainting the row measures the rows above it, which may initialise rows: their handlers do not act here,
      // where an event's arguments are being named (they would remove rows that the event named while they were
      // still there).
      const bool quiet = quiet_;
      quiet_ = true;
      tree_->SetNodeCheckType(n, id % 4 == 0 ? ctCheckBox : ctTriStateCheckBox);
      quiet_ = quiet;
    }
  }
  PLumivexNode Random() {
    std::vector<PLumivexNode> rows = Rows();
    if (rows.empty()) return nullptr;
    return rows[static_cast<std::size_t>(Uniform(0, static_cast<int>(rows.size()) - 1))];
  }
  PLumivexNode RandomShown() {
    std::vector<PLumivexNode> rows;
    for (PLumivexNode n = tree_->FirstShownNodeUninitialised(nullptr, true, false); n;
         n = tree_->NextShownNodeUninitialised(n))
      rows.push_back(n);
    if (rows.empty()) return Random();
    return rows[static_cast<std::size_t>(Uniform(0, static_cast<int>(rows.size()) - 1))];
  }
  // A new last child of parent (nil: the root) with a new id; the id is in its user data before any event of its
  // creation runs. Returns the id.
  std::int64_t Add(PLumivexNode parent) {
    const std::int64_t id = nextId_++;
    pending_.insert(id);
    PLumivexNode n = tree_->AppendChildNode(parent, reinterpret_cast<void*>(static_cast<std::intptr_t>(id)));
    // nil: the tree refused the child (a row whose removal runs). A handler of the creation's events may have freed
    // the row already: it is not touched then.
    if (!n || !InTree(n)) {
      pending_.erase(id);
      return id;
    }
    // An event of its creation named the row before it had its id (its initialisation): it keeps that name.
    if (auto it = live_.find(n); it != live_.end()) {
      pending_.erase(id);
      *tree_->NodeData<std::int64_t>(n) = it->second;
      return it->second;
    }
    if (pending_.count(id)) Adopt(n);
    return id;
  }
  // Whether n is a row of the tree, without reading it.
  bool InTree(PLumivexNode n) {
    for (PLumivexNode r = tree_->FirstNodeUninitialised(false); r; r = tree_->NextNodeUninitialised(r, false))
      if (r == n) return true;
    return false;
  }
  void Grow() {
    depth_ += 2;  // the rows are set up: their events run no handler action
    while (live_.size() < 30) {
      std::vector<PLumivexNode> rows = Rows();
      PLumivexNode parent = rows.empty() || Uniform(0, 2) == 0 ? nullptr : rows[Uniform(0, static_cast<int>(rows.size()) - 1)];
      Add(parent);
      if (parent && Uniform(0, 3) != 0) tree_->SetExpanded(parent, true);
    }
    depth_ -= 2;
  }
  bool IsAncestorOrSelf(PLumivexNode a, PLumivexNode n) {
    for (; n && n != tree_->RootNode(); n = n->Parent)
      if (n == a) return true;
    return false;
  }

  // ---- handlers ------------------------------------------------------------------------------------------
  void Hook() {
    THandlerTree* t = tree_.get();
    t->OnFreeNode = [this](TBaseLumivexTree*, PLumivexNode n) { Freed(n); };
    t->OnAddToSelection = [this](TBaseLumivexTree*, PLumivexNode n) { Event(Ev::AddToSelection, n); };
    t->OnRemoveFromSelection = [this](TBaseLumivexTree*, PLumivexNode n) { Event(Ev::RemoveFromSelection, n); };
    t->OnFocusChanging = [this](TBaseLumivexTree*, PLumivexNode oldNode, PLumivexNode newNode, TColumnIndex,
                                TColumnIndex, bool&) {
      Named(Ev::FocusChanging, oldNode);
      previousFocus_ = oldNode;
      Event(Ev::FocusChanging, newNode);
    };
    t->OnFocusChanged = [this](TBaseLumivexTree*, PLumivexNode n, TColumnIndex) {
      if (n != tree_->FocusedNode()) faults_ << "OnFocusChanged names " << Name(n) << " while " << Name(tree_->FocusedNode()) << " has the focus; ";
      Event(Ev::FocusChanged, n);
    };
    t->OnChange = [this](TBaseLumivexTree*, PLumivexNode n) { Event(Ev::Change, n); };
    t->OnResetNode = [this](TBaseLumivexTree*, PLumivexNode n) { Event(Ev::ResetNode, n); };
    t->OnExpanding = [this](TBaseLumivexTree*, PLumivexNode n, bool&) { Event(Ev::Expanding, n); };
    t->OnExpanded = [this](TBaseLumivexTree*, PLumivexNode n) { Event(Ev::Expanded, n); };
    t->OnCollapsing = [this](TBaseLumivexTree*, PLumivexNode n, bool&) { Event(Ev::Collapsing, n); };
    t->OnCollapsed = [this](TBaseLumivexTree*, PLumivexNode n) { Event(Ev::Collapsed, n); };
    t->OnStructureChange = [this](TBaseLumivexTree*, PLumivexNode n, TChangeReason) { Event(Ev::StructureChange, n); };
    t->OnNodeMoving = [this](TBaseLumivexTree*, PLumivexNode n, PLumivexNode target, bool&) {
      Named(Ev::NodeMoving, target);
      Event(Ev::NodeMoving, n);
    };
    t->OnNodeMoved = [this](TBaseLumivexTree*, PLumivexNode n) { Event(Ev::NodeMoved, n); };
    t->OnChecking = [this](TBaseLumivexTree*, PLumivexNode n, TCheckState&, bool&) { Event(Ev::Checking, n); };
    t->OnChecked = [this](TBaseLumivexTree*, PLumivexNode n) { Event(Ev::Checked, n); };
    t->OnIncrementalSearch = [this](TBaseLumivexTree*, PLumivexNode n, const QString& text, std::int32_t& result) {
      if (!Named(Ev::IncrementalSearch, n)) return;
      // The answer is the row's own text, read before the handler acts (it may remove the row it is asked about).
      AdoptNew();
      auto it = live_.find(n);
      const std::int64_t id = it == live_.end() ? 0 : it->second;
      result = RowText(id).startsWith(text) ? 0 : 1;
      Event(Ev::IncrementalSearch, n);
    };
    t->OnNodeClick = [this](TBaseLumivexTree*, const THitInfo& hi) { Event(Ev::NodeClick, hi.HitNode); };
    t->OnNodeDblClick = [this](TBaseLumivexTree*, const THitInfo& hi) {
      // The string tree reports a double click on a row's item area, not on its check box.
      if (hi.HitPositions.Contains(hiOnItemCheckbox) || !hi.HitPositions.Contains(hiOnItem))
        faults_ << "OnNodeDblClick fired for a double click " << (hi.HitPositions.Contains(hiOnItemCheckbox) ? "on a check box" : "off the item") << "; ";
      Event(Ev::NodeDblClick, hi.HitNode);
    };
    t->OnColumnClick = [this](TBaseLumivexTree*, TColumnIndex, TShiftState) { Event(Ev::ColumnClick, Focused()); };
    t->OnColumnDblClick = [this](TBaseLumivexTree*, TColumnIndex, TShiftState) { Event(Ev::ColumnDblClick, Focused()); };
    t->OnHotChange = [this](TBaseLumivexTree*, PLumivexNode oldNode, PLumivexNode newNode) {
      if (!Named(Ev::HotChange, oldNode)) return;
      // The row the pointer comes to, or the one it leaves when it leaves every row.
      Event(Ev::HotChange, newNode ? newNode : oldNode);
    };
    t->OnKeyDown = [this](QObject*, std::uint16_t&, TShiftState) { Event(Ev::KeyDown, Focused()); };
    t->OnKeyAction = [this](TBaseLumivexTree*, std::uint16_t&, TShiftState&, bool&) { Event(Ev::KeyAction, Focused()); };
    t->OnInitNode = [this](TBaseLumivexTree*, PLumivexNode parent, PLumivexNode n, TLumivexNodeInitStates& states) {
      if (!Named(Ev::InitNode, parent) || !Named(Ev::InitNode, n)) return;
      // Now and then a row says it has children that it makes only when they are needed.
      if (!quiet_ && depth_ < 2 && n->ChildCount == 0 && Uniform(0, 5) == 0) {
        states.Include(ivsHasChildren);
        acted_ = true;  // the row's children come from the next handler: the plain model does not know them
        onlyRemovals_ = false;
      }
      Event(Ev::InitNode, n);
    };
    t->OnInitChildren = [this](TBaseLumivexTree*, PLumivexNode n, std::uint32_t& count) {
      if (!Named(Ev::InitChildren, n)) return;
      if (!quiet_ && depth_ < 2) {
        count = static_cast<std::uint32_t>(Uniform(0, 3));
        if (count > 0) acted_ = true, onlyRemovals_ = false;
      }
      Event(Ev::InitChildren, n);
    };
    t->OnDragOver = [this](TBaseLumivexTree*, QObject*, TShiftState, TDragState, const QPoint&, TDropMode, bool& accept) {
      accept = Uniform(0, 3) != 0;
      Event(Ev::DragOver, DropTarget());
    };
    t->OnDragDrop = [this](TBaseLumivexTree*, QObject*, TShiftState, const QPoint&, TDropMode) {
      Event(Ev::DragDrop, DropTarget());
    };
    t->OnGetHintKind = [this](TBaseLumivexTree*, PLumivexNode n, TColumnIndex, TVTHintKind& kind) {
      if (Uniform(0, 2) == 0) kind = vhkOwnerDraw;
      Event(Ev::GetHintKind, n);
    };
    t->OnGetHint = [this](TBaseLumivexTree*, PLumivexNode n, TColumnIndex, TVTTooltipLineBreakStyle&, QString& text) {
      text = QStringLiteral("a hint");
      Event(Ev::GetHint, n);
    };
    t->OnGetHintSize = [this](TBaseLumivexTree*, PLumivexNode n, TColumnIndex, QRect& r) {
      r = QRect(0, 0, 60, 20);
      Event(Ev::GetHintSize, n);
    };
    t->OnHeaderClick = [this](TVTHeader*, TVTHeaderHitInfo) { Event(Ev::HeaderClick, Focused()); };
    t->OnHeaderDblClick = [this](TVTHeader*, TVTHeaderHitInfo) { Event(Ev::HeaderDblClick, Focused()); };
    t->OnMouseEnter = [this](QObject*) { Event(Ev::MouseEnter, Focused()); };
    t->OnMouseLeave = [this](QObject*) { Event(Ev::MouseLeave, Focused()); };
  }
  // The focused row and the drop target as the tree names them, for the events that name no row of their own.
  PLumivexNode Focused() { return tree_->FocusedNode(); }
  PLumivexNode DropTarget() { return tree_->DropTargetNode(); }
  void Unhook() {
    THandlerTree* t = tree_.get();
    t->OnFreeNode = nullptr;
    t->OnAddToSelection = nullptr;
    t->OnRemoveFromSelection = nullptr;
    t->OnFocusChanging = nullptr;
    t->OnFocusChanged = nullptr;
    t->OnChange = nullptr;
    t->OnResetNode = nullptr;
    t->OnExpanding = nullptr;
    t->OnExpanded = nullptr;
    t->OnCollapsing = nullptr;
    t->OnCollapsed = nullptr;
    t->OnStructureChange = nullptr;
    t->OnNodeMoving = nullptr;
    t->OnNodeMoved = nullptr;
    t->OnIncrementalSearch = nullptr;
    t->OnChecking = nullptr;
    t->OnChecked = nullptr;
    t->OnNodeClick = nullptr;
    t->OnNodeDblClick = nullptr;
    t->OnColumnClick = nullptr;
    t->OnColumnDblClick = nullptr;
    t->OnHotChange = nullptr;
    t->OnKeyDown = nullptr;
    t->OnKeyAction = nullptr;
    t->OnInitNode = nullptr;
    t->OnInitChildren = nullptr;
    t->OnDragOver = nullptr;
    t->OnDragDrop = nullptr;
    t->OnGetHintKind = nullptr;
    t->OnGetHint = nullptr;
    t->OnGetHintSize = nullptr;
    t->OnHeaderClick = nullptr;
    t->OnHeaderDblClick = nullptr;
    t->OnMouseEnter = nullptr;
    t->OnMouseLeave = nullptr;
    t->OnGetText = nullptr;
  }

  // An event argument names no freed row (nil and the root allowed). Rows made since the last walk are named
  // first, so that an unknown row is a freed one; its memory is not read.
  bool Named(Ev e, PLumivexNode n) {
    if (!n || n == tree_->RootNode() || live_.count(n)) return true;
    AdoptNew();
    if (live_.count(n)) return true;
    if (freedRows_.count(n)) {
      faults_ << EvName(e) << " names a freed row; ";
      return false;
    }
    return true;  // a row a child count made that left the tree before anyone saw it
  }

  void Freed(PLumivexNode n) {
    auto it = live_.find(n);
    if (it == live_.end()) {
      // Not freed yet: OnFreeNode comes first. A row that Add is making may have the address of a freed row
      // (without a sanitizer the allocator hands it out again at once); its id is a pending one, or 0 for a
      // row a child count made.
      const std::int64_t id = *tree_->NodeData<std::int64_t>(n);
      if (freedRows_.count(n) && id != 0 && !pending_.count(id)) {
        faults_ << "OnFreeNode told twice of a row; ";
        return;
      }
      freedRows_.erase(n);
      if (id == 0) return;  // a row a child count made and no one saw
      if (!pending_.count(id)) {
        faults_ << "OnFreeNode told of r" << id << ", which it was told of before; ";
        return;
      }
      pending_.erase(id);
      it = live_.emplace(n, id).first;
      liveIds_.insert(id);
    }
    const std::int64_t id = it->second;
    for (PLumivexNode r = tree_->FirstNodeUninitialised(false); r; r = tree_->NextNodeUninitialised(r, false))
      if (r == n) faults_ << "OnFreeNode told of r" << id << " while it is in the tree; ";
    if (n->States.Contains(vsSelected)) faults_ << "r" << id << " freed while selected; ";
    live_.erase(it);
    liveIds_.erase(id);
    freedIds_.insert(id);
    freedRows_.insert(n);
    if (!quiet_) Event(Ev::FreeNode, nullptr);  // the handler acts on other rows
  }

  void Event(Ev e, PLumivexNode n) {
    if (!Named(e, n)) return;
    if (quiet_) return;
    std::pair<long, long>& seen = Coverage()[EvName(e)];
    ++seen.first;
    if (depth_ >= 2 || Uniform(0, 99) >= actPercent_) return;
    if (eventsOff_.count(EvName(e))) return;
    std::vector<Act> acts;
    for (int i = 0; i < static_cast<int>(Act::Count); ++i) {
      const Act a = static_cast<Act>(i);
      if (Allowed(e, a) && !actsOff_.count(ActName(a)) && !actsOff_.count(std::string(EvName(e)) + ":" + ActName(a)))
        acts.push_back(a);
    }
    if (acts.empty()) return;
    const Act a = acts[static_cast<std::size_t>(Uniform(0, static_cast<int>(acts.size()) - 1))];
    ++depth_;
    acted_ = true;
    ++seen.second;
    if (a != Act::RemoveTold && a != Act::RemoveToldParent && a != Act::RemoveOther && a != Act::RemoveChildren)
      onlyRemovals_ = false;
    PLumivexNode told = n == tree_->RootNode() ? nullptr : n;
    log_ << "[" << EvName(e) << "(" << Name(told) << ") " << ActName(a);
    Perform(a, told);
    log_ << "] ";
    --depth_;
  }

  void Perform(Act a, PLumivexNode told) {
    switch (a) {
      case Act::RemoveTold:
        if (told) Remove(told);
        break;
      case Act::RemoveToldParent:
        if (told && told->Parent != tree_->RootNode()) Remove(told->Parent);
        break;
      case Act::RemoveOther:
        if (PLumivexNode r = Random()) Remove(r);
        break;
      case Act::RemoveChildren: {
        PLumivexNode r = told && Uniform(0, 1) ? told : Random();
        if (!r) break;
        log_ << " " << Name(r);
        tree_->RemoveChildNodes(r);
        break;
      }
      case Act::MoveOther:
        Move(Random());
        break;
      case Act::MoveTold:
        if (told) Move(told);
        break;
      case Act::AddChild: {
        PLumivexNode parent = told && Uniform(0, 2) ? told : Random();
        log_ << " to " << Name(parent);
        const std::int64_t id = Add(parent);
        log_ << " r" << id;
        break;
      }
      case Act::Select:
      case Act::Deselect: {
        PLumivexNode r = Random();
        if (!r) break;
        log_ << " " << Name(r);
        tree_->SetSelected(r, a == Act::Select);
        break;
      }
      case Act::SelectTold:
        if (told) tree_->SetSelected(told, true);
        break;
      case Act::Range: {
        PLumivexNode from = told && Uniform(0, 1) ? told : Random(), to = Random();
        if (!from || !to) break;
        const int kind = Uniform(0, 2);
        log_ << (kind == 0 ? " select " : kind == 1 ? " toggle " : " unselect ") << Name(from) << "-" << Name(to);
        if (kind == 0) tree_->SelectNodeRange(from, to, Uniform(0, 1) == 0);
        else if (kind == 1) tree_->ToggleNodeRange(from, to);
        else tree_->UnselectNodeRange(from, to);
        break;
      }
      case Act::ClearSelection:
        tree_->ClearSelection();
        break;
      case Act::FocusTold:
        tree_->SetFocusedNode(told);
        break;
      case Act::FocusOther: {
        PLumivexNode r = Random();
        log_ << " " << Name(r);
        tree_->SetFocusedNode(r);
        break;
      }
      case Act::FocusPrevious: {
        // The row that had the focus when it last changed, when it is still a row of the tree.
        PLumivexNode p = live_.count(previousFocus_) ? previousFocus_ : nullptr;
        log_ << " " << Name(p);
        tree_->SetFocusedNode(p);
        break;
      }
      case Act::FocusNone:
        tree_->SetFocusedNode(nullptr);
        break;
      case Act::Toggle: {
        PLumivexNode r = told && Uniform(0, 1) ? told : Random();
        if (!r) break;
        log_ << " " << Name(r);
        tree_->ToggleExpansion(r);
        break;
      }
      case Act::Filter: {
        PLumivexNode r = Random();
        if (!r) break;
        log_ << " " << Name(r);
        tree_->SetNodeFiltered(r, !r->States.Contains(vsFiltered));
        break;
      }
      case Act::ChildCount: {
        PLumivexNode r = Random();
        if (!r) break;
        const std::uint32_t count = static_cast<std::uint32_t>(std::max(0, static_cast<int>(r->ChildCount) + Uniform(-2, 2)));
        log_ << " " << Name(r) << " to " << count;
        tree_->SetChildNodeCount(r, count);
        break;
      }
      case Act::Reset: {
        PLumivexNode r = Random();
        if (!r) break;
        log_ << " " << Name(r);
        tree_->ResetNode(r);
        break;
      }
      case Act::Check: {
        PLumivexNode r = told && Uniform(0, 1) ? told : Random();
        if (!r) break;
        const lumivex::TCheckState value = Uniform(0, 1) ? csCheckedNormal : csUncheckedNormal;
        log_ << " " << Name(r) << (value == csCheckedNormal ? " checked" : " unchecked");
        tree_->SetNodeCheckState(r, value);
        break;
      }
      default:
        break;
    }
  }

  void Remove(PLumivexNode r) {
    log_ << " " << Name(r);
    tree_->RemoveNode(r);
  }

  void Move(PLumivexNode source) {
    if (!source) return;
    PLumivexNode target = Uniform(0, 5) == 0 ? nullptr : Random();
    auto mode = static_cast<TVTNodeAttachMode>(Uniform(1, 4));
    if (!target) mode = amAddChildFirst;
    if (target && IsAncestorOrSelf(source, target)) return;  // into its own subtree: refused by the tree
    log_ << " " << Name(source) << " to " << Name(target) << " mode " << static_cast<int>(mode);
    try {
      tree_->MoveSubtree(source, target, mode);
    } catch (const ELumivexTreeError&) {
      // A nested handler moved the target below the source meanwhile: the tree refuses, as it should.
      log_ << " (refused)";
    }
  }

  // ---- operations ----------------------------------------------------------------------------------------
  struct Snapshot {
    std::vector<std::pair<std::int64_t, std::int64_t>> structure;  // (id, parent id) in tree order
    std::set<std::int64_t> selected;
    std::int64_t focused = 0;
    std::vector<std::int64_t> shown;  // shown rows on a visible path, in order
  };
  std::int64_t IdOf(PLumivexNode n) {
    if (!n || n == tree_->RootNode()) return 0;
    auto it = live_.find(n);
    return it == live_.end() ? -1 : it->second;
  }
  Snapshot Take() {
    Snapshot s;
    for (PLumivexNode n = tree_->FirstNodeUninitialised(false); n; n = tree_->NextNodeUninitialised(n, false)) {
      s.structure.emplace_back(IdOf(n), IdOf(n->Parent));
      if (n->States.Contains(vsSelected)) s.selected.insert(IdOf(n));
    }
    for (PLumivexNode n = tree_->FirstShownNodeUninitialised(nullptr, true, false); n;
         n = tree_->NextShownNodeUninitialised(n))
      s.shown.push_back(IdOf(n));
    s.focused = IdOf(tree_->FocusedNode());
    return s;
  }

  using Expect = std::function<std::string(const Snapshot&)>;

  std::string Operate() {
    int roll = Uniform(0, 129);
    // Operations left out by HANDLER_RANDOM_OPS_OFF (their first word, as the failure messages name them) give way to
    // a key.
    static const std::pair<int, const char*> firsts[] = {
        {10, "RemoveNode"}, {14, "RemoveChildNodes"}, {16, "RemoveSelectedNodes"}, {22, "MoveSubtree"},
        {24, "SetChildNodeCount"}, {26, "ResetNode"}, {33, "SetSelected"}, {39, "Range"}, {41, "ClearSelection"},
        {48, "SetFocusedNode"}, {78, "Key"}, {81, "Band"}, {83, "Mouse"}, {88, "ToggleExpansion"}, {90, "ExpandAll"},
        {93, "SetNodeFiltered"}, {94, "SetNodeVisible"}, {97, "SelectAll"}, {99, "Bracket"}, {100, "Clear"},
        {108, "DblClick"}, {114, "Hover"}, {119, "Check"}, {123, "Drag"}, {125, "Hint"}, {127, "Header"},
        {129, "Type"}, {130, "Paint"}};
    for (const auto& [limit, name] : firsts)
      if (roll < limit) {
        if (opsOff_.count(name)) roll = 50;
        break;
      }
    std::ostringstream op;
    PLumivexNode a = Random();
    if (!a) return "nothing";
    if (roll < 10) {
      op << "RemoveNode " << Name(a);
      const std::int64_t id = IdOf(a);
      SetCurrent(Where() + op.str());
      tree_->RemoveNode(a);
      expect_ = std::make_unique<Expect>([this, id](const Snapshot& before) { return ExpectRemoved(before, id, false); });
    } else if (roll < 14) {
      op << "RemoveChildNodes " << Name(a);
      const std::int64_t id = IdOf(a);
      SetCurrent(Where() + op.str());
      tree_->RemoveChildNodes(a);
      expect_ = std::make_unique<Expect>([this, id](const Snapshot& before) { return ExpectRemoved(before, id, true); });
    } else if (roll < 16) {
      op << "RemoveSelectedNodes";
      SetCurrent(Where() + op.str());
      tree_->RemoveSelectedNodes();
      expect_ = std::make_unique<Expect>([this](const Snapshot& before) {
        return ExpectRemovedRows(before, before.selected, false);
      });
    } else if (roll < 22) {
      PLumivexNode target = Random();
      bool childrenOnly = Uniform(0, 4) == 0;
      auto mode = static_cast<TVTNodeAttachMode>(Uniform(1, 4));
      op << "MoveSubtree " << Name(a) << " to " << Name(target) << " mode " << static_cast<int>(mode)
         << (childrenOnly ? " children only" : "");
      SetCurrent(Where() + op.str());
      if (IsAncestorOrSelf(a, target)) return op.str() + " (into its own subtree, not run)";
      const std::int64_t source = IdOf(a), dest = IdOf(target);
      try {
        tree_->MoveSubtree(a, target, mode, childrenOnly);
      } catch (const ELumivexTreeError&) {
        op << " (refused: a handler moved the target below the source)";
      }
      // One row and its subtree moved to its place beside or below the target; the selection and the focus stay.
      if (!childrenOnly)
        expect_ = std::make_unique<Expect>([this, source, dest, mode](const Snapshot& before) {
          std::map<std::int64_t, std::vector<std::int64_t>> children;
          std::map<std::int64_t, std::int64_t> parent;
          for (const auto& [row, p] : before.structure) {
            children[p].push_back(row);
            parent[row] = p;
          }
          auto& from = children[parent[source]];
          from.erase(std::find(from.begin(), from.end(), source));
          auto& siblings = children[parent[dest]];
          const auto at = std::find(siblings.begin(), siblings.end(), dest);
          switch (mode) {
            case amInsertBefore: siblings.insert(at, source); break;
            case amInsertAfter: siblings.insert(at + 1, source); break;
            case amAddChildFirst: children[dest].insert(children[dest].begin(), source); break;
            default: children[dest].push_back(source); break;
          }
          Snapshot moved = before;
          moved.structure.clear();
          std::function<void(std::int64_t)> walk = [&](std::int64_t p) {
            for (std::int64_t c : children[p]) {
              moved.structure.emplace_back(c, p);
              walk(c);
            }
          };
          walk(0);
          return Unchanged(moved, &before.selected, before.focused);
        });
    } else if (roll < 24) {
      const std::uint32_t count = static_cast<std::uint32_t>(std::max(0, static_cast<int>(a->ChildCount) + Uniform(-3, 3)));
      op << "SetChildNodeCount " << Name(a) << " " << count;
      SetCurrent(Where() + op.str());
      tree_->SetChildNodeCount(a, count);
    } else if (roll < 26) {
      op << "ResetNode " << Name(a);
      SetCurrent(Where() + op.str());
      tree_->ResetNode(a);
    } else if (roll < 33) {
      const bool value = Uniform(0, 2) != 0;
      op << "SetSelected " << Name(a) << " " << value;
      SetCurrent(Where() + op.str());
      const std::int64_t id = IdOf(a);
      tree_->SetSelected(a, value);
      expect_ = std::make_unique<Expect>([this, id, value](const Snapshot& before) {
        std::set<std::int64_t> selected = before.selected;
        if (before.selected.count(id) == (value ? 1u : 0u)) {
          // Already so: nothing changes.
        } else if (!value) selected.erase(id);
        else if (!tree_->SelectionOptions().Contains(toMultiSelect)) selected = {id};
        else selected.insert(id);
        return Unchanged(before, &selected, before.focused);
      });
    } else if (roll < 39) {
      PLumivexNode b = Random();
      const int kind = Uniform(0, 2);
      const bool addOnly = Uniform(0, 1) == 0;
      op << (kind == 0 ? "SelectNodeRange " : kind == 1 ? "ToggleNodeRange " : "UnselectNodeRange ") << Name(a) << "-"
         << Name(b) << (kind == 0 && addOnly ? " add-only" : "");
      SetCurrent(Where() + op.str());
      const std::int64_t from = IdOf(a), to = IdOf(b);
      if (kind == 0) tree_->SelectNodeRange(a, b, addOnly);
      else if (kind == 1) tree_->ToggleNodeRange(a, b);
      else tree_->UnselectNodeRange(a, b);
      // Selecting or unselecting between two shown rows, both included: the shown rows between them and no others.
      if (kind != 1 && tree_->SelectionOptions().Contains(toMultiSelect))
        expect_ = std::make_unique<Expect>([this, from, to, kind, addOnly](const Snapshot& before) {
          auto i = std::find(before.shown.begin(), before.shown.end(), from);
          auto j = std::find(before.shown.begin(), before.shown.end(), to);
          if (i == before.shown.end() || j == before.shown.end()) return std::string();  // a hidden end: not modelled
          if (i > j) std::swap(i, j);
          std::set<std::int64_t> selected = kind == 0 && !addOnly ? std::set<std::int64_t>() : before.selected;
          for (auto r = i; r <= j; ++r) {
            if (kind == 0) selected.insert(*r);
            else selected.erase(*r);
          }
          return Unchanged(before, &selected, before.focused);
        });
    } else if (roll < 41) {
      op << "ClearSelection";
      SetCurrent(Where() + op.str());
      tree_->ClearSelection();
      expect_ = std::make_unique<Expect>([this](const Snapshot& before) {
        Snapshot now = Take();
        if (!now.selected.empty()) return std::string("rows still selected");
        if (now.focused != before.focused) return std::string("the focus moved");
        return std::string();
      });
    } else if (roll < 48) {
      PLumivexNode target = Uniform(0, 6) == 0 ? nullptr : RandomShown();
      op << "SetFocusedNode " << Name(target);
      const std::int64_t id = IdOf(target);
      SetCurrent(Where() + op.str());
      tree_->SetFocusedNode(target);
      expect_ = std::make_unique<Expect>([this, id](const Snapshot& before) {
        Snapshot now = Take();
        if (now.focused != id) return "the focus is on r" + std::to_string(now.focused);
        if (now.structure != before.structure) return std::string("the rows changed");
        return std::string();
      });
    } else if (roll < 78) {
      Key(op);
    } else if (roll < 81) {
      Band(op);
    } else if (roll < 83) {
      Mouse(op);
    } else if (roll < 88) {
      op << "ToggleExpansion " << Name(a);
      SetCurrent(Where() + op.str());
      tree_->ToggleExpansion(a);
      // A tree that keeps a row selected moves the selection of a collapsed row to it.
      if (!tree_->SelectionOptions().Contains(toAlwaysSelectNode))
        expect_ = std::make_unique<Expect>([this](const Snapshot& before) { return Unchanged(before, &before.selected, before.focused); });
    } else if (roll < 90) {
      const bool expand = Uniform(0, 1) == 0;
      PLumivexNode n = Uniform(0, 2) == 0 ? nullptr : a;
      op << (expand ? "ExpandAll " : "CollapseAll ") << Name(n);
      SetCurrent(Where() + op.str());
      if (expand) tree_->ExpandAll(n);
      else tree_->CollapseAll(n);
    } else if (roll < 93) {
      op << "SetNodeFiltered " << Name(a) << " " << !a->States.Contains(vsFiltered);
      SetCurrent(Where() + op.str());
      tree_->SetNodeFiltered(a, !a->States.Contains(vsFiltered));
      expect_ = std::make_unique<Expect>([this](const Snapshot& before) { return Unchanged(before, &before.selected, before.focused); });
    } else if (roll < 94) {
      op << "SetNodeVisible " << Name(a) << " " << !a->States.Contains(vsVisible);
      SetCurrent(Where() + op.str());
      tree_->SetNodeVisible(a, !a->States.Contains(vsVisible));
    } else if (roll < 97) {
      const bool visibleOnly = Uniform(0, 1) == 0;
      op << "SelectAll" << (visibleOnly ? " shown" : "");
      SetCurrent(Where() + op.str());
      tree_->SelectAll(visibleOnly);
      // With multi-selection every row (every shown row) joins the selection; without it nothing changes.
      expect_ = std::make_unique<Expect>([this, visibleOnly](const Snapshot& before) {
        std::set<std::int64_t> selected = before.selected;
        if (tree_->SelectionOptions().Contains(toMultiSelect)) {
          if (visibleOnly) selected.insert(before.shown.begin(), before.shown.end());
          else
            for (const auto& entry : before.structure) selected.insert(entry.first);
        }
        return Unchanged(before, &selected, before.focused);
      });
    } else if (roll < 99) {
      op << "bracket [ ";
      tree_->SuspendUpdates();
      const int n = Uniform(1, 3);
      for (int i = 0; i < n; ++i) {
        PLumivexNode r = Random();
        if (!r) break;
        switch (Uniform(0, 4)) {
          case 0: op << "RemoveNode " << Name(r) << "; "; SetCurrent(Where() + op.str()); tree_->RemoveNode(r); break;
          case 1: op << "SetSelected " << Name(r) << "; "; SetCurrent(Where() + op.str()); tree_->SetSelected(r, true); break;
          case 2: op << "SetFocusedNode " << Name(r) << "; "; SetCurrent(Where() + op.str()); tree_->SetFocusedNode(r); break;
          case 3: op << "RemoveChildNodes " << Name(r) << "; "; SetCurrent(Where() + op.str()); tree_->RemoveChildNodes(r); break;
          default: {
            PLumivexNode b = Random();
            op << "ToggleNodeRange " << Name(r) << "-" << Name(b) << "; ";
            SetCurrent(Where() + op.str());
            tree_->ToggleNodeRange(r, b);
            break;
          }
        }
      }
      op << "]";
      SetCurrent(Where() + op.str());
      tree_->ResumeUpdates();
    } else if (roll < 100) {
      op << "Clear";
      SetCurrent(Where() + op.str());
      tree_->Clear();
    } else if (roll < 108) {
      DoubleClick(op);
    } else if (roll < 114) {
      Hover(op);
    } else if (roll < 119) {
      if (checks_) CheckOp(op, a);
      else Key(op);
    } else if (roll < 123) {
      Drag(op);
    } else if (roll < 125) {
      HintOp(op);
    } else if (roll < 127) {
      if (columns_) HeaderOp(op);
      else Hover(op);
    } else if (roll < 129) {
      if (search_ > 0) Type(op);
      else Key(op);
    } else {
      op << "paint";
      SetCurrent(Where() + op.str());
      tree_->viewport()->repaint();
    }
    LastOp = op.str();
    return op.str();
  }

  // ---- the pointer ---------------------------------------------------------------------------------------
  // Working out where a row is may initialise rows: their events run no handler action then.
  struct TQuiet {
    explicit TQuiet(int& depth) : depth_(depth) { depth_ += 2; }
    ~TQuiet() { depth_ -= 2; }
    TQuiet(const TQuiet&) = delete;
    TQuiet& operator=(const TQuiet&) = delete;
    int& depth_;
  };
  // A shown row scrolled into view, or nil.
  PLumivexNode RowInView() {
    PLumivexNode row = RandomShown();
    if (!row) return nullptr;
    TQuiet quiet(depth_);  // asking whether the row is visible initialises it
    if (!tree_->IsVisible(row)) return nullptr;
    tree_->ScrollIntoView(row, false);
    return live_.count(row) ? row : nullptr;
  }
  // The row's rectangle in client coordinates (the header above the rows counts).
  QRect RowRect(PLumivexNode n) {
    TQuiet quiet(depth_);
    return tree_->NodeDisplayRect(n, NoColumn, false, false);
  }
  // A point of the row where the hit test finds the given part of it, in client coordinates; the middle of the row
  // when the row has no such part.
  QPoint PartOf(PLumivexNode n, THitPosition part) {
    const QRect r = RowRect(n);
    const int y = r.top() + r.height() / 2;
    TQuiet quiet(depth_);
    for (int x = 0; x < tree_->ClientWidth(); ++x) {
      THitInfo hi;
      tree_->GetHitInfoAt(x, y, true, hi);
      if (hi.HitNode == n && hi.HitPositions.Contains(part)) return QPoint(x, y);
    }
    return QPoint(std::min(150, tree_->ClientWidth() - 1), y);
  }
  static const char* PartName(THitPosition part) {
    switch (part) {
      case hiOnItemLabel: return "label";
      case hiOnItemButton: return "button";
      case hiOnItemCheckbox: return "check box";
      default: return "row right of the text";
    }
  }
  void Mouse(QEvent::Type type, Qt::MouseButton button, TShiftState mods, QPoint p) {
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease || type == QEvent::MouseMove ? Qt::NoButton : Qt::MouseButtons(button);
    tree_->HandleClientMouse(type, button, buttons, mods, p, tree_->mapToGlobal(p));
  }

  // A double click as the window system delivers it (press, release, double click, release) on a row's label, its
  // expand button, its check box or the rest of the row.
  void DoubleClick(std::ostringstream& op) {
    PLumivexNode row = RowInView();
    if (!row) return;
    static const THitPosition parts[] = {hiOnItemLabel, hiOnItemButton, hiOnItemCheckbox, hiOnItemRight};
    const THitPosition part = parts[Uniform(0, 3)];
    const QPoint p = PartOf(row, part);
    const TShiftState mods = Uniform(0, 4) == 0 ? TShiftState(Qt::ControlModifier) : TShiftState();
    op << (mods ? "Ctrl+" : "") << "double click on the " << PartName(part) << " of " << Name(row) << " at " << p.x()
       << "," << p.y() << ":";
    static const std::pair<QEvent::Type, const char*> sequence[] = {{QEvent::MouseButtonPress, " press"},
                                                                    {QEvent::MouseButtonRelease, " release"},
                                                                    {QEvent::MouseButtonDblClick, " double"},
                                                                    {QEvent::MouseButtonRelease, " release"}};
    for (const auto& [type, name] : sequence) {
      op << name;
      SetCurrent(Where() + op.str());
      Mouse(type, Qt::LeftButton, mods, p);
    }
  }

  // The pointer comes in now and then, moves over rows (their labels, check boxes, the rest of the row) and may
  // leave the tree.
  void Hover(std::ostringstream& op) {
    if (Uniform(0, 3) == 0) {
      op << "enter, ";
      SetCurrent(Where() + op.str());
      QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(tree_->mapToGlobal(QPoint(5, 5))));
      QApplication::sendEvent(tree_.get(), &enter);
    }
    const int moves = Uniform(1, 3);
    for (int i = 0; i < moves; ++i) {
      PLumivexNode row = RowInView();
      if (!row) break;
      static const THitPosition parts[] = {hiOnItemLabel, hiOnItemCheckbox, hiOnItemRight};
      const THitPosition part = parts[Uniform(0, 2)];
      const QPoint p = PartOf(row, part);
      op << "over the " << PartName(part) << " of " << Name(row) << ", ";
      SetCurrent(Where() + op.str());
      Mouse(QEvent::MouseMove, Qt::NoButton, {}, p);
    }
    if (Uniform(0, 1) == 0) {
      op << "leave";
      SetCurrent(Where() + op.str());
      QEvent leave(QEvent::Leave);
      QApplication::sendEvent(tree_.get(), &leave);
    }
  }

  // SetNodeCheckState on a row (a tri-state row passes the state to the boxes below it and back up), or a click on a
  // check box.
  void CheckOp(std::ostringstream& op, PLumivexNode a) {
    if (Uniform(0, 2) == 0) {
      PLumivexNode row = RowInView();
      if (!row) return;
      const QPoint p = PartOf(row, hiOnItemCheckbox);
      op << "click on the check box of " << Name(row) << " at " << p.x() << "," << p.y();
      SetCurrent(Where() + op.str());
      Mouse(QEvent::MouseButtonPress, Qt::LeftButton, {}, p);
      Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, {}, p);
      return;
    }
    const lumivex::TCheckState value = Uniform(0, 1) ? csCheckedNormal : csUncheckedNormal;
    op << "SetNodeCheckState " << Name(a) << (value == csCheckedNormal ? " checked" : " unchecked");
    SetCurrent(Where() + op.str());
    const std::int64_t id = IdOf(a);
    const bool changes = a->CheckState != value;
    tree_->SetNodeCheckState(a, value);
    // The row takes the state, and a tri-state row gives it to every box just below it that is left (a box of its
    // own below them goes its own way only when it had the state already).
    if (changes)
      checkExpect_ = std::make_unique<Expect>([this, id, value](const Snapshot&) -> std::string {
        PLumivexNode row = nullptr;
        for (const auto& [n, rid] : live_)
          if (rid == id) row = n;
        if (!row) return {};  // a handler removed it
        if (row->CheckState != value) return "r" + std::to_string(id) + " did not take the state set";
        if (row->CheckType != ctTriStateCheckBox) return {};
        for (PLumivexNode c = row->FirstChild; c; c = c->NextSibling)
          if ((c->CheckType == ctCheckBox || c->CheckType == ctTriStateCheckBox) && c->CheckState != value)
            return Name(c) + " below r" + std::to_string(id) + " did not take its state";
        return {};
      });
  }

  // A drag of the tree's own data over rows that drops or leaves; now and then the drop target's expansion timer
  // runs out meanwhile.
  void Drag(std::ostringstream& op) {
    TLumivexDragData data(tree_.get());
    auto at = [this](PLumivexNode row) {
      const QRect r = RowRect(row);
      return QPoint(Uniform(5, 200), r.top() + Uniform(0, std::max(0, r.height() - 1)) - tree_->HeaderHeightShown());
    };
    PLumivexNode row = RowInView();
    if (!row) return;
    QPoint p = at(row);
    op << "drag in over " << Name(row);
    SetCurrent(Where() + op.str());
    QDragEnterEvent enter(p, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree_->viewport(), &enter);
    const int moves = Uniform(0, 3);
    for (int i = 0; i < moves; ++i) {
      if (Uniform(0, 2) == 0) {
        op << ", the drop target expands";
        SetCurrent(Where() + op.str());
        tree_->InputTimer(ExpandTimer);
      }
      row = RowInView();
      if (!row) break;
      p = at(row);
      op << ", over " << Name(row);
      SetCurrent(Where() + op.str());
      QDragMoveEvent move(p, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(tree_->viewport(), &move);
    }
    if (Uniform(0, 2) != 0) {
      op << ", dropped";
      SetCurrent(Where() + op.str());
      QDropEvent drop(QPointF(p), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(tree_->viewport(), &drop);
    } else {
      op << ", left";
      SetCurrent(Where() + op.str());
      QDragLeaveEvent leave;
      QApplication::sendEvent(tree_->viewport(), &leave);
    }
  }

  // A tool-tip request over a row's label or the rest of the row, or over the header.
  void HintOp(std::ostringstream& op) {
    THintRequest request;
    if (columns_ && Uniform(0, 3) == 0) {
      request.CursorPos = QPoint(Uniform(5, 195), tree_->HeaderHeightShown() / 2);
      op << "hint over the header at " << request.CursorPos.x();
    } else {
      PLumivexNode row = RowInView();
      if (!row) return;
      const THitPosition part = Uniform(0, 1) ? hiOnItemLabel : hiOnItemRight;
      request.CursorPos = PartOf(row, part);
      op << "hint over the " << PartName(part) << " of " << Name(row);
    }
    request.HintPos = tree_->mapToGlobal(request.CursorPos);
    SetCurrent(Where() + op.str());
    tree_->HandleHintShow(request);
  }

  // A left click on a header cell, or a right double click on one.
  void HeaderOp(std::ostringstream& op) {
    const QPoint p(Uniform(5, 195), tree_->HeaderHeightShown() / 2);
    if (Uniform(0, 1) == 0) {
      op << "click on the header at " << p.x();
      SetCurrent(Where() + op.str());
      Mouse(QEvent::MouseButtonPress, Qt::LeftButton, {}, p);
      Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, {}, p);
    } else {
      op << "right double click on the header at " << p.x();
      SetCurrent(Where() + op.str());
      Mouse(QEvent::MouseButtonPress, Qt::RightButton, {}, p);
      Mouse(QEvent::MouseButtonRelease, Qt::RightButton, {}, p);
      Mouse(QEvent::MouseButtonDblClick, Qt::RightButton, {}, p);
      Mouse(QEvent::MouseButtonRelease, Qt::RightButton, {}, p);
    }
  }

  // Letters for the incremental search, the same one again now and then (the search steps to the next row that
  // begins with it), Backspace, and sometimes the search's time running out.
  void Type(std::ostringstream& op) {
    op << "type";
    const int keys = Uniform(1, 4);
    int letter = Uniform(0, 2);
    for (int i = 0; i < keys; ++i) {
      const int kind = Uniform(0, 5);
      Qt::Key key;
      QString text;
      if (kind == 0) {
        key = Qt::Key_Backspace;
        op << " <-";
      } else {
        if (kind > 2) letter = Uniform(0, 2);  // else the same letter again
        key = static_cast<Qt::Key>(Qt::Key_A + letter);
        text = QString(QChar('a' + letter));
        op << " " << text.toStdString();
      }
      op << " (search " << tree_->SearchBuffer().toStdString() << ", focus " << Name(tree_->FocusedNode()) << ")";
      SetCurrent(Where() + op.str());
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
      tree_->keyPressEvent(&press);
      QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
      tree_->keyReleaseEvent(&release);
    }
    if (Uniform(0, 3) == 0) {
      op << ", the search times out";
      SetCurrent(Where() + op.str());
      tree_->InputTimer(SearchTimer);
    }
  }

  void Key(std::ostringstream& op) {
    static const Qt::Key keys[] = {Qt::Key_Down, Qt::Key_Up,   Qt::Key_Home,  Qt::Key_End,       Qt::Key_PageUp,
                                   Qt::Key_PageDown, Qt::Key_Left, Qt::Key_Right, Qt::Key_Backspace, Qt::Key_Space,
                                   Qt::Key_A,    Qt::Key_Plus, Qt::Key_Minus, Qt::Key_Asterisk,  Qt::Key_Slash};
    static const char* names[] = {"Down", "Up", "Home", "End", "PgUp", "PgDn", "Left", "Right", "Backspace", "Space",
                                  "A",    "+",  "-",    "*",   "/"};
    const int k = Uniform(0, 99) < 85 ? Uniform(0, 8) : Uniform(9, 14);
    Qt::KeyboardModifiers mods = Qt::NoModifier;
    const int m = Uniform(0, 9);
    if (m < 4) mods = Qt::ShiftModifier;
    else if (m < 5) mods = Qt::ControlModifier;
    else if (m < 6) mods = Qt::ShiftModifier | Qt::ControlModifier;
    if (keys[k] == Qt::Key_A) mods = Qt::ControlModifier;
    // The focus first, now and then: most keys start from a focused row.
    if (!tree_->FocusedNode() || Uniform(0, 5) == 0) {
      PLumivexNode f = RandomShown();
      op << "SetFocusedNode " << Name(f) << ", then ";
      SetCurrent(Where() + op.str());
      tree_->SetFocusedNode(f);
    }
    op << (mods & Qt::ShiftModifier ? "Shift+" : "") << (mods & Qt::ControlModifier ? "Ctrl+" : "") << names[k]
       << " (focus " << Name(tree_->FocusedNode()) << ", anchor " << Name(tree_->SelectionAnchor()) << ")";
    SetCurrent(Where() + op.str());
    QString text;
    Qt::Key key = keys[k];
    const bool typed = search_ > 0 && searchRng_() % 4 == 0;
    const bool tab = !typed && columns_ && searchRng_() % 5 == 0;
    if (tab) {
      key = Qt::Key_Tab;
      mods = searchRng_() % 2 ? Qt::ShiftModifier : Qt::NoModifier;
      op << ", " << (mods ? "Shift+" : "") << "Tab instead (column " << tree_->FocusedColumn() << ")";
      SetCurrent(Where() + op.str());
    } else if (typed) {
      // A letter for the incremental search instead (Backspace shortens the search text while it runs).
      const int letter = static_cast<int>(searchRng_() % 3);
      key = static_cast<Qt::Key>(Qt::Key_A + letter);
      mods = Qt::NoModifier;
      text = QString(QChar('a' + letter));
      op << ", typed " << text.toStdString() << " instead (search " << tree_->SearchBuffer().toStdString() << ")";
      SetCurrent(Where() + op.str());
    }
    else if (keys[k] == Qt::Key_Space) text = QStringLiteral(" ");
    else if (keys[k] == Qt::Key_Plus) text = QStringLiteral("+");
    else if (keys[k] == Qt::Key_Minus) text = QStringLiteral("-");
    else if (keys[k] == Qt::Key_Asterisk) text = QStringLiteral("*");
    else if (keys[k] == Qt::Key_Slash) text = QStringLiteral("/");
    // Plain Down, Up, Home and End from a shown focused row: the focus goes to the next, the previous, the first or the
    // last shown row (stays at the ends), and that row alone is selected; a focus that stays keeps a selection of one
    // row.
    const Snapshot pre = Take();
    const bool modelled = mods == Qt::NoModifier && k <= 3 && !pre.shown.empty() &&
                          std::find(pre.shown.begin(), pre.shown.end(), pre.focused) != pre.shown.end();
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    tree_->keyPressEvent(&press);
    if (key == Qt::Key_Space && searchRng_() % 3 != 0) {
      // Released at once, or (one time in three) only after the next operations, which may remove the row.
      op << ", released";
      SetCurrent(Where() + op.str());
      QKeyEvent release(QEvent::KeyRelease, key, mods, text);
      tree_->keyReleaseEvent(&release);
    }
    if (modelled && !typed && !tab)
      expect_ = std::make_unique<Expect>([this, pre, k](const Snapshot&) {
        const auto at = std::find(pre.shown.begin(), pre.shown.end(), pre.focused);
        std::int64_t target = pre.focused;
        if (k == 0 && at + 1 != pre.shown.end()) target = *(at + 1);
        if (k == 1 && at != pre.shown.begin()) target = *(at - 1);
        if (k == 2) target = pre.shown.front();
        if (k == 3) target = pre.shown.back();
        std::set<std::int64_t> selected{target};
        if (target == pre.focused && pre.selected.size() == 1) selected = pre.selected;
        return Unchanged(pre, &selected, target);
      });
  }

  // A click on a row (plain, Shift or Ctrl), or the mouse moved over one (the hot row).
  void Mouse(std::ostringstream& op) {
    PLumivexNode row = RandomShown();
    if (!row || !tree_->IsVisible(row)) return;
    const QRect r = RowRect(row);
    const QPoint p(Uniform(5, 150), r.top() + r.height() / 2);
    const int kind = Uniform(0, 3);
    const TShiftState mods = kind == 1 ? TShiftState(Qt::ShiftModifier) : kind == 2 ? TShiftState(Qt::ControlModifier) : TShiftState();
    op << (kind == 3 ? "mouse over " : kind == 1 ? "Shift+click " : kind == 2 ? "Ctrl+click " : "click ") << Name(row)
       << " at " << p.x() << "," << p.y();
    SetCurrent(Where() + op.str());
    if (kind == 3) {
      tree_->HandleClientMouse(QEvent::MouseMove, Qt::NoButton, Qt::NoButton, mods, p, p);
      return;
    }
    tree_->HandleClientMouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, mods, p, p);
    tree_->HandleClientMouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, mods, p, p);
  }

  // A rubber band: pressed on one row, moved over others, released.
  void Band(std::ostringstream& op) {
    const bool ctrl = Uniform(0, 2) == 0, shift = !ctrl && Uniform(0, 2) == 0;
    auto rowY = [this](PLumivexNode n) {
      const QRect r = RowRect(n);
      return r.top() + r.height() / 2;
    };
    PLumivexNode from = RandomShown();
    if (!from || !tree_->IsVisible(from)) return;
    op << (ctrl ? "Ctrl+" : shift ? "Shift+" : "") << "band from " << Name(from);
    SetCurrent(Where() + op.str());
    TShiftState s = ctrl ? TShiftState(Qt::ControlModifier) : shift ? TShiftState(Qt::ShiftModifier) : TShiftState();
    tree_->StartDrawSelection(QPoint(10, rowY(from)), s);
    tree_->ChangeStates({tsDrawSelecting}, {tsDrawSelPending});
    const int moves = Uniform(1, 3);
    for (int i = 0; i < moves; ++i) {
      PLumivexNode to = RandomShown();
      if (!to || !tree_->IsVisible(to)) break;
      op << " over " << Name(to);
      SetCurrent(Where() + op.str());
      const int y = rowY(to), x = Uniform(20, 200);
      tree_->UpdateSelectionRect(x, y);
      tree_->UpdateDrawSelection(x, y);
    }
    tree_->ChangeStates({}, {tsDrawSelecting, tsDrawSelPending});
  }

  // The rows are as before; the selection (when given) and the focus as expected.
  std::string Unchanged(const Snapshot& before, const std::set<std::int64_t>* selected, std::int64_t focused) {
    Snapshot now = Take();
    if (now.structure != before.structure) return "the rows changed";
    if (selected && now.selected != *selected) return "the selection is not the expected one";
    if (now.focused != focused) return "the focus is on r" + std::to_string(now.focused) + ", not r" + std::to_string(focused);
    return {};
  }

  // A removal where no handler acted: the rows below id (and id itself unless childrenOnly) are gone, and
  // nothing else changed, the selection and the focus kept where their rows stay.
  std::string ExpectRemoved(const Snapshot& before, std::int64_t id, bool childrenOnly) {
    return ExpectRemovedRows(before, {id}, childrenOnly);
  }
  std::string ExpectRemovedRows(const Snapshot& before, const std::set<std::int64_t>& ids, bool childrenOnly) {
    std::set<std::int64_t> gone;
    if (!childrenOnly) gone = ids;
    for (const auto& [row, parent] : before.structure)
      if (gone.count(parent) || ids.count(parent)) gone.insert(row);
    Snapshot now = Take();
    std::vector<std::pair<std::int64_t, std::int64_t>> expected;
    for (const auto& entry : before.structure)
      if (!gone.count(entry.first)) expected.push_back(entry);
    if (now.structure != expected) return "the rows left are not the rows that were not removed";
    std::set<std::int64_t> selected;
    for (std::int64_t s : before.selected)
      if (!gone.count(s)) selected.insert(s);
    // A tree that keeps a row selected may select another one when the selected rows went.
    if (!tree_->SelectionOptions().Contains(toAlwaysSelectNode) && now.selected != selected)
      return "the selection is not the rows selected before less those removed";
    const std::int64_t focus = gone.count(before.focused) ? 0 : before.focused;
    if (now.focused != focus) return "the focus is on r" + std::to_string(now.focused);
    return {};
  }

  // ---- checks --------------------------------------------------------------------------------------------
  std::string Check(const Snapshot& before) {
    std::unique_ptr<Expect> expect = std::move(expect_), checks = std::move(checkExpect_);
    if (!faults_.str().empty()) return faults_.str();
    std::string e = Verify();
    if (!e.empty()) return e;
    if (!acted_ && expect) {
      e = (*expect)(before);
      if (!e.empty()) return "against the model: " + e;
    }
    // A check state passed on holds for the rows that handlers left, whatever rows they removed.
    if (onlyRemovals_ && checks) {
      e = (*checks)(before);
      if (!e.empty()) return "check states: " + e;
    }
    return {};
  }

  std::string Verify() {
    AdoptNew();
    if (!faults_.str().empty()) return faults_.str();
    std::string e = CheckTree(*tree_);
    if (!e.empty()) return "tree: " + e;
    std::set<PLumivexNode> inTree;
    std::set<std::int64_t> ids;
    std::vector<PLumivexNode> flagged;
    std::uint32_t count = 0;
    for (PLumivexNode n = tree_->FirstNodeUninitialised(false); n; n = tree_->NextNodeUninitialised(n, false)) {
      ++count;
      inTree.insert(n);
      auto it = live_.find(n);
      if (it == live_.end()) return "a row in the tree was told freed (or never named)";
      if (!ids.insert(it->second).second) return "r" + std::to_string(it->second) + " twice in the tree";
      if (n->States.Contains(vsSelected)) flagged.push_back(n);
    }
    if (ids != liveIds_) {
      for (std::int64_t id : liveIds_)
        if (!ids.count(id)) return "r" + std::to_string(id) + " is lost: not in the tree and never told freed";
      return "the rows in the tree are not the rows not freed";
    }
    if (tree_->TotalCount() != count) return "TotalCount " + std::to_string(tree_->TotalCount()) + ", rows " + std::to_string(count);
    auto named = [&](const char* what, PLumivexNode n) -> std::string {
      if (n && !inTree.count(n)) return std::string(what) + " names a row that is not in the tree";
      return {};
    };
    for (auto [what, n] : {std::pair<const char*, PLumivexNode>{"FocusedNode", tree_->FocusedNode()},
                           {"SelectionAnchor", tree_->SelectionAnchor()},
                           {"HotNode", tree_->HotNode()},
                           {"DropTargetNode", tree_->DropTargetNode()},
                           {"LastSearchNode", tree_->LastSearchNode()},
                           {"CheckNode", tree_->CheckNode()}}) {
      e = named(what, n);
      if (!e.empty()) return e;
    }
    std::sort(flagged.begin(), flagged.end(), std::less<PLumivexNode>());
    if (static_cast<std::size_t>(tree_->SelectedCount()) != flagged.size())
      return "SelectedCount " + std::to_string(tree_->SelectedCount()) + ", selected rows " + std::to_string(flagged.size());
    const std::vector<PLumivexNode>& array = tree_->SelectionArray();
    for (std::int32_t i = 0; i < tree_->SelectedCount(); ++i) {
      e = named("the selection", array[static_cast<std::size_t>(i)]);
      if (!e.empty()) return e;
    }
    if (std::vector<PLumivexNode>(array.begin(), array.begin() + tree_->SelectedCount()) != flagged)
      return "the selection array is not the selected rows in address order";
    return {};
  }

  std::uint32_t seed_;
  std::mt19937 rng_;
  std::mt19937 searchRng_{seed_ ^ 0x5eedu};
  int search_ = 0;  // 0 none, 1 all rows, 2 shown rows
  bool checks_ = false;
  bool columns_ = false;
  std::unique_ptr<THandlerTree> tree_;
  std::string options_;
  std::unordered_map<PLumivexNode, std::int64_t> live_;
  std::set<std::int64_t> liveIds_, freedIds_, pending_;
  std::set<PLumivexNode> freedRows_;  // addresses of freed rows not taken again
  std::int64_t nextId_ = 1;
  PLumivexNode previousFocus_ = nullptr;
  int depth_ = 0;
  int step_ = 0;
  int actPercent_ = 25;
  bool quiet_ = false;
  bool acted_ = false;
  bool onlyRemovals_ = true;  // no handler acted in this step other than by removing rows
  std::unique_ptr<Expect> expect_, checkExpect_;
  std::ostringstream log_, faults_;
  std::deque<std::string> recent_;
  const std::set<std::string> eventsOff_ = EnvList("HANDLER_RANDOM_EVENTS_OFF");
  const std::set<std::string> actsOff_ = EnvList("HANDLER_RANDOM_ACTS_OFF");
  const std::set<std::string> opsOff_ = EnvList("HANDLER_RANDOM_OPS_OFF");
};

}  // namespace

TEST(HandlerRandom, HandlersActingInEveryEventLeaveNoFreedRowNamedAndEveryCountRight) {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(PrintCurrent);
#endif
  const int seeds = EnvInt("HANDLER_RANDOM_SEEDS", 20);
  const int steps = EnvInt("HANDLER_RANDOM_STEPS", 500);
  const int only = EnvInt("HANDLER_RANDOM_SEED", 0);
  TStepWatch watch;
  g_watch = &watch;
  int failures = 0;
  const int maxFailures = EnvInt("HANDLER_RANDOM_MAX_FAILURES", 5);
  for (int s = 0; s < seeds && failures < maxFailures; ++s) {
    const std::uint32_t seed = only ? static_cast<std::uint32_t>(only) : 640001u + static_cast<std::uint32_t>(s) * 7919u;
    HandlerRun run(seed);
    bool failed = false;
    for (int step = 0; step < steps && !failed; ++step) {
      SetCurrent("seed " + std::to_string(seed) + ", step " + std::to_string(step) + ": choosing the operation");
      const std::string error = run.Step(step);
      if (!error.empty()) {
        ADD_FAILURE() << run.Where() << run.LastOp << "\n  handlers: " << run.Log() << "\n  fault: " << error
                      << "\n  replay: HANDLER_RANDOM_SEED=" << seed << " HANDLER_RANDOM_STEPS=" << step + 1
                      << "\n  the last steps (this one last):" << RecentSteps();
        // The rows, after the message: a tree that holds a freed row may not be walked safely.
        std::fprintf(stderr, "  rows: %s\n", run.Dump().c_str());
        ++failures;
        failed = true;
        SetCurrent(run.Where() + "clearing the tree after the failed step");
      }
    }
    if (!failed) {
      const std::string error = run.Finish();
      if (!error.empty()) {
        ADD_FAILURE() << run.Where() << error;
        ++failures;
      }
    }
    if (only) break;
  }
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(nullptr);  // what it prints ends with the test (a leak report comes at exit)
#endif
  g_current.clear();
  g_watch = nullptr;
  // Which events fired and how often their handlers acted: a run that no longer reaches an event says so.
  std::ostringstream table;
  bool all = true;
  for (int i = 0; i < static_cast<int>(Ev::Count); ++i) {
    const auto& [fired, acted] = HandlerRun::Coverage()[EvName(static_cast<Ev>(i))];
    table << "  " << EvName(static_cast<Ev>(i)) << ": fired " << fired << ", acted " << acted << "\n";
    all = all && acted > 0;
  }
  std::printf("%s", table.str().c_str());
  if (!only && failures == 0 && seeds >= 20 && steps >= 500 && std::getenv("HANDLER_RANDOM_EVENTS_OFF") == nullptr &&
      std::getenv("HANDLER_RANDOM_ACTS_OFF") == nullptr && std::getenv("HANDLER_RANDOM_OPS_OFF") == nullptr) {
    EXPECT_TRUE(all) << "a handler acted in every event of the run:\n" << table.str();
  }
}
