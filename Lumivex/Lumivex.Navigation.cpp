// Node navigation: visibility predicates, walks in tree order (pre-order) and children-above order
// (post-order), with and without lazy initialisation, and the node enumerations.
#include "Lumivex/Lumivex.Core.h"

namespace lumivex {

namespace {
// Reads only the node's own vsVisible flag. Ancestors, expansion and filtering are not checked
// here; the predicates below add those.
inline bool HasVisible(PLumivexNode n) { return n->States.Contains(vsVisible); }
}  // namespace

// ---- predicates ------------------------------------------------------------------------------------------

bool TBaseLumivexTree::IsEffectivelyFiltered(PLumivexNode node) const {
  // A filtered node counts as hidden only while the paint options lack toShowFilteredNodes. When
  // that option is on, no node is effectively filtered. A null node gives false.
  return node && node->States.Contains(vsFiltered) && !PaintOptions().Contains(toShowFilteredNodes);
}

// Ignores whether the ancestors are expanded, so a node under a collapsed parent can still pass.
// The sibling and child tests below rely on this local view.
bool TBaseLumivexTree::IsEffectivelyVisible(PLumivexNode node) const {
  return node && HasVisible(node) && !IsEffectivelyFiltered(node);
}

// True only when the node is visible and every ancestor below the root is both expanded and
// visible. Filter state is not considered. For the root the loop body never runs, so only its own
// flag decides.
bool TBaseLumivexTree::FullyVisible(PLumivexNode node) const {
  if (!node) return false;
  if (!HasVisible(node)) return false;
  for (PLumivexNode run = node->Parent; run != RootNode_ && node != RootNode_; run = run->Parent)
    if (!run->States.Contains(vsExpanded) || !HasVisible(run)) return false;
  return true;
}

// Not const because a node that is not yet initialised is initialised before its flag is read.
// That initialisation can change the flag. A null node means the root.
bool TBaseLumivexTree::IsVisible(PLumivexNode node) {
  if (!node) node = RootNode_;
  if (!node->States.Contains(vsInitialized)) InitialiseNode(node);
  return HasVisible(node);
}

// Null and the root both map to RootNodeCount(), so callers can ask for the top-level count either
// way.
std::uint32_t TBaseLumivexTree::ChildCount(PLumivexNode node) const {
  if (!node || node == RootNode_) return RootNodeCount();
  return node->ChildCount;
}

// Top-level nodes report no parent (nullptr) rather than the root, so the root never escapes
// through this call.
PLumivexNode TBaseLumivexTree::NodeParent(PLumivexNode node) const {
  if (!node || node == RootNode_ || node->Parent == RootNode_) return nullptr;
  return node->Parent;
}

// Counts ancestors below the root. A top-level node is level 0 and its child is level 1.
std::uint32_t TBaseLumivexTree::NodeLevel(PLumivexNode node) const {
  if (!node || node == RootNode_) return 0;
  std::uint32_t level = 0;
  for (PLumivexNode run = node->Parent; run != RootNode_; run = run->Parent) ++level;
  return level;
}

// Returns the nearest ancestor that passes FullyVisible, which means its whole chain up to the
// root is expanded and visible. Filtered ancestors are skipped unless includeFiltered is set.
// Falls back to the root when none qualifies.
PLumivexNode TBaseLumivexTree::VisibleAncestor(PLumivexNode node, bool includeFiltered) const {
  if (!node || node == RootNode_) return RootNode_;
  for (PLumivexNode run = node->Parent; run != RootNode_; run = run->Parent)
    if (FullyVisible(run) && (includeFiltered || !IsEffectivelyFiltered(run))) return run;
  return RootNode_;
}

// Scans every later sibling until one is visible and not effectively filtered. Nothing is
// initialised, so siblings whose flags are not settled are judged as they stand.
bool TBaseLumivexTree::HasShownNextSibling(PLumivexNode node) const {
  for (PLumivexNode s = node ? node->NextSibling : nullptr; s; s = s->NextSibling)
    if (IsEffectivelyVisible(s)) return true;
  return false;
}

// Mirror of HasShownNextSibling, scanning toward the first sibling.
bool TBaseLumivexTree::HasShownPreviousSibling(PLumivexNode node) const {
  for (PLumivexNode s = node ? node->PrevSibling : nullptr; s; s = s->PrevSibling)
    if (IsEffectivelyVisible(s)) return true;
  return false;
}

// Stops at the first effectively visible child and answers whether that child is node. If no child
// qualifies, the answer is false even when node is a child of parent.
bool TBaseLumivexTree::IsFirstShownChild(PLumivexNode parent, PLumivexNode node) const {
  if (!parent) parent = RootNode_;
  for (PLumivexNode c = parent->FirstChild; c; c = c->NextSibling)
    if (IsEffectivelyVisible(c)) return c == node;
  return false;
}

// Same as IsFirstShownChild, scanning from the last child backward.
bool TBaseLumivexTree::IsLastShownChild(PLumivexNode parent, PLumivexNode node) const {
  if (!parent) parent = RootNode_;
  for (PLumivexNode c = parent->LastChild; c; c = c->PrevSibling)
    if (IsEffectivelyVisible(c)) return c == node;
  return false;
}

// Looks up the node at position -VertOffset_. top is a scratch variable whose value is discarded.
PLumivexNode TBaseLumivexTree::TopNode() {
  std::uint32_t top = 0;
  return NodeAtOffset(static_cast<std::uint32_t>(-VertOffset_), top);
}

// The last pixel row of the client area, computed in 64 bits and clamped at 0. For example,
// VertOffset_ -100 with ClientHeight 300 gives y = 399. Offset 0 with height 0 gives -1, which
// clamps to 0 instead of wrapping around as unsigned.
PLumivexNode TBaseLumivexTree::BottomNode() {
  std::uint32_t top = 0;
  std::int64_t y = static_cast<std::int64_t>(-VertOffset_) + ClientHeight() - 1;
  return NodeAtOffset(static_cast<std::uint32_t>(std::max<std::int64_t>(y, 0)), top);
}

// Only the sign is meant to be used. Normally an ancestor sorts before its descendants. With
// toChildrenAbove considered, a descendant sorts first.
std::int32_t TBaseLumivexTree::CompareNodePositions(PLumivexNode node1, PLumivexNode node2, bool consider) const {
  if (node1 == node2) return 0;
  bool above = consider && PaintOptions().Contains(toChildrenAbove);
  // HasAncestor(a, b) holds when b is above a, so node1 inside node2's subtree returns 1 in normal
  // order.
  if (HasAncestor(node1, node2)) return above ? -1 : 1;
  if (HasAncestor(node2, node1)) return above ? 1 : -1;
  // Bring both nodes to the same depth, then climb in step until they share a parent. Their
  // indices among those siblings then decide the order. For example, levels 3 and 1 cost node1 two
  // climbs first.
  std::uint32_t l1 = NodeLevel(node1), l2 = NodeLevel(node2);
  while (l1 > l2) { node1 = node1->Parent; --l1; }
  while (l2 > l1) { node2 = node2->Parent; --l2; }
  while (node1->Parent != node2->Parent) {
    node1 = node1->Parent;
    node2 = node2->Parent;
  }
  // Subtracted in 64 bits so large indices cannot overflow before the narrowing. Indices 2 and 5
  // give -3.
  return static_cast<std::int32_t>(static_cast<std::int64_t>(node1->Index) - static_cast<std::int64_t>(node2->Index));
}

// ---- plain walks ----------------------------------------------------------------------------------------

PLumivexNode TBaseLumivexTree::FirstNodeUninitialised(bool consider) const {
  // With children above, the first row is the deepest chain of first children under the first
  // top-level node. No children are created, so lazily filled subtrees are not entered.
  PLumivexNode result = RootNode_->FirstChild;
  if (result && consider && PaintOptions().Contains(toChildrenAbove))
    while (result->FirstChild) result = result->FirstChild;
  return result;
}

// Initialises each node it reaches. Children are created for nodes flagged vsHasChildren that have
// none yet, so the descent sees lazily built subtrees.
PLumivexNode TBaseLumivexTree::FirstNode(bool consider) {
  PLumivexNode result = RootNode_->FirstChild;
  if (!result) return nullptr;
  if (!result->States.Contains(vsInitialized)) InitialiseNode(result);
  if (consider && PaintOptions().Contains(toChildrenAbove)) {
    for (;;) {
      if (result->States.Contains(vsHasChildren) && !result->FirstChild) InitialiseChildren(result);
      if (!result->FirstChild) break;
      result = result->FirstChild;
      if (!result->States.Contains(vsInitialized)) InitialiseNode(result);
    }
  }
  return result;
}

// Children-above order: after node comes the deepest first descendant of its next sibling, or else
// its parent. Top-level parents end the walk. Tree order: the first child comes next, else the
// next sibling of node or of its nearest ancestor that has one.
PLumivexNode TBaseLumivexTree::NextNodeUninitialised(PLumivexNode node, bool consider) const {
  if (!node || node == RootNode_) return nullptr;
  if (consider && PaintOptions().Contains(toChildrenAbove)) {
    if (node->NextSibling) {
      PLumivexNode r = node->NextSibling;
      while (r->FirstChild) r = r->FirstChild;
      return r;
    }
    return node->Parent == RootNode_ ? nullptr : node->Parent;
  }
  if (node->FirstChild) return node->FirstChild;
  for (PLumivexNode run = node; run != RootNode_; run = run->Parent)
    if (run->NextSibling) return run->NextSibling;
  return nullptr;
}

// Same order as NextNodeUninitialised, but subtrees are created on demand along the way.
PLumivexNode TBaseLumivexTree::NextNodeInOrder(PLumivexNode node, bool consider) {
  if (!node || node == RootNode_) return nullptr;
  PLumivexNode result = nullptr;
  if (consider && PaintOptions().Contains(toChildrenAbove)) {
    if (node->NextSibling) {
      result = node->NextSibling;
      for (;;) {
        // InitialiseNode runs before the vsHasChildren test, so the test reads an initialised
        // state.
        if (!result->States.Contains(vsInitialized)) InitialiseNode(result);
        if (result->States.Contains(vsHasChildren) && !result->FirstChild) InitialiseChildren(result);
        if (!result->FirstChild) break;
        result = result->FirstChild;
      }
    } else if (node->Parent != RootNode_) {
      result = node->Parent;
    }
  } else {
    // Only node's children are created here. Node itself is not initialised by this call.
    if (node->States.Contains(vsHasChildren) && !node->FirstChild) InitialiseChildren(node);
    if (node->FirstChild) {
      result = node->FirstChild;
    } else {
      for (PLumivexNode run = node; run != RootNode_; run = run->Parent)
        if (run->NextSibling) {
          result = run->NextSibling;
          break;
        }
    }
  }
  // Whatever branch produced the result, it is handed out initialised.
  if (result && !result->States.Contains(vsInitialized)) InitialiseNode(result);
  return result;
}

// Reverse of NextNodeUninitialised. In children-above order a parent's predecessor is its last
// child. Otherwise it is the previous sibling of node or of its nearest ancestor. In tree order it
// is the previous sibling's deepest last descendant, or else the parent.
PLumivexNode TBaseLumivexTree::PreviousNodeUninitialised(PLumivexNode node, bool consider) const {
  if (!node || node == RootNode_) return nullptr;
  if (consider && PaintOptions().Contains(toChildrenAbove)) {
    if (node->LastChild) return node->LastChild;
    for (PLumivexNode run = node; run != RootNode_; run = run->Parent)
      if (run->PrevSibling) return run->PrevSibling;
    return nullptr;
  }
  if (node->PrevSibling) {
    PLumivexNode r = node->PrevSibling;
    while (r->LastChild) r = r->LastChild;
    return r;
  }
  return node->Parent == RootNode_ ? nullptr : node->Parent;
}

// In children-above mode, node's own children are created first. The non-initialising walk is then
// enough, because the step only reads node's last child or existing siblings.
PLumivexNode TBaseLumivexTree::PreviousNode(PLumivexNode node, bool consider) {
  if (!node || node == RootNode_) return nullptr;
  PLumivexNode result = nullptr;
  if (consider && PaintOptions().Contains(toChildrenAbove)) {
    if (node->States.Contains(vsHasChildren) && !node->FirstChild) InitialiseChildren(node);
    result = PreviousNodeUninitialised(node, consider);
  } else if (node->PrevSibling) {
    result = node->PrevSibling;
    for (;;) {
      if (!result->States.Contains(vsInitialized)) InitialiseNode(result);
      if (result->States.Contains(vsHasChildren) && !result->FirstChild) InitialiseChildren(result);
      if (!result->LastChild) break;
      result = result->LastChild;
    }
  } else if (node->Parent != RootNode_) {
    result = node->Parent;
  }
  // Only the returned node is initialised. Nodes passed over are not.
  if (result && !result->States.Contains(vsInitialized)) InitialiseNode(result);
  return result;
}

// Null means the root. In children-above order the last row of a subtree is its last child,
// because a parent follows its children. Otherwise it is the deepest chain of last children.
// Returns nullptr when node has no children.
PLumivexNode TBaseLumivexTree::LastNodeUninitialised(PLumivexNode node, bool consider) const {
  if (!node) node = RootNode_;
  if (consider && PaintOptions().Contains(toChildrenAbove)) return node->LastChild;
  PLumivexNode r = node->LastChild;
  while (r && r->LastChild) r = r->LastChild;
  return r;
}

PLumivexNode TBaseLumivexTree::LastNodeInOrder(PLumivexNode node, bool consider) {
  if (!node) node = RootNode_;
  // Children of the root are never created here; only real nodes with pending children are filled.
  if (node->States.Contains(vsHasChildren) && !node->FirstChild && node != RootNode_) InitialiseChildren(node);
  PLumivexNode r = node->LastChild;
  if (!(consider && PaintOptions().Contains(toChildrenAbove))) {
    while (r) {
      if (!r->States.Contains(vsInitialized)) InitialiseNode(r);
      if (r->States.Contains(vsHasChildren) && !r->FirstChild) InitialiseChildren(r);
      if (!r->LastChild) break;
      r = r->LastChild;
    }
  }
  if (r && !r->States.Contains(vsInitialized)) InitialiseNode(r);
  return r;
}

// Creates a pending child list for any node except the root, then initialises the first child
// before returning it.
PLumivexNode TBaseLumivexTree::FirstChildNode(PLumivexNode node) {
  if (!node) node = RootNode_;
  if (node != RootNode_ && node->States.Contains(vsHasChildren) && !node->FirstChild) InitialiseChildren(node);
  PLumivexNode r = node->FirstChild;
  if (r && !r->States.Contains(vsInitialized)) InitialiseNode(r);
  return r;
}

PLumivexNode TBaseLumivexTree::LastChildNode(PLumivexNode node) {
  if (!node) node = RootNode_;
  if (node != RootNode_ && node->States.Contains(vsHasChildren) && !node->FirstChild) InitialiseChildren(node);
  PLumivexNode r = node->LastChild;
  if (r && !r->States.Contains(vsInitialized)) InitialiseNode(r);
  return r;
}

// A null node returns the root's last child without checking vsHasChildren. Any other node needs
// that flag to return its last child.
PLumivexNode TBaseLumivexTree::LastChildUninitialised(PLumivexNode node) const {
  if (!node) return RootNode_->LastChild;
  return node->States.Contains(vsHasChildren) ? node->LastChild : nullptr;
}

PLumivexNode TBaseLumivexTree::NextSiblingNode(PLumivexNode node) {
  // The root has no siblings, so it yields nullptr just like a null node.
  PLumivexNode r = node && node != RootNode_ ? node->NextSibling : nullptr;
  if (r && !r->States.Contains(vsInitialized)) InitialiseNode(r);
  return r;
}

PLumivexNode TBaseLumivexTree::PreviousSiblingNode(PLumivexNode node) {
  PLumivexNode r = node && node != RootNode_ ? node->PrevSibling : nullptr;
  if (r && !r->States.Contains(vsInitialized)) InitialiseNode(r);
  return r;
}

// ---- shown walks ------------------------------------------------------------------------------------------
// The initialising and the non-initialising variants share one implementation; Init decides.

namespace {

struct WalkCtx {
  TBaseLumivexTree* tree;
  bool init;
};

}  // namespace

// Expects init and self in scope. It initialises n only in the initialising walks. A null n is
// accepted.
#define LV_INIT(n)                                                                     \
  do {                                                                                 \
    if (init && (n) && !(n)->States.Contains(vsInitialized)) self->InitialiseNode(n);  \
  } while (0)
// Also expects root in scope. The root's children are never created, and a node is only filled
// when it is flagged vsHasChildren and has no children yet.
#define LV_CREATE(n)                                                                                         \
  do {                                                                                                       \
    if (init && (n) != root && (n)->States.Contains(vsHasChildren) && !(n)->FirstChild) self->InitialiseChildren(n); \
  } while (0)

// Returns the next row after node among visible rows. When the step lands on an effectively
// filtered node, the loop starts again from that node, so the node is skipped while its children
// can still be reached.
static PLumivexNode NextShownImpl(TBaseLumivexTree* self, PLumivexNode root, PLumivexNode node, bool above, bool init) {
  for (;;) {
    if (!node) return nullptr;
    // A node off the visible path resumes from its nearest fully visible ancestor (filtered or
    // not). The walk then continues after that ancestor's row. Without a fully visible ancestor,
    // this falls back to the root.
    if (node != root && !self->FullyVisible(node)) node = self->VisibleAncestor(node, true);
    // The common step of a long list: a node without laid-out children followed by a shown sibling.
    if (!above && node != root && node->NextSibling &&
        (!node->States.Contains(vsExpanded) || (!node->FirstChild && !(init && node->States.Contains(vsHasChildren))))) {
      PLumivexNode s = node->NextSibling;
      // In initialising walks the sibling must already be initialised, because its flags may not
      // be settled before InitialiseNode. Otherwise the general path below handles it with
      // LV_INIT.
      if ((!init || s->States.Contains(vsInitialized)) && HasVisible(s) && !self->IsEffectivelyFiltered(s)) return s;
    }
    PLumivexNode candidate = nullptr;
    if (above) {
      // The next visible sibling (the first visible top-level node after the root); hidden siblings are passed
      // over here with their subtrees. Making one of them the current node would send the walk back to its
      // visible ancestor above and start the rows after that ancestor again.
      PLumivexNode s = node == root ? root->FirstChild : node->NextSibling;
      LV_INIT(s);
      while (s && !HasVisible(s)) { s = s->NextSibling; LV_INIT(s); }
      // Descend through expanded nodes to their first visible child; the post-order starts there.
      // For example, an expanded sibling S whose first visible child C is collapsed gives
      // candidate C.
      if (s) {
        for (;;) {
          if (!s->States.Contains(vsExpanded)) break;
          LV_CREATE(s);
          PLumivexNode c = s->FirstChild;
          LV_INIT(c);
          while (c && !HasVisible(c)) { c = c->NextSibling; LV_INIT(c); }
          if (!c) break;
          s = c;
        }
        candidate = s;
      } else {
        // No later visible sibling: the parent comes after its children. A top-level node has no
        // parent row, so the walk ends.
        if (node == root || node->Parent == root) return nullptr;
        candidate = node->Parent;
      }
    } else {
      // Tree order: the root or an expanded node leads to its first visible child.
      if (node == root || node->States.Contains(vsExpanded)) {
        LV_CREATE(node);
        PLumivexNode c = node->FirstChild;
        LV_INIT(c);
        while (c && !HasVisible(c)) { c = c->NextSibling; LV_INIT(c); }
        candidate = c;
      }
      // Otherwise take the next visible sibling of node or of its nearest ancestor, stopping below
      // the root.
      for (PLumivexNode run = node; !candidate && run != root; run = run->Parent) {
        PLumivexNode s = run->NextSibling;
        LV_INIT(s);
        while (s && !HasVisible(s)) { s = s->NextSibling; LV_INIT(s); }
        candidate = s;
      }
      if (!candidate) return nullptr;
    }
    // A filtered candidate becomes the new start rather than the result. In tree order this lets
    // the walk enter its expanded subtree.
    if (!self->IsEffectivelyFiltered(candidate)) return candidate;
    node = candidate;
  }
}

// The last laid-out node of node's subtree (node itself when nothing below it is laid out).
static PLumivexNode LastLaidOutImpl(TBaseLumivexTree* self, PLumivexNode root, PLumivexNode node, bool init) {
  for (;;) {
    // Collapsed nodes end the descent. The root is treated as always expanded.
    if (node != root && !node->States.Contains(vsExpanded)) return node;
    LV_CREATE(node);
    PLumivexNode c = node->LastChild;
    LV_INIT(c);
    // Skip hidden children from the end. When every child is hidden, node itself is the last
    // laid-out row.
    while (c && !HasVisible(c)) { c = c->PrevSibling; LV_INIT(c); }
    if (!c) return node;
    node = c;
  }
}

// Returns the row before node among visible rows. Null and the root have no predecessor, and
// filtered candidates are skipped by repeating from them.
static PLumivexNode PreviousShownImpl(TBaseLumivexTree* self, PLumivexNode root, PLumivexNode node, bool above, bool init) {
  for (;;) {
    if (!node || node == root) return nullptr;
    PLumivexNode candidate = nullptr;
    // A node off the visible path takes the last laid-out row of its nearest fully visible
    // ancestor's subtree. If that ancestor is the root with nothing laid out, there is no
    // predecessor.
    if (!self->FullyVisible(node)) {
      PLumivexNode anc = self->VisibleAncestor(node, true);
      candidate = LastLaidOutImpl(self, root, anc, init);
      if (candidate == root) return nullptr;
    } else if (above) {
      // Reverse post-order: the last laid-out child, else the previous visible sibling (of the nearest
      // ancestor that has one).
      if (node->States.Contains(vsExpanded)) {
        LV_CREATE(node);
        PLumivexNode c = node->LastChild;
        LV_INIT(c);
        while (c && !HasVisible(c)) { c = c->PrevSibling; LV_INIT(c); }
        candidate = c;
      }
      for (PLumivexNode run = node; !candidate && run != root; run = run->Parent) {
        PLumivexNode s = run->PrevSibling;
        LV_INIT(s);
        while (s && !HasVisible(s)) { s = s->PrevSibling; LV_INIT(s); }
        candidate = s;
      }
      if (!candidate) return nullptr;
    } else {
      PLumivexNode s = node->PrevSibling;
      LV_INIT(s);
      while (s && !HasVisible(s)) { s = s->PrevSibling; LV_INIT(s); }
      // Tree order: the predecessor is the last laid-out row inside the previous visible sibling's
      // subtree. Without such a sibling it is the parent. A top-level node with no earlier visible
      // sibling has no predecessor.
      if (s) candidate = LastLaidOutImpl(self, root, s, init);
      else if (node->Parent == root) return nullptr;
      else candidate = node->Parent;
    }
    if (!self->IsEffectivelyFiltered(candidate)) return candidate;
    node = candidate;
  }
}

PLumivexNode TBaseLumivexTree::NextShownNode(PLumivexNode node, bool consider) {
  // consider only matters while toChildrenAbove is painted. Init is true, so nodes and children
  // are created as the walk passes.
  return NextShownImpl(this, RootNode_, node, consider && PaintOptions().Contains(toChildrenAbove), true);
}

PLumivexNode TBaseLumivexTree::NextShownNodeUninitialised(PLumivexNode node, bool consider) const {
  // With init false the macros never call InitialiseNode or InitialiseChildren. The pointer
  // obtained through const_cast then reaches only const queries such as FullyVisible and
  // VisibleAncestor.
  return NextShownImpl(const_cast<TBaseLumivexTree*>(this), RootNode_, node,
                       consider && PaintOptions().Contains(toChildrenAbove), false);
}

PLumivexNode TBaseLumivexTree::PreviousShownNode(PLumivexNode node, bool consider) {
  return PreviousShownImpl(this, RootNode_, node, consider && PaintOptions().Contains(toChildrenAbove), true);
}

PLumivexNode TBaseLumivexTree::PreviousShownNodeUninitialised(PLumivexNode node, bool consider) const {
  return PreviousShownImpl(const_cast<TBaseLumivexTree*>(this), RootNode_, node,
                           consider && PaintOptions().Contains(toChildrenAbove), false);
}

// A null node means the root.
static PLumivexNode FirstShownImpl(TBaseLumivexTree* self, PLumivexNode root, PLumivexNode node, bool above, bool init,
                                   bool includeFiltered) {
  if (!node) node = root;
  PLumivexNode result = nullptr;
  if (above) {
    // The first node of the post-order below node: descend through the first laid-out children.
    PLumivexNode r = node;
    for (;;) {
      if (r != root && !r->States.Contains(vsExpanded)) break;
      LV_CREATE(r);
      PLumivexNode c = r->FirstChild;
      LV_INIT(c);
      while (c && !HasVisible(c)) { c = c->NextSibling; LV_INIT(c); }
      if (!c) break;
      r = c;
    }
    // The start node is never its own first shown descendant. When nothing below it is laid out,
    // the result is nullptr.
    result = r == node ? nullptr : r;
  } else {
    // Tree order takes the first visible child.
    LV_CREATE(node);
    PLumivexNode c = node->FirstChild;
    LV_INIT(c);
    while (c && !HasVisible(c)) { c = c->NextSibling; LV_INIT(c); }
    result = c;
  }
  // A filtered first row is passed to NextShownImpl. That walk can leave the subtree, so its
  // result is checked below.
  if (result && !includeFiltered && self->IsEffectivelyFiltered(result)) {
    result = NextShownImpl(self, root, result, above, init);
    // Stay inside the start node's subtree.
    if (result && node != root && !TBaseLumivexTree::HasAncestor(result, node)) result = nullptr;
  }
  return result;
}

PLumivexNode TBaseLumivexTree::FirstShownNode(PLumivexNode node, bool consider, bool includeFiltered) {
  return FirstShownImpl(this, RootNode_, node, consider && PaintOptions().Contains(toChildrenAbove), true, includeFiltered);
}

PLumivexNode TBaseLumivexTree::FirstShownNodeUninitialised(PLumivexNode node, bool consider, bool includeFiltered) const {
  return FirstShownImpl(const_cast<TBaseLumivexTree*>(this), RootNode_, node,
                        consider && PaintOptions().Contains(toChildrenAbove), false, includeFiltered);
}

static PLumivexNode LastShownImpl(TBaseLumivexTree* self, PLumivexNode root, PLumivexNode node, bool above, bool init,
                                  bool includeFiltered) {
  if (!node) node = root;
  PLumivexNode result;
  if (above) {
    // In children-above order the last row of an expanded subtree is its last visible child. A
    // collapsed start node shows nothing below it.
    if (node != root && !node->States.Contains(vsExpanded)) return nullptr;
    LV_CREATE(node);
    PLumivexNode c = node->LastChild;
    LV_INIT(c);
    while (c && !HasVisible(c)) { c = c->PrevSibling; LV_INIT(c); }
    result = c;
  } else {
    result = LastLaidOutImpl(self, root, node, init);
    // The start node itself is not a descendant, so finding only itself means no result.
    if (result == node) result = nullptr;
  }
  // A node off the visible path (the start node itself hidden) has no shown descendants.
  if (result && !self->FullyVisible(result)) return nullptr;
  // Step backward past filtered rows. Reaching the start node or leaving its subtree means no
  // unfiltered descendant is shown.
  while (result && !includeFiltered && self->IsEffectivelyFiltered(result)) {
    result = PreviousShownImpl(self, root, result, above, init);
    if (result == node || (result && node != root && !TBaseLumivexTree::HasAncestor(result, node))) return nullptr;
  }
  return result;
}

PLumivexNode TBaseLumivexTree::LastShownNode(PLumivexNode node, bool consider, bool includeFiltered) {
  return LastShownImpl(this, RootNode_, node, consider && PaintOptions().Contains(toChildrenAbove), true, includeFiltered);
}

PLumivexNode TBaseLumivexTree::LastShownNodeUninitialised(PLumivexNode node, bool consider, bool includeFiltered) const {
  return LastShownImpl(const_cast<TBaseLumivexTree*>(this), RootNode_, node,
                       consider && PaintOptions().Contains(toChildrenAbove), false, includeFiltered);
}

static PLumivexNode ShownSiblingImpl(TBaseLumivexTree* self, PLumivexNode root, PLumivexNode s, bool forward, bool init,
                                     bool includeFiltered) {
  // Starts with s itself, moving one sibling at a time in the given direction. It returns the
  // first one that is visible and, unless includeFiltered is set, not effectively filtered.
  for (; s; s = forward ? s->NextSibling : s->PrevSibling) {
    LV_INIT(s);
    if (HasVisible(s) && (includeFiltered || !self->IsEffectivelyFiltered(s))) return s;
  }
  return nullptr;
}

PLumivexNode TBaseLumivexTree::FirstShownChild(PLumivexNode node, bool includeFiltered) {
  if (!node) node = RootNode_;
  // These locals exist only so LV_CREATE can expand here. The start node's pending children are
  // created, except for the root's.
  PLumivexNode root = RootNode_;
  bool init = true;
  TBaseLumivexTree* self = this;
  LV_CREATE(node);
  return ShownSiblingImpl(this, RootNode_, node->FirstChild, true, true, includeFiltered);
}

PLumivexNode TBaseLumivexTree::FirstShownChildUninitialised(PLumivexNode node, bool includeFiltered) const {
  if (!node) node = RootNode_;
  // No children are created, so a node whose children are still pending yields nullptr.
  return ShownSiblingImpl(const_cast<TBaseLumivexTree*>(this), RootNode_, node->FirstChild, true, false, includeFiltered);
}

PLumivexNode TBaseLumivexTree::NextShownSibling(PLumivexNode node, bool includeFiltered) {
  return node ? ShownSiblingImpl(this, RootNode_, node->NextSibling, true, true, includeFiltered) : nullptr;
}

PLumivexNode TBaseLumivexTree::NextShownSiblingUninitialised(PLumivexNode node, bool includeFiltered) const {
  return node ? ShownSiblingImpl(const_cast<TBaseLumivexTree*>(this), RootNode_, node->NextSibling, true, false,
                                 includeFiltered)
              : nullptr;
}

PLumivexNode TBaseLumivexTree::PreviousShownSibling(PLumivexNode node, bool includeFiltered) {
  return node ? ShownSiblingImpl(this, RootNode_, node->PrevSibling, false, true, includeFiltered) : nullptr;
}

PLumivexNode TBaseLumivexTree::PreviousShownSiblingUninitialised(PLumivexNode node, bool includeFiltered) const {
  return node ? ShownSiblingImpl(const_cast<TBaseLumivexTree*>(this), RootNode_, node->PrevSibling, false, false,
                                 includeFiltered)
              : nullptr;
}

#undef LV_INIT
#undef LV_CREATE

// ---- searching walks ----------------------------------------------------------------------------------------

PLumivexNode TBaseLumivexTree::FirstSelectedNode(bool consider) {
  // A zero selection count skips the full walk. The non-initialising walk visits only nodes
  // already created and initialises just the one it returns.
  if (SelectionCount_ == 0) return nullptr;
  PLumivexNode n = FirstNodeUninitialised(consider);
  while (n && !n->States.Contains(vsSelected)) n = NextNodeUninitialised(n, consider);
  if (n && !n->States.Contains(vsInitialized)) InitialiseNode(n);
  return n;
}

PLumivexNode TBaseLumivexTree::NextSelectedNode(PLumivexNode node, bool consider) {
  PLumivexNode n = NextNodeUninitialised(node, consider);
  while (n && !n->States.Contains(vsSelected)) n = NextNodeUninitialised(n, consider);
  if (n && !n->States.Contains(vsInitialized)) InitialiseNode(n);
  return n;
}

PLumivexNode TBaseLumivexTree::FirstNodeWithCheckState(lumivex::TCheckState state) {
  // Always walks in tree order, whatever the later NextNodeWithCheckState calls use.
  PLumivexNode n = FirstNodeUninitialised(false);
  while (n && n->CheckState != state) n = NextNodeUninitialised(n, false);
  if (n && !n->States.Contains(vsInitialized)) InitialiseNode(n);
  return n;
}

PLumivexNode TBaseLumivexTree::NextNodeWithCheckState(PLumivexNode node, lumivex::TCheckState state, bool consider) {
  // Starts after node and returns the first later node with the requested check state. Only that
  // node is initialised.
  PLumivexNode n = NextNodeUninitialised(node, consider);
  while (n && n->CheckState != state) n = NextNodeUninitialised(n, consider);
  if (n && !n->States.Contains(vsInitialized)) InitialiseNode(n);
  return n;
}

// Neither this nor NextInitialisedNode initialises anything; they only report nodes already
// initialised.
PLumivexNode TBaseLumivexTree::FirstInitialisedNode(bool consider) const {
  PLumivexNode n = FirstNodeUninitialised(consider);
  while (n && !n->States.Contains(vsInitialized)) n = NextNodeUninitialised(n, consider);
  return n;
}

PLumivexNode TBaseLumivexTree::NextInitialisedNode(PLumivexNode node, bool consider) const {
  PLumivexNode n = NextNodeUninitialised(node, consider);
  while (n && !n->States.Contains(vsInitialized)) n = NextNodeUninitialised(n, consider);
  return n;
}

PLumivexNode TBaseLumivexTree::FirstLeafNode() {
  // A leaf is a node without vsHasChildren. The initialising walk settles each node's flags before
  // this test reads them.
  PLumivexNode n = FirstNode(false);
  while (n && n->States.Contains(vsHasChildren)) n = NextNodeInOrder(n, false);
  return n;
}

PLumivexNode TBaseLumivexTree::NextLeafNode(PLumivexNode node) {
  // Continues the leaf scan after node with the same initialising tree-order walk.
  PLumivexNode n = NextNodeInOrder(node, false);
  while (n && n->States.Contains(vsHasChildren)) n = NextNodeInOrder(n, false);
  return n;
}

PLumivexNode TBaseLumivexTree::FirstNodeOfLevel(std::uint32_t level) {
  // Uses the non-initialising walk with consider true. It computes NodeLevel for each node it
  // passes, which climbs to the root every time.
  PLumivexNode n = FirstNodeUninitialised(true);
  while (n && NodeLevel(n) != level) n = NextNodeUninitialised(n, true);
  if (n && !n->States.Contains(vsInitialized)) InitialiseNode(n);
  return n;
}

PLumivexNode TBaseLumivexTree::NextNodeOfLevel(PLumivexNode node, std::uint32_t level) {
  // Null and the root yield nullptr.
  if (!node || node == RootNode_) return nullptr;
  // Climb to the level, then walk on sibling by sibling, descending again through first children.
  std::uint32_t l = NodeLevel(node);
  PLumivexNode run = node;
  // For a node deeper than level, climb to its ancestor at level. That ancestor precedes node and
  // is not returned.
  while (l > level) {
    run = run->Parent;
    --l;
  }
  for (;;) {
    // Next sibling of run or of its nearest ancestor that has one.
    while (run != RootNode_ && !run->NextSibling) {
      run = run->Parent;
      // Keeps l equal to run's depth as the climb goes up. The guard keeps it from wrapping below
      // zero.
      if (l > 0) --l;
    }
    if (run == RootNode_) return nullptr;
    run = run->NextSibling;
    // Descend to the wanted level through first children.
    while (l < level && run->FirstChild) {
      run = run->FirstChild;
      ++l;
    }
    if (l == level) break;
  }
  if (!run->States.Contains(vsInitialized)) InitialiseNode(run);
  return run;
}

// ---- enumerations -------------------------------------------------------------------------------------------

PLumivexNode TVTNodeEnumeration::Step(PLumivexNode current) const {
  // A null current means the first step. Each mode pairs a First… call with the matching Next…
  // call.
  TBaseLumivexTree* t = Tree;
  switch (EnumMode) {
    case All: return current ? t->NextNodeInOrder(current, ConsiderChildrenAbove) : t->FirstNode(ConsiderChildrenAbove);
    case CheckState:
      return current ? t->NextNodeWithCheckState(current, State, ConsiderChildrenAbove) : t->FirstNodeWithCheckState(State);
    case Children: return current ? t->NextSiblingNode(current) : t->FirstChildNode(StartNode);
    case Initialised:
      return current ? t->NextInitialisedNode(current, ConsiderChildrenAbove) : t->FirstInitialisedNode(ConsiderChildrenAbove);
    case Leaves: return current ? t->NextLeafNode(current) : t->FirstLeafNode();
    case Level: return current ? t->NextNodeOfLevel(current, NodeLevel) : t->FirstNodeOfLevel(NodeLevel);
    case Uninitialised:
      return current ? t->NextNodeUninitialised(current, ConsiderChildrenAbove)
                     : t->FirstNodeUninitialised(ConsiderChildrenAbove);
    case Selected:
    // Selected2 walks exactly like Selected.
    case Selected2:
      return current ? t->NextSelectedNode(current, ConsiderChildrenAbove) : t->FirstSelectedNode(ConsiderChildrenAbove);
    case Shown: {
      PLumivexNode r = current ? t->NextShownNode(current, true)
                               : t->FirstShownNode(StartNode, ConsiderChildrenAbove, IncludeFiltered);
      while (r && !IncludeFiltered && t->IsEffectivelyFiltered(r)) r = t->NextShownNode(r, true);
      return r;
    }
    case ShownChildren:
      return current ? t->NextShownSibling(current, IncludeFiltered) : t->FirstShownChild(StartNode, IncludeFiltered);
    case ShownChildrenNoInit:
      return current ? t->NextShownSiblingUninitialised(current, IncludeFiltered)
                     : t->FirstShownChildUninitialised(StartNode, IncludeFiltered);
    case ShownNoInit: {
      PLumivexNode r = current ? t->NextShownNodeUninitialised(current, true)
                               : t->FirstShownNodeUninitialised(StartNode, ConsiderChildrenAbove, IncludeFiltered);
      while (r && !IncludeFiltered && t->IsEffectivelyFiltered(r)) r = t->NextShownNodeUninitialised(r, true);
      return r;
    }
  }
  return nullptr;
}

// The returned enumerator has not been advanced, so MoveNext must run before Current is read.
// begin() does that step itself.
TVTNodeEnumerator TVTNodeEnumeration::GetEnumerator() const { return TVTNodeEnumerator(this); }

TVTNodeEnumerator TVTNodeEnumeration::begin() const {
  TVTNodeEnumerator e(this);
  e.MoveNext();
  return e;
}

// Once Step returns nullptr, CanMove_ stays false and Step is never called again. Without this,
// the next call would pass nullptr and restart from the first node.
bool TVTNodeEnumerator::MoveNext() {
  if (CanMove_) {
    Current_ = Enumeration_->Step(Current_);
    CanMove_ = Current_ != nullptr;
  }
  return CanMove_;
}

// Sets only the tree, mode and consider flag. Callers then fill StartNode, State, NodeLevel or
// IncludeFiltered as their mode needs.
static TVTNodeEnumeration MakeEnum(TBaseLumivexTree* t, TVTNodeEnumeration::Mode m, bool consider) {
  TVTNodeEnumeration e;
  e.Tree = t;
  e.EnumMode = m;
  e.ConsiderChildrenAbove = consider;
  return e;
}

TVTNodeEnumeration TBaseLumivexTree::EnumerateAll(bool consider) { return MakeEnum(this, TVTNodeEnumeration::All, consider); }
TVTNodeEnumeration TBaseLumivexTree::EnumerateSelected(bool consider) {
  return MakeEnum(this, TVTNodeEnumeration::Selected, consider);
}
TVTNodeEnumeration TBaseLumivexTree::EnumerateVisible(PLumivexNode start, bool consider, bool includeFiltered) {
  auto e = MakeEnum(this, TVTNodeEnumeration::Shown, consider);
  e.StartNode = start;
  e.IncludeFiltered = includeFiltered;
  return e;
}
TVTNodeEnumeration TBaseLumivexTree::EnumerateChildren(PLumivexNode node) {
  auto e = MakeEnum(this, TVTNodeEnumeration::Children, false);
  e.StartNode = node;
  return e;
}
TVTNodeEnumeration TBaseLumivexTree::EnumerateCheckState(lumivex::TCheckState state, bool consider) {
  auto e = MakeEnum(this, TVTNodeEnumeration::CheckState, consider);
  e.State = state;
  return e;
}
TVTNodeEnumeration TBaseLumivexTree::EnumerateInitialised(bool consider) {
  return MakeEnum(this, TVTNodeEnumeration::Initialised, consider);
}
TVTNodeEnumeration TBaseLumivexTree::EnumerateLeaves() { return MakeEnum(this, TVTNodeEnumeration::Leaves, false); }
TVTNodeEnumeration TBaseLumivexTree::EnumerateLevel(std::uint32_t level) {
  auto e = MakeEnum(this, TVTNodeEnumeration::Level, true);
  e.NodeLevel = level;
  return e;
}
TVTNodeEnumeration TBaseLumivexTree::EnumerateUninitialised(bool consider) {
  return MakeEnum(this, TVTNodeEnumeration::Uninitialised, consider);
}
TVTNodeEnumeration TBaseLumivexTree::EnumerateShownChildren(PLumivexNode node, bool initialise, bool includeFiltered) {
  // initialise chooses between the creating and the non-creating shown-children modes.
  auto e = MakeEnum(this, initialise ? TVTNodeEnumeration::ShownChildren : TVTNodeEnumeration::ShownChildrenNoInit, false);
  e.StartNode = node;
  e.IncludeFiltered = includeFiltered;
  return e;
}
TVTNodeEnumeration TBaseLumivexTree::EnumerateShownNoInit(PLumivexNode start, bool consider, bool includeFiltered) {
  auto e = MakeEnum(this, TVTNodeEnumeration::ShownNoInit, consider);
  e.StartNode = start;
  e.IncludeFiltered = includeFiltered;
  return e;
}

}  // namespace lumivex
