// The shared validation worker and the position cache it builds.
//
// Cache life cycle: a structural change halts validation (the worker leaves the tree), invalidates the cache
// and, at the end of the change, schedules validation again; the worker then records every 2000th node on a
// visible path with its top and reports through a posted TStateChangeEvent. Each halt bumps the tree's
// validation generation, and a report that carries an older generation cannot switch the cache on.
#include "Lumivex/Lumivex.Worker.h"

#include <QCoreApplication>

#include <algorithm>
#include <thread>

#include "Lumivex/Lumivex.Core.h"

namespace lumivex {

namespace {

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
TWorkerThread* WorkerInstance = nullptr;  // guarded by RegistryLock()

std::mutex& HookLock() {
  static std::mutex lock;
  return lock;
}
std::function<void(TBaseLumivexTree*)>& PauseHook() {
  static std::function<void(TBaseLumivexTree*)> hook;
  return hook;
}

constexpr std::uint32_t BitStop = 1, BitUseCache = 2, BitValidating = 4, BitValidationNeeded = 8;

}  // namespace

QEvent::Type TStateChangeEvent::EventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType(QEvent::User + 0x20));
  return type;
}

TLumivexTreeStates StateMessageBitsToStates(std::uint32_t bits) {
  TLumivexTreeStates s;
  if (bits & BitStop) s.Include(tsStopValidation);
  if (bits & BitUseCache) s.Include(tsUseCache);
  if (bits & BitValidating) s.Include(tsValidating);
  if (bits & BitValidationNeeded) s.Include(tsValidationNeeded);
  return s;
}

TWorkerThread::TWorkerThread() = default;

bool TWorkerThread::Start() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, 4 * 1024 * 1024);
  Started_ = pthread_create(&Thread_, &attr, &TWorkerThread::ThreadMain, this) == 0;
  pthread_attr_destroy(&attr);
  return Started_;
}

void* TWorkerThread::ThreadMain(void* self) {
  static_cast<TWorkerThread*>(self)->Run();
  return nullptr;
}

TWorkerThread::~TWorkerThread() {
  RequestStop();
  if (Started_) pthread_join(Thread_, nullptr);
}

void TWorkerThread::SetPauseHook(std::function<void(TBaseLumivexTree*)> hook) {
  std::lock_guard<std::mutex> lock(HookLock());
  PauseHook() = std::move(hook);
}

void TWorkerThread::SignalWork() {
  {
    std::lock_guard<std::mutex> lock(EventLock_);
    EventSignalled_ = true;
  }
  EventCondition_.notify_one();
}

void TWorkerThread::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(EventLock_);
    Terminated_ = true;
    EventSignalled_ = true;
  }
  EventCondition_.notify_one();
}

bool TWorkerThread::WaitForWork() {
  std::unique_lock<std::mutex> lock(EventLock_);
  EventCondition_.wait(lock, [this] { return EventSignalled_; });
  EventSignalled_ = false;  // automatic reset
  return !Terminated_;
}

void TWorkerThread::AddTree(TBaseLumivexTree* tree) {
  tree->ChangeStates({}, {tsStopValidation});
  // The run's reports carry the generation of this point, taken here on the user-interface thread (the only
  // one that bumps it). Read by the worker when it starts, it could be that of a halt made after the worker
  // took the tree, and the reports of the run the halt stopped would count as current.
  const std::uint64_t generation = tree->ValidationGeneration();
  std::lock_guard<std::mutex> lock(ListLock_);
  auto queued =
      std::find_if(WaitingTrees_.begin(), WaitingTrees_.end(), [tree](const TQueuedTree& q) { return q.Tree == tree; });
  if (queued == WaitingTrees_.end()) WaitingTrees_.push_back({tree, generation});
  else queued->Generation = generation;
}

void TWorkerThread::RemoveTree(TBaseLumivexTree* tree) {
  {
    std::lock_guard<std::mutex> lock(ListLock_);
    WaitingTrees_.erase(std::remove_if(WaitingTrees_.begin(), WaitingTrees_.end(),
                                       [tree](const TQueuedTree& q) { return q.Tree == tree; }),
                        WaitingTrees_.end());
  }
  // The worker never waits for the user-interface thread, so a short yield loop is enough here.
  while (CurrentTree() == tree) std::this_thread::yield();
}

void TWorkerThread::Run() {
  try {
    for (;;) {
      if (!WaitForWork()) break;
      TBaseLumivexTree* tree = nullptr;
      std::uint64_t generation = 0;
      {
        std::lock_guard<std::mutex> lock(ListLock_);
        if (!WaitingTrees_.empty()) {
          tree = WaitingTrees_.front().Tree;
          generation = WaitingTrees_.front().Generation;
          WaitingTrees_.pop_front();
          // Publish the tree before the list lock goes so that RemoveTree waits for it.
          CurrentTree_.store(tree, std::memory_order_release);
          if (!WaitingTrees_.empty()) SignalWork();
        } else {
          CurrentTree_.store(nullptr, std::memory_order_release);
        }
      }
      if (!tree) continue;
      bool built = false;
      try {
        {
          std::function<void(TBaseLumivexTree*)> hook;
          {
            std::lock_guard<std::mutex> lock(HookLock());
            hook = PauseHook();
          }
          if (hook) hook(tree);
        }
        tree->PostStateMessage({BitValidating, BitUseCache | BitValidationNeeded, generation});
        // This class's own build, called without virtual dispatch: a subclass destructor may already be running
        // (the base destructor halts validation only after it), and a virtual call would read the vtable
        // pointer the destructors rewrite and could run subclass code on members that are gone. The build
        // reads only this class's data and nodes, which every change halts the worker for first.
        if (!tree->TreeStates().Contains(tsStopValidation)) built = tree->TBaseLumivexTree::BuildPositionCache();
        // Taking the states lock once more publishes the cache to the thread that switches it on.
        if (tree->TreeStates().Contains(tsStopValidation)) built = false;
      } catch (...) {
        built = false;  // confined to this tree; its flags are reset below
      }
      try {
        tree->PostStateMessage({built ? BitUseCache : 0u, BitStop | BitValidating, generation});
      } catch (...) {
      }
      CurrentTree_.store(nullptr, std::memory_order_release);
    }
  } catch (...) {
    // Nothing may leave the thread's run function.
  }
  CurrentTree_.store(nullptr, std::memory_order_release);
}

TWorkerThread* Worker() {
  std::lock_guard<std::mutex> lock(RegistryLock());
  return WorkerInstance;
}

void AcquireWorker() {
  std::lock_guard<std::mutex> lock(RegistryLock());
  if (!WorkerInstance) {
    auto* worker = new TWorkerThread();
    if (!worker->Start()) {
      delete worker;
      throw ELumivexThreadError("Quendra - Error creating TEvent instance");
    }
    WorkerInstance = worker;
  }
  ++WorkerInstance->ReferenceCount;
}

void ReleaseWorker(TBaseLumivexTree* tree) {
  TWorkerThread* toFree = nullptr;
  {
    std::lock_guard<std::mutex> lock(RegistryLock());
    if (!WorkerInstance) return;
    --WorkerInstance->ReferenceCount;
    if (WorkerInstance->ReferenceCount == 0) {
      toFree = WorkerInstance;
      WorkerInstance = nullptr;
    }
  }
  tree->HaltValidation();
  if (toFree) {
    toFree->RemoveTree(tree);
    delete toFree;  // stops and joins the thread
  }
}

// ---- position cache on the tree --------------------------------------------------------------------------

void TBaseLumivexTree::InvalidatePositionCache() { InvalidatePositionCache(nullptr); }

void TBaseLumivexTree::InvalidatePositionCache(PLumivexNode where) {
  NoteLayoutChange(where);
  ChangeStates({tsValidationNeeded}, {tsUseCache});
  RootIndexDirty_ = true;
}

void TBaseLumivexTree::NoteLayoutChange(PLumivexNode where) {
  for (PLumivexNode row : WalkRows_)
    if (!row || !where || (where != row && !HasAncestor(where, row))) {
      ++LayoutChanges_;
      return;
    }
  if (WalkRows_.empty()) ++LayoutChanges_;
}

void TBaseLumivexTree::HaltValidation() {
  ChangeStates({tsStopValidation}, {tsUseCache});
  // Any report of a run queued before this point is outdated from now on.
  ValidationGeneration_.fetch_add(1, std::memory_order_acq_rel);
  TWorkerThread* worker = Worker();
  if (worker) {
    bool wasValidating = TreeStates().Contains(tsValidating);
    worker->RemoveTree(this);
    if (wasValidating) InvalidatePositionCache();
  }
}

void TBaseLumivexTree::StopValidationForChange() {
  // tsStopValidation is entered only by HaltValidation and left only when the tree is queued again or a run
  // ended: while it is set the worker is neither on this tree nor about to take it.
  if (!TreeStates().Contains(tsStopValidation)) HaltValidation();
}

void TBaseLumivexTree::ScheduleLayoutCatchUp() {
  if (LayoutCatchUpPosted_ || Destroying_) return;
  LayoutCatchUpPosted_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        LayoutCatchUpPosted_ = false;
        // An update bracket schedules validation and updates the scroll bars itself when it ends.
        if (UpdateCount_ > 0 || Destroying_) return;
        if (TreeStates().Contains(tsValidationNeeded)) ScheduleValidation();
        // Rows measured while painting or walking change the range without touching the scroll bar; the worker's
        // finished cache updates it only when it runs at all (above CacheThreshold shown rows), and only later.
        // Rows that shrank may leave the offset past the end: the update moves it back.
        if (WindowCreated() && ScrollBarVertRange_ != VertRange_) UpdateScrollBars(true);
      },
      Qt::QueuedConnection);
}

void TBaseLumivexTree::ResumeValidation() {
  if (Destroying_ || UpdateCount_ > 0) return;
  const TLumivexTreeStates states = TreeStates();
  // tsStopValidation stays set from the halt until the tree is queued again.
  if (!states.Contains(tsStopValidation) || states.Contains(tsUseCache)) return;
  InvalidatePositionCache();
  ScheduleValidation();
}

void TBaseLumivexTree::ScheduleValidation() {
  HaltValidation();
  CacheStartIndex_ = 0;
  if (TreeStates().Contains(tsValidationNeeded) && VisibleCount_ > CacheThreshold) {
    TWorkerThread* worker = Worker();
    if (worker) {
      RefillStateEvents();
      worker->AddTree(this);
      worker->SignalWork();
    }
  }
}

void TBaseLumivexTree::RefillStateEvents() {
  std::lock_guard<std::mutex> lock(MessageLock_);
  while (StateEventPool_.size() < 2) StateEventPool_.push_back(new TStateChangeEvent());
}

void TBaseLumivexTree::PostStateMessage(const TStateMessage& message) {
  QEvent* event = nullptr;
  {
    std::lock_guard<std::mutex> lock(MessageLock_);
    StateMessages_.push_back(message);
    if (!StateEventPool_.empty()) {
      event = StateEventPool_.back();
      StateEventPool_.pop_back();
    }
  }
  // Each run uses two events from the pool, which the tree refills whenever it queues itself.
  if (!event) event = new TStateChangeEvent();
  QCoreApplication::postEvent(this, event);
}

void TBaseLumivexTree::HandleStateChangeMessage(const TStateMessage& message) {
  TLumivexTreeStates enter = StateMessageBitsToStates(message.Enter);
  TLumivexTreeStates leave = StateMessageBitsToStates(message.Leave);
  if (message.Generation != ValidationGeneration()) {
    // A late report of an outdated run: the nodes it walked may be gone. It may only end the run.
    enter = {};
    leave = leave * TLumivexTreeStates{tsValidating};
  }
  ChangeStates(enter, leave);
  if (enter.Contains(tsUseCache) && MiscOptions().Contains(toVariableNodeHeight)) UpdateScrollBars(true);
}

bool TBaseLumivexTree::BuildPositionCache() {
  if (TreeStates().Contains(tsStopValidation)) return false;
  if (CacheStartIndex_ == 0) PositionCache_.clear();
  std::uint32_t capacity = VisibleCount_ <= 1 ? 0 : (VisibleCount_ + CacheThreshold - 1) / CacheThreshold;
  CacheStartIndex_ = std::min<std::uint32_t>(CacheStartIndex_, capacity);
  PositionCache_.resize(CacheStartIndex_);
  PositionCache_.reserve(capacity + 1);
  PLumivexNode node;
  std::uint64_t top;
  if (CacheStartIndex_ > 0) {
    node = PositionCache_[CacheStartIndex_ - 1].Node;
    top = PositionCache_[CacheStartIndex_ - 1].AbsoluteTop;
    PositionCache_.pop_back();
  } else {
    node = FirstShownNodeUninitialised(nullptr, true, false);
    top = 0;
  }
  bool visited = false;
  bool stopped = false;
  std::uint32_t counter = 0;
  PLumivexNode last = nullptr;
  std::uint64_t lastBottom = 0;
  while (node) {
    if (TreeStates().Contains(tsStopValidation)) {
      stopped = true;
      break;
    }
    visited = true;
    if (counter % CacheThreshold == 0) {
      if (PositionCache_.size() >= capacity) break;
      PositionCache_.push_back({node, static_cast<std::uint32_t>(top)});
    }
    ++counter;
    top += EffectiveNodeHeight(node);  // never measures off the user-interface thread
    last = node;
    lastBottom = top;
    node = NextShownNodeUninitialised(node, true);
  }
  if (!stopped && last) PositionCache_.push_back({last, static_cast<std::uint32_t>(lastBottom)});
  CacheStartIndex_ = static_cast<std::uint32_t>(PositionCache_.size());
  return visited && !stopped;
}

PLumivexNode TBaseLumivexTree::CacheEntryBeforeNode(PLumivexNode node, std::uint32_t& top) const {
  top = 0;
  // The closing entry is not a row start; search the regular entries only.
  std::size_t n = PositionCache_.size() > 0 ? PositionCache_.size() - 1 : 0;
  std::size_t lo = 0, hi = n;
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    if (CompareNodePositions(PositionCache_[mid].Node, node, true) <= 0) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0) return nullptr;
  top = PositionCache_[lo - 1].AbsoluteTop;
  return PositionCache_[lo - 1].Node;
}

PLumivexNode TBaseLumivexTree::CacheEntryAtPosition(std::uint32_t position, std::uint32_t& top) const {
  top = 0;
  std::size_t n = PositionCache_.size() > 0 ? PositionCache_.size() - 1 : 0;
  std::size_t lo = 0, hi = n;
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    if (PositionCache_[mid].AbsoluteTop <= position) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0) return nullptr;
  top = PositionCache_[lo - 1].AbsoluteTop;
  return PositionCache_[lo - 1].Node;
}

// Rows are measured lazily with toVariableNodeHeight, and a row measured on the way changes its own height and
// with it the top of every row below. So each row is measured before its height is used, and a top is only
// ever taken from rows above those measured: a cached top, or a sum walked downwards.
// A row's first initialisation may do more: expand the row (with children above, its children then lie before
// it, where the walk has passed), scroll the expansion into view (which measures rows above), or a handler may
// change other rows. The walk notices that rows moved and starts again. This ends: a walk is repeated only
// after a row was initialised or measured for the first time, which happens once per row (twice counting
// both); only handlers that reset rows again and again could go on, and for them the repeats are bounded.
// The answer then holds for the rows as they lie when the call returns.
PLumivexNode TBaseLumivexTree::NodeAtOffset(std::uint32_t y, std::uint32_t& nodeTop) {
  for (std::uint64_t walks = 1;; ++walks) {
    // Past the bound a last walk reads the heights as they are, without measuring: nothing moves during it.
    const bool measure = walks <= 2 * static_cast<std::uint64_t>(RootNode_->TotalCount) + 2;
    bool moved = false;
    PLumivexNode node = NodeAtOffsetWalk(y, nodeTop, measure, moved);
    if (!moved) return node;
  }
}

PLumivexNode TBaseLumivexTree::NodeAtOffsetWalk(std::uint32_t y, std::uint32_t& nodeTop, bool measureRows,
                                                bool& moved) {
  nodeTop = 0;
  const bool variable = measureRows && MiscOptions().Contains(toVariableNodeHeight);
  const bool showFiltered = PaintOptions().Contains(toShowFilteredNodes);
  // With children above, the forward walk has passed the place of a row's children before it reaches the row.
  const bool above = PaintOptions().Contains(toChildrenAbove);
  // False when rows other than n (or n's subtree, where the walk reads it after) moved: the walk so far no
  // longer holds.
  auto measure = [&](PLumivexNode n, bool subtreeAhead) {
    if (variable && MeasureRowOnWalk(n, subtreeAhead)) moved = true;
    return !moved;
  };
  auto shown = [&](PLumivexNode n) {
    return n->States.Contains(vsVisible) && (showFiltered || !n->States.Contains(vsFiltered));
  };
  auto hasLaidOutChildren = [](PLumivexNode n) { return n->States.Contains(vsExpanded) && n->FirstChild; };

  if (TreeStates().Contains(tsUseCache) && PositionCache_.size() >= 2) {
    // Binary search for the entries around y, then walk from the nearer one: forward from the entry at or
    // above y, or backward from the next entry (the closing entry holds the bottom of the last row).
    std::size_t regular = PositionCache_.size() - 1;
    std::size_t lo = 0, hi = regular;
    while (lo < hi) {
      std::size_t mid = (lo + hi) / 2;
      if (PositionCache_[mid].AbsoluteTop <= y) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0) {
      // Copied out: once a row is measured the tree may be queued again and the worker rebuild the cache.
      PLumivexNode node = PositionCache_[lo - 1].Node;
      std::uint64_t top = PositionCache_[lo - 1].AbsoluteTop;
      const TCacheEntry after = PositionCache_[lo];
      // The cached tops were summed from the heights as they are now (a height change drops the cache), so
      // the walk back reads the heights without measuring.
      const std::uint64_t afterTop = lo == regular ? after.AbsoluteTop - after.Node->NodeHeight : after.AbsoluteTop;
      if (y >= afterTop) {  // only past the closing entry's row top: the last row or below it
        node = after.Node;
        top = afterTop;
      } else if (y - top > afterTop - y) {
        node = after.Node;
        top = afterTop;
        while (node && top > y) {
          // The previous sibling is the row before when no child row lies between them: in tree order none of
          // the sibling's, with children above none of the node's own.
          PLumivexNode s = node->PrevSibling;
          const bool sibling = s && shown(s) && !hasLaidOutChildren(above ? node : s);
          node = sibling ? s : PreviousShownNodeUninitialised(node, true);
          if (node) top -= node->NodeHeight;
        }
      }
      // Forward from a row whose top is known.
      while (node) {
        if (!measure(node, !above)) return nullptr;
        if (shown(node)) {  // measuring initialises the row, which may filter it
          const std::uint64_t h = node->NodeHeight;
          if (y < top + h) {
            nodeTop = static_cast<std::uint32_t>(top);
            return node;
          }
          top += h;
        }
        // Likewise forward: in tree order the node's own children come first, with children above those of
        // the sibling.
        PLumivexNode s = node->NextSibling;
        const bool sibling = s && shown(s) && !hasLaidOutChildren(above ? s : node);
        node = sibling ? s : NextShownNodeUninitialised(node, true);
      }
      return nullptr;
    }
  }
  // Without the cache: descend by the subtree heights instead of visiting every row above y. A subtree whose
  // rows shrink while they are measured may end above y; the walk then goes on after it.
  auto ownHeight = [&](PLumivexNode n) -> std::uint64_t { return IsEffectivelyFiltered(n) ? 0 : n->NodeHeight; };
  PLumivexNode parent = RootNode_;
  PLumivexNode c = RootNode_->FirstChild;
  std::uint64_t base = 0;
  for (;;) {
    if (!c) {
      if (parent == RootNode_) return nullptr;
      if (above) {
        const std::uint64_t own = ownHeight(parent);
        if (y < base + own) {
          nodeTop = static_cast<std::uint32_t>(base);
          return parent;
        }
        base += own;
      }
      c = parent->NextSibling;
      parent = parent->Parent;
      continue;
    }
    if (!c->States.Contains(vsVisible)) {
      c = c->NextSibling;
      continue;
    }
    if (!measure(c, true)) return nullptr;  // c's total is read after, its children entered after
    if (y >= base + c->TotalHeight) {
      base += c->TotalHeight;
      c = c->NextSibling;
      continue;
    }
    const std::uint64_t own = ownHeight(c);
    const bool descend = c->States.Contains(vsExpanded) && c->FirstChild;
    if (above && descend) {
      // The children's rows come first; the walk returns to c's own row when they end above y.
      parent = c;
      c = c->FirstChild;
      continue;
    }
    if (y < base + own) {
      nodeTop = static_cast<std::uint32_t>(base);
      return c;
    }
    base += own;
    parent = c;
    c = descend ? c->FirstChild : nullptr;
  }
}

std::uint32_t TBaseLumivexTree::NodeTopOffset(PLumivexNode node) {
  if (!node || node == RootNode_) return 0;
  const bool variable = MiscOptions().Contains(toVariableNodeHeight);
  if ((variable || TreeStates().Contains(tsUseCache)) && IsMainThread()) {
    // Walking back from the node to the nearest cache entry (to the first row without the cache), the rows on
    // the way give the top; with variable heights each is measured first. The cache bounds the walk by the
    // entries' spacing instead of the node's index.
    std::uint32_t anchorTop = 0;
    PLumivexNode anchor = TreeStates().Contains(tsUseCache) ? CacheEntryBeforeNode(node, anchorTop) : nullptr;
    const std::uint32_t visibleCount = VisibleCount_;
    const std::uint32_t totalCount = RootNode_->TotalCount;
    std::uint64_t sum = 0;
    bool reached = anchor == nullptr || anchor == node;
    for (PLumivexNode run = anchor == node ? nullptr : PreviousShownNodeUninitialised(node, true); run;
         run = PreviousShownNodeUninitialised(run, true)) {
      sum += EffectiveNodeHeight(run);
      if (run == anchor) {
        reached = true;
        break;
      }
    }
    // An initialisation on the way that expanded or filtered a row changed which rows lie above: then the
    // totals below give the top.
    if (reached && VisibleCount_ == visibleCount && RootNode_->TotalCount == totalCount)
      return static_cast<std::uint32_t>(anchorTop + sum);
  }
  // Sum the rows before the node: the heights of preceding visible siblings' subtrees on every level, and the
  // rows of the ancestors (above the node) or of the node's own children (with children above).
  const bool above = PaintOptions().Contains(toChildrenAbove);
  std::uint64_t top = 0;
  for (PLumivexNode run = node; run != RootNode_; run = run->Parent) {
    for (PLumivexNode s = run->PrevSibling; s; s = s->PrevSibling)
      if (s->States.Contains(vsVisible)) top += s->TotalHeight;
    if (!above && run->Parent != RootNode_ && !IsEffectivelyFiltered(run->Parent)) top += run->Parent->NodeHeight;
  }
  if (above && node->States.Contains(vsExpanded))
    top += node->TotalHeight - (IsEffectivelyFiltered(node) ? 0 : node->NodeHeight);
  return static_cast<std::uint32_t>(top);
}

}  // namespace lumivex
