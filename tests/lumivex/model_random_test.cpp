// Randomised model test of the node store: 100,000 random operations (add, insert, move, delete, expand,
// collapse, filter, hide, sort, height changes, default height and density changes, brackets, clears) on a
// small tree, each mirrored on a plain model. After every operation the tree's links, counts, heights,
// visible count and range are recomputed from scratch and its structure and shown rows compared with the
// model. A second run selects, deselects and removes rows at random with selection handlers that remove rows
// (their own, their parent) or select them again.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "support/tree_fixture.h"

using namespace lumivex;
using namespace lumivex::test;

namespace {

// MNode is the model's copy of one tree node: the id of its parent, its child ids in sibling
// order, its three state flags and its height.
struct MNode {
  // The root's own parent field is also 0; IsAncestor stops when it reaches 0.
  std::int64_t parent = 0;
  std::vector<std::int64_t> children;
  bool expanded = false;
  bool filtered = false;
  bool visible = true;
  std::uint32_t height = 0;
};

// Model mirrors the tree as a map from id to node, with id 0 as the root; each random operation is
// applied to it as the tree should apply it, so Compare and ShownRows can check the tree against
// it.
class Model {
public:
  // The map is ordered by id, so the root comes first; Pick relies on this to exclude the root by
  // starting at index 1.
  std::map<std::int64_t, MNode> nodes;  // id 0 is the root
  // This flag mirrors the tree's toShowFilteredNodes paint option, which Shown consults.
  bool showFiltered = false;
  // This is the height Add gives new nodes; DefaultHeight and Density change it together with the
  // tree's own default.
  std::uint32_t defaultHeight = 0;

  // The root is expanded from the start and is never collapsed: Detach, ClearChildren and
  // ExpandOrCollapseAll all skip id 0.
  explicit Model(std::uint32_t h) : defaultHeight(h) { nodes[0].expanded = true; }

  // The count excludes the root, so an empty tree has Size 0.
  std::size_t Size() const { return nodes.size() - 1; }
  // The walk climbs from the node's parent toward the root; for a chain 5 → 3 → 0, IsAncestor(3,
  // 5) is true and IsAncestor(5, 3) is false.
  bool IsAncestor(std::int64_t ancestor, std::int64_t node) const {
    for (std::int64_t run = nodes.at(node).parent; run != 0; run = nodes.at(run).parent)
      if (run == ancestor) return true;
    // The loop stops at 0 without testing it, so the root is handled here: it is an ancestor of
    // every node but itself.
    return ancestor == 0 && node != 0;
  }
  // A non-root parent that loses its last child is collapsed, as in the tree; the node's own
  // parent field stays until Attach overwrites it.
  void Detach(std::int64_t id) {
    MNode& n = nodes[id];
    auto& siblings = nodes[n.parent].children;
    // The id must be among its parent's children; Detach is called only on attached nodes.
    siblings.erase(std::find(siblings.begin(), siblings.end(), id));
    if (siblings.empty() && n.parent != 0) nodes[n.parent].expanded = false;
  }
  void Attach(std::int64_t id, std::int64_t parent, std::size_t pos) {
    nodes[id].parent = parent;
    auto& c = nodes[parent].children;
    // The position may equal the child count, which appends.
    c.insert(c.begin() + static_cast<std::ptrdiff_t>(pos), id);
  }
  std::size_t PosOf(std::int64_t id) const {
    const auto& c = nodes.at(nodes.at(id).parent).children;
    return static_cast<std::size_t>(std::find(c.begin(), c.end(), id) - c.begin());
  }
  // A new node takes the current default height and is appended as the parent's last child, where
  // the tree adds it too.
  void Add(std::int64_t parent, std::int64_t id) {
    nodes[id].height = defaultHeight;
    Attach(id, parent, nodes[parent].children.size());
  }
  // The node is first taken from its parent's list, then it and all its descendants are erased
  // with an explicit stack.
  void Remove(std::int64_t id) {
    Detach(id);
    std::vector<std::int64_t> stack{id};
    while (!stack.empty()) {
      std::int64_t n = stack.back();
      stack.pop_back();
      for (auto c : nodes[n].children) stack.push_back(c);
      nodes.erase(n);
    }
  }
  // Moves one node relative to target like MoveSubtree.
  void Place(std::int64_t id, std::int64_t target, TVTNodeAttachMode mode) {
    // The node must already be detached, so PosOf(target) counts the sibling list without it;
    // "after" uses the next index.
    switch (mode) {
      case amInsertBefore: Attach(id, nodes[target].parent, PosOf(target)); break;
      case amInsertAfter: Attach(id, nodes[target].parent, PosOf(target) + 1); break;
      case amAddChildFirst: Attach(id, target, 0); break;
      case amAddChildLast: Attach(id, target, nodes[target].children.size()); break;
      default: break;
    }
  }
  // A row is shown when it is visible and is either not filtered or filtered rows are shown.
  bool Shown(std::int64_t id) const {
    const MNode& n = nodes.at(id);
    return n.visible && (showFiltered || !n.filtered);
  }
  // Shown rows in tree order with their heights.
  void ShownRows(std::int64_t id, std::vector<std::int64_t>& out) const {
    for (auto c : nodes.at(id).children) {
      const MNode& n = nodes.at(c);
      if (!n.visible) continue;
      if (Shown(c)) out.push_back(c);
      if (n.expanded) ShownRows(c, out);
    }
  }
};

// The tree's child list under parent is walked against the model's list under parentId, comparing
// ids in order, the three flags and the height, then recursing; the first mismatch is described
// and an empty string means they agree.
std::string Compare(TTestTree& tree, const Model& model, PLumivexNode parent, std::int64_t parentId) {
  const MNode& m = model.nodes.at(parentId);
  std::size_t i = 0;
  for (PLumivexNode n = parent->FirstChild; n; n = n->NextSibling, ++i) {
    std::int64_t id = tree.Id(n);
    // This catches an extra child in the tree as well as a child in the wrong place.
    if (i >= m.children.size() || m.children[i] != id) {
      std::ostringstream s;
      s << "child " << i << " of " << parentId << " is " << id;
      return s.str();
    }
    const MNode& c = model.nodes.at(id);
    if (n->States.Contains(vsExpanded) != c.expanded) return "expanded state of " + std::to_string(id);
    if (n->States.Contains(vsFiltered) != c.filtered) return "filter state of " + std::to_string(id);
    if (n->States.Contains(vsVisible) != c.visible) return "visibility of " + std::to_string(id);
    if (n->NodeHeight != c.height) return "height of " + std::to_string(id);
    std::string sub = Compare(tree, model, n, id);
    if (!sub.empty()) return sub;
  }
  // Here the model has children that the tree lacks.
  if (i != m.children.size()) return "child count of " + std::to_string(parentId);
  return {};
}

// RandomModel applies one random operation per step to both the tree and the model; the sequence
// is fixed by the seed given to the Mersenne Twister, and every step ends with Verify.
class RandomModel {
public:
  // Members initialise in declaration order, rng_, tree_ and then model_, so the tree exists when
  // its default node height is read for the model.
  explicit RandomModel(std::uint32_t seed) : rng_(seed), tree_(TTestTree::Make()), model_(tree_->DefaultNodeHeight()) {
    // Auto sort is off, so the child order changes only through the operations below, which the
    // model copies.
    tree_->TreeOptions()->SetAutoOptions(tree_->AutoOptions() - toAutoSort);
    tree_->OnCompareNodes = [this](TBaseLumivexTree*, PLumivexNode a, PLumivexNode b, TColumnIndex, std::int32_t& r) {
      // The keys are 0 to 6, so the difference lies in -6..6 and cannot overflow; many ids share a
      // key, and the model's stable sort keeps tied siblings in their order.
      r = static_cast<std::int32_t>(Key(tree_->Id(a)) - Key(tree_->Id(b)));
    };
  }

  static std::int64_t Key(std::int64_t id) { return id % 7; }

  std::string Step(int op) {
    LastOp.clear();
    int roll = Uniform(0, 99);
    // Above 45 nodes, every roll under 50 becomes 40, which falls in the Delete band of 38 to 47,
    // so about half of all steps delete; for example, roll 12 becomes 40.
    if (model_.Size() > 45) roll = roll < 50 ? 40 : roll;  // keep the tree small: prefer deletes
    // The bands give Add 18 of the 100 rolls, Insert 8, Move 12, Delete 10, Toggle 14, Filter 8,
    // Hide 4, Sort 5, Height 7, ChildCount 3, Bracket 3, ExpandOrCollapseAll 2, and one each to
    // the last five.
    if (roll < 18) Add();
    else if (roll < 26) Insert();
    else if (roll < 38) Move();
    else if (roll < 48) Delete();
    else if (roll < 62) Toggle();
    else if (roll < 70) Filter();
    else if (roll < 74) Hide();
    else if (roll < 79) Sort();
    else if (roll < 86) Height();
    else if (roll < 89) ChildCount();
    else if (roll < 92) Bracket(op);
    else if (roll < 94) ExpandOrCollapseAll();
    else if (roll < 95) ShowFiltered();
    else if (roll < 96) DefaultHeight();
    else if (roll < 97) Density();
    else if (roll < 98) ClearChildren();
    else Clear();
    return Verify();
  }

  // The checks run from inside out: CheckTree recomputes the tree's own counts and links, Compare
  // checks structure and states, and then the shown rows, the visible count and one offset lookup
  // are compared with the model.
  std::string Verify() {
    std::string e = CheckTree(*tree_);
    if (!e.empty()) return "check: " + e;
    e = Compare(*tree_, model_, tree_->RootNode(), 0);
    if (!e.empty()) return "model: " + e;
    std::vector<std::int64_t> rows;
    model_.ShownRows(0, rows);
    std::size_t i = 0;
    std::uint64_t top = 0;
    // Every shown node must match the model's shown row at the same index, in the same order.
    for (PLumivexNode n = tree_->FirstShownNodeUninitialised(nullptr, true, false); n;
         n = tree_->NextShownNodeUninitialised(n), ++i) {
      if (i >= rows.size() || rows[i] != tree_->Id(n)) return "shown row " + std::to_string(i);
      top += n->NodeHeight;
    }
    if (i != rows.size()) return "shown row count";
    // The tree's visible count must equal the number of rows the model shows.
    if (tree_->VisibleCount() != rows.size()) return "visible count against the model";
    if (!rows.empty()) {
      // The row at a random position is found by the height descent.
      std::size_t pick = static_cast<std::size_t>(Uniform(0, static_cast<int>(rows.size()) - 1));
      // y is the sum of the heights of the rows above the pick; with heights 18, 18 and 30 and
      // pick 2, y is 36.
      std::uint64_t y = 0;
      for (std::size_t r = 0; r < pick; ++r) y += model_.nodes.at(rows[r]).height;
      std::uint32_t nodeTop = 0;
      // A zero-height row covers no offset, so it cannot be found by a position and is skipped.
      if (model_.nodes.at(rows[pick]).height > 0) {
        // The lookup at y must return the picked row with its top at exactly y, and NodeTopOffset
        // must give y back.
        PLumivexNode at = tree_->NodeAtOffset(static_cast<std::uint32_t>(y), nodeTop);
        if (!at || tree_->Id(at) != rows[pick] || nodeTop != y) return "node at position " + std::to_string(y);
        if (tree_->NodeTopOffset(at) != y) return "top of node " + std::to_string(rows[pick]);
      }
    }
    return {};
  }

private:
  // Both bounds are inclusive.
  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // A random existing node id, 0 (the root) allowed when withRoot.
  std::int64_t Pick(bool withRoot) {
    std::size_t n = model_.nodes.size();
    if (n == 1) return 0;
    auto it = model_.nodes.begin();
    std::advance(it, Uniform(withRoot ? 0 : 1, static_cast<int>(n) - 1));
    return it->first;
  }
  // Id 0 becomes nullptr, which the tree calls below take as the root.
  PLumivexNode NodeOf(std::int64_t id) { return id == 0 ? nullptr : Lookup(id); }
  // A linear search over the tree's node walk; it returns nullptr when no node carries the id.
  PLumivexNode Lookup(std::int64_t id) {
    for (PLumivexNode n = tree_->FirstNodeUninitialised(false); n; n = tree_->NextNodeUninitialised(n, false))
      if (tree_->Id(n) == id) return n;
    return nullptr;
  }

  // Ids count up from 1 and are never reused, so an id names one node at most over the whole run.
  void Add() {
    LastOp += "Add ";
    std::int64_t parent = Pick(true);
    std::int64_t id = nextId_++;
    tree_->Add(NodeOf(parent), id);
    model_.Add(parent, id);
  }

  // The new node is first added as the root's last child, then moved before or after the target;
  // the model mirrors this by detaching it from the root and placing it.
  void Insert() {
    LastOp += "Insert ";
    if (model_.Size() == 0) return Add();
    std::int64_t target = Pick(false);
    std::int64_t id = nextId_++;
    PLumivexNode n = tree_->Add(nullptr, id);
    model_.Add(0, id);
    TVTNodeAttachMode mode = Uniform(0, 1) ? amInsertBefore : amInsertAfter;
    tree_->MoveSubtree(n, NodeOf(target), mode);
    model_.Detach(id);
    model_.Place(id, target, mode);
  }

  void Move() {
    LastOp += "Move ";
    if (model_.Size() == 0) return;
    std::int64_t source = Pick(false);
    std::int64_t target = Pick(true);
    // One move in five carries only the source's children and leaves the source itself in place.
    bool childrenOnly = Uniform(0, 4) == 0;
    auto mode = static_cast<TVTNodeAttachMode>(Uniform(1, 4));
    PLumivexNode s = NodeOf(source), t = NodeOf(target);
    // A nil target means the root's first child place, so the model uses amAddChildFirst under the
    // root to match.
    if (target == 0) mode = amAddChildFirst;  // a nil target means the root's first child place
    // Moving a node's children before or after that same node is a real move, so that case goes on
    // below.
    bool sameAllowed = childrenOnly && (mode == amInsertBefore || mode == amInsertAfter);
    if (source == target && !sameAllowed) {
      // Any other move of a node onto itself is passed to the tree and the model is left
      // unchanged, so Verify fails if the tree changed anything.
      tree_->MoveSubtree(s, t, mode, childrenOnly);
      return;
    }
    // A move into the source's own subtree must throw ELumivexTreeError; if it does not, the fault
    // is recorded and the model stays unchanged.
    if (target != 0 && source != target && model_.IsAncestor(source, target)) {
      bool thrown = false;
      try {
        tree_->MoveSubtree(s, t, mode, childrenOnly);
      } catch (const ELumivexTreeError&) {
        thrown = true;
      }
      if (!thrown) failures_ << "move into own subtree was not refused; ";
      return;
    }
    tree_->MoveSubtree(s, t, mode, childrenOnly);
    if (!childrenOnly) {
      model_.Detach(source);
      model_.Place(source, target, mode);
      return;
    }
    // The child list is copied because each Detach erases from the list being read.
    std::vector<std::int64_t> kids = model_.nodes[source].children;
    // Placing each child at the front from the last to the first keeps their order: children [4,
    // 9] are placed as 9 and then 4, giving [4, 9, ...].
    if (mode == amAddChildFirst) {
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        model_.Detach(*it);
        model_.Place(*it, target, mode);
      }
    } else if (mode == amInsertAfter) {
      // Each child goes after the one placed before it, giving target, 4, 9 for children [4, 9].
      std::int64_t after = target;
      for (auto k : kids) {
        model_.Detach(k);
        model_.Place(k, after, amInsertAfter);
        after = k;
      }
    } else {
      // Placing each child before the target, or appending each one, already keeps their order.
      for (auto k : kids) {
        model_.Detach(k);
        model_.Place(k, target, mode);
      }
    }
  }

  void Delete() {
    LastOp += "Delete ";
    if (model_.Size() == 0) return;
    std::int64_t id = Pick(false);
    // The node and its whole subtree go, in the tree and in the model.
    tree_->RemoveNode(NodeOf(id));
    model_.Remove(id);
  }

  void Toggle() {
    LastOp += "Toggle ";
    if (model_.Size() == 0) return;
    std::int64_t id = Pick(false);
    tree_->ToggleExpansion(NodeOf(id));
    MNode& m = model_.nodes[id];
    // The model flips only nodes with children; toggling a leaf must leave it collapsed in the
    // tree.
    if (!m.children.empty()) m.expanded = !m.expanded;
  }

  void Filter() {
    LastOp += "Filter ";
    if (model_.Size() == 0) return;
    std::int64_t id = Pick(false);
    // Two calls in three set the filter and one clears it.
    bool value = Uniform(0, 2) != 0;
    tree_->SetNodeFiltered(NodeOf(id), value);
    model_.nodes[id].filtered = value;
  }

  void Hide() {
    LastOp += "Hide ";
    if (model_.Size() == 0) return;
    std::int64_t id = Pick(false);
    // Three calls in four make the node visible and one hides it.
    bool value = Uniform(0, 3) != 0;
    tree_->SetNodeVisible(NodeOf(id), value);
    model_.nodes[id].visible = value;
  }

  void Sort() {
    LastOp += "Sort ";
    std::int64_t id = Pick(true);
    TSortDirection dir = Uniform(0, 1) ? sdAscending : sdDescending;
    // Column 0 is sorted through OnCompareNodes, which orders by Key; the model sorts the same
    // sibling list by Key in the same direction.
    tree_->SortSiblingList(NodeOf(id), 0, dir, false);
    auto& c = model_.nodes[id].children;
    if (dir == sdAscending)
      std::stable_sort(c.begin(), c.end(), [](std::int64_t a, std::int64_t b) { return Key(a) < Key(b); });
    else
      std::stable_sort(c.begin(), c.end(), [](std::int64_t a, std::int64_t b) { return Key(a) > Key(b); });
  }

  void Height() {
    LastOp += "Height ";
    if (model_.Size() == 0) return;
    std::int64_t id = Pick(false);
    // Heights run from 1 to 60; a height of 0 comes only from the defaults.
    std::uint32_t h = static_cast<std::uint32_t>(Uniform(1, 60));
    tree_->SetNodeHeight(NodeOf(id), h);
    model_.nodes[id].height = h;
  }

  void ChildCount() {
    LastOp += "ChildCount ";
    std::int64_t id = Pick(true);
    PLumivexNode n = NodeOf(id);
    std::uint32_t count = static_cast<std::uint32_t>(model_.nodes[id].children.size());
    // The new count is the old one plus -2 to 3, not below 0; for example, a count of 1 and a draw
    // of -2 give 0.
    std::uint32_t wanted = static_cast<std::uint32_t>(std::max(0, static_cast<int>(count) + Uniform(-2, 3)));
    tree_->SetChildNodeCount(n, wanted);
    PLumivexNode parent = n ? n : tree_->RootNode();
    if (wanted > count) {
      // The new children come last; give them ids.
      PLumivexNode c = parent->LastChild;
      std::vector<PLumivexNode> created;
      for (std::uint32_t i = count; i < wanted; ++i, c = c->PrevSibling) created.push_back(c);
      for (auto it = created.rbegin(); it != created.rend(); ++it) {
        std::int64_t newId = nextId_++;
        *tree_->NodeData<std::int64_t>(*it) = newId;
        model_.Add(id, newId);
      }
    } else {
      while (model_.nodes[id].children.size() > wanted) model_.Remove(model_.nodes[id].children.back());
      // A non-root node left with no children is collapsed, as Detach does.
      if (wanted == 0 && id != 0) model_.nodes[id].expanded = false;
    }
  }

  // Between SuspendUpdates and ResumeUpdates, one to five operations run on both sides; CheckTree
  // after each one requires the tree's counts and links to hold even while updates are suspended,
  // and a fault is stored with the step number.
  void Bracket(int op) {
    LastOp += "Bracket[ ";
    tree_->SuspendUpdates();
    int n = Uniform(1, 5);
    for (int i = 0; i < n; ++i) {
      switch (Uniform(0, 5)) {
        case 0: Add(); break;
        case 1: Delete(); break;
        case 2: Toggle(); break;
        case 3: Filter(); break;
        case 4: Move(); break;
        default: Height(); break;
      }
      std::string e = CheckTree(*tree_);
      if (!e.empty()) failures_ << "inside bracket at op " << op << ": " << e << "; ";
    }
    tree_->ResumeUpdates();
    LastOp += "] ";
  }

  void ExpandOrCollapseAll() {
    LastOp += "ExpandOrCollapseAll ";
    std::int64_t id = Pick(true);
    bool expand = Uniform(0, 1) != 0;
    if (expand) tree_->ExpandAll(NodeOf(id));
    else tree_->CollapseAll(NodeOf(id));
    // The subtree's nodes in tree order. Expanding reaches all of them; collapsing walks back from the last
    // laid-out row below the node (when that lies on a visible path), so nodes after it keep their state.
    std::vector<std::int64_t> order;
    std::vector<std::int64_t> stack(model_.nodes[id].children.rbegin(), model_.nodes[id].children.rend());
    while (!stack.empty()) {
      std::int64_t n = stack.back();
      stack.pop_back();
      order.push_back(n);
      const auto& c = model_.nodes[n].children;
      stack.insert(stack.end(), c.rbegin(), c.rend());
    }
    std::size_t reached = order.size();
    // Collapsing reaches the nodes of order up to and including LastLaidOut; for order [2, 5, 7,
    // 3] and a last row of 7, nodes 2, 5 and 7 collapse and 3 keeps its state, while a result of 0
    // reaches none.
    if (!expand) {
      const std::int64_t last = LastLaidOut(id);
      reached = last ? static_cast<std::size_t>(std::find(order.begin(), order.end(), last) - order.begin()) + 1 : 0;
    }
    for (std::size_t i = 0; i < reached; ++i) {
      MNode& m = model_.nodes[order[i]];
      if (!m.children.empty()) m.expanded = expand;
    }
    // The node itself follows only when it has children; the root never collapses.
    if (id != 0 && !model_.nodes[id].children.empty()) model_.nodes[id].expanded = expand;
  }

  // The last row below id when following the last visible child of expanded nodes; 0 when that is id itself
  // or not on a visible path (a visible node below expanded, visible ancestors).
  std::int64_t LastLaidOut(std::int64_t id) const {
    std::int64_t n = id;
    for (;;) {
      const MNode& m = model_.nodes.at(n);
      if (n != 0 && !m.expanded) break;
      auto it = std::find_if(m.children.rbegin(), m.children.rend(),
                             [&](std::int64_t c) { return model_.nodes.at(c).visible; });
      if (it == m.children.rend()) break;
      n = *it;
    }
    // The walk never left id: it is collapsed or has no visible child.
    if (n == id) return 0;
    for (std::int64_t run = n; run != 0; run = model_.nodes.at(run).parent) {
      const MNode& m = model_.nodes.at(run);
      // The root is not tested, because the loop stops when it reaches 0.
      if (!m.visible || (run != n && !m.expanded)) return 0;
    }
    return n;
  }

  // The model's flag and the tree's paint option flip together, which changes which filtered rows
  // count as shown.
  void ShowFiltered() {
    LastOp += "ShowFiltered ";
    model_.showFiltered = !model_.showFiltered;
    auto p = tree_->PaintOptions();
    tree_->TreeOptions()->SetPaintOptions(model_.showFiltered ? p + toShowFilteredNodes : p - toShowFilteredNodes);
  }

  void DefaultHeight() {
    LastOp += "DefaultHeight ";
    std::uint32_t h = static_cast<std::uint32_t>(Uniform(10, 40));
    // Only nodes added later get the new default; Verify requires the existing nodes to keep their
    // heights in the tree as in the model.
    tree_->SetDefaultNodeHeight(h);
    model_.defaultHeight = h;
  }

  // A change of density resets the tree's default height, and the model gives every node that new
  // height, so Verify requires the tree to do the same for all its nodes.
  void Density() {
    LastOp += "Density ";
    auto d = static_cast<TVTDensity>(Uniform(0, 2));
    // Setting the density already in force changes nothing, so no step is taken.
    if (d == tree_->Density()) return;
    tree_->SetDensity(d);
    std::uint32_t h = tree_->DefaultNodeHeight();
    model_.defaultHeight = h;
    for (auto& [id, n] : model_.nodes)
      if (id != 0) n.height = h;
  }

  void ClearChildren() {
    LastOp += "ClearChildren ";
    std::int64_t id = Pick(true);
    // All children of the node go; a non-root node left without children collapses, as the model
    // records next.
    tree_->RemoveChildNodes(NodeOf(id));
    while (!model_.nodes[id].children.empty()) model_.Remove(model_.nodes[id].children.back());
    if (id != 0) model_.nodes[id].expanded = false;
  }

  void Clear() {
    LastOp += "Clear ";
    // Clearing waits until the model has 30 nodes, so the tree is rarely emptied.
    if (model_.Size() < 30) return;
    tree_->RemoveAllNodes();
    while (!model_.nodes[0].children.empty()) model_.Remove(model_.nodes[0].children.back());
  }

public:
  // failures_ holds faults that Verify does not see, such as a refused move that did not throw or
  // a fault inside a bracket; the test checks it after every step.
  std::ostringstream failures_;
  std::string LastOp;  // the operations of the last step, for the failure message

private:
  std::mt19937 rng_;
  std::unique_ptr<TTestTree> tree_;
  Model model_;
  std::int64_t nextId_ = 1;
};

}  // namespace

// The seed is fixed, so a failure replays identically; the message names the seed, the step and
// that step's operations.
TEST(RandomModel, HundredThousandOperationsKeepEveryCountHeightAndLink) {
  constexpr std::uint32_t seed = 20261213;
  constexpr int operations = 100000;
  RandomModel run(seed);
  for (int op = 0; op < operations; ++op) {
    std::string error = run.Step(op);
    ASSERT_EQ(error, "") << "seed " << seed << ", operation " << op << ": " << run.LastOp;
    ASSERT_EQ(run.failures_.str(), "") << "seed " << seed << ", operation " << op;
  }
}

namespace {

// Random selection and removal operations whose selection handlers meddle: when a row leaves (or joins) the
// selection, a handler may remove that row, its parent or another row, select it again, or select or toggle a range
// over it, nesting to two levels. After every operation: each row was freed once and only once it left the tree, no
// event named a row outside the tree, the selection is exact (count, flags and the sorted array agree), and every
// count, height and link of the tree is right.
class MeddlingRun {
public:
  // Multi-select is on so that ranges and several selected rows occur; auto sort is off so the row
  // order changes only through the operations.
  explicit MeddlingRun(std::uint32_t seed) : rng_(seed), tree_(TTestTree::Make()) {
    tree_->TreeOptions()->SetAutoOptions(tree_->AutoOptions() - toAutoSort);
    tree_->TreeOptions()->SetSelectionOptions({toMultiSelect});
    // Each freed row must still be in live_, so a second free or an unknown id is reported, and a
    // row must not be selected when it is freed.
    tree_->OnFreeNode = [this](TBaseLumivexTree*, PLumivexNode n) {
      const std::int64_t id = tree_->Id(n);
      if (!live_.erase(id)) faults_ << "row " << id << " freed twice or unknown; ";
      if (n->States.Contains(vsSelected)) faults_ << "row " << id << " freed while selected; ";
    };
    tree_->OnRemoveFromSelection = [this](TBaseLumivexTree*, PLumivexNode n) { Event(n, false); };
    tree_->OnAddToSelection = [this](TBaseLumivexTree*, PLumivexNode n) { Event(n, true); };
    // OnChange may name no row, but a row it names must still be in the tree.
    tree_->OnChange = [this](TBaseLumivexTree*, PLumivexNode n) {
      if (n && !InTree(n)) faults_ << "OnChange names a row outside the tree; ";
    };
  }
  // Members are destroyed in reverse order of declaration, so live_ and faults_ go before tree_;
  // the handlers, which reach both through this, are cleared so no call during tree_'s destruction
  // can touch them.
  ~MeddlingRun() {
    tree_->OnFreeNode = nullptr;
    tree_->OnRemoveFromSelection = nullptr;
    tree_->OnAddToSelection = nullptr;
    tree_->OnChange = nullptr;
  }

  std::string Step() {
    LastOp.clear();
    // Below 12 live rows the tree grows back to 30, so rows is never empty and pick always has a
    // row.
    if (live_.size() < 12) Grow();
    std::vector<PLumivexNode> rows = Rows();
    auto pick = [&] { return rows[Uniform(0, static_cast<int>(rows.size()) - 1)]; };
    // Cases 0 to 12 pick an operation, with select and remove taking two values each; 13 clears
    // the whole tree in one draw out of six and otherwise flips the filter of one row.
    switch (Uniform(0, 13)) {
      case 0: case 1: LastOp = "select"; tree_->SetSelected(pick(), true); break;
      case 2: LastOp = "deselect"; tree_->SetSelected(pick(), false); break;
      case 3: LastOp = "clear selection"; tree_->ClearSelection(); break;
      // The flag passed to SelectNodeRange is chosen at random.
      case 4: LastOp = "select range"; tree_->SelectNodeRange(pick(), pick(), Uniform(0, 1) == 0); break;
      case 5: LastOp = "unselect range"; tree_->UnselectNodeRange(pick(), pick()); break;
      case 6: LastOp = "toggle range"; tree_->ToggleNodeRange(pick(), pick()); break;
      case 7: case 8: LastOp = "remove"; tree_->RemoveNode(pick()); break;
      case 9: {
        LastOp = "remove in a bracket";
        // The removal inside SuspendUpdates and ResumeUpdates tests the same handlers while
        // updates are suspended.
        tree_->SuspendUpdates();
        tree_->RemoveNode(pick());
        tree_->ResumeUpdates();
        break;
      }
      case 10: LastOp = "remove children"; tree_->RemoveChildNodes(pick()); break;
      case 11: LastOp = "remove selected"; tree_->RemoveSelectedNodes(); break;
      case 12: LastOp = "toggle expansion"; tree_->ToggleExpansion(pick()); break;
      default: LastOp = Uniform(0, 5) == 0 ? "clear" : "filter"; LastOp == "clear" ? tree_->Clear() : Filter(pick()); break;
    }
    return Verify();
  }

  std::string LastOp;

private:
  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // Rows lists every node in the tree's walk order and backs picks, InTree and Verify.
  std::vector<PLumivexNode> Rows() {
    std::vector<PLumivexNode> rows;
    for (PLumivexNode n = tree_->FirstNodeUninitialised(false); n; n = tree_->NextNodeUninitialised(n, false))
      rows.push_back(n);
    return rows;
  }
  bool InTree(PLumivexNode node) {
    for (PLumivexNode n = tree_->FirstNodeUninitialised(false); n; n = tree_->NextNodeUninitialised(n, false))
      if (n == node) return true;
    return false;
  }

  void Grow() {
    while (live_.size() < 30) {
      std::vector<PLumivexNode> rows = Rows();
      // With an empty tree, or in one case out of three, the new row goes to the top level;
      // otherwise under a random existing row.
      PLumivexNode parent = rows.empty() || Uniform(0, 2) == 0 ? nullptr : rows[Uniform(0, static_cast<int>(rows.size()) - 1)];
      const std::int64_t id = nextId_++;
      live_.insert(id);
      tree_->Add(parent, id);
      // A parent is expanded four times out of five, so collapsed rows with children occur too.
      if (parent) tree_->SetExpanded(parent, Uniform(0, 4) != 0);
    }
  }

  void Filter(PLumivexNode n) { tree_->SetNodeFiltered(n, !n->States.Contains(vsFiltered)); }

  // A selection event must name a row still in the tree; one event in three then runs one meddling
  // operation, at most two levels deep, with add events drawing only from the first four cases.
  void Event(PLumivexNode n, bool added) {
    if (!InTree(n)) {
      faults_ << (added ? "an add" : "a remove") << " event names a row outside the tree; ";
      return;
    }
    // depth_ counts the meddling calls open on the stack, so a handler inside a handler can still
    // act but a third level cannot.
    if (depth_ >= 2 || Uniform(0, 2) != 0) return;
    ++depth_;
    std::vector<PLumivexNode> rows = Rows();
    PLumivexNode other = rows[Uniform(0, static_cast<int>(rows.size()) - 1)];
    // A top-level row's parent is the root node, which is replaced by nullptr so it is never
    // removed or used as a range end.
    PLumivexNode parent = n->Parent == tree_->RootNode() ? nullptr : n->Parent;
    // Removing the row itself (4), its parent (5) or selecting it again (6) are only drawn when
    // the row leaves the selection.
    switch (Uniform(0, added ? 3 : 7)) {
      case 0: tree_->RemoveNode(other); break;
      case 1: tree_->SetSelected(other, !added); break;
      case 2: tree_->ToggleNodeRange(parent ? parent : n, other); break;
      case 3: tree_->SelectNodeRange(other, n, true); break;
      case 4: tree_->RemoveNode(n); break;  // the row leaving the selection
      case 5: if (parent) tree_->RemoveNode(parent); else tree_->RemoveNode(n); break;
      case 6: tree_->SetSelected(n, true); break;
      default: tree_->SelectNodeRange(parent ? parent : n, other, true); break;
    }
    --depth_;
  }

  // faults_ is never cleared, so once a fault is recorded every later Verify fails; the test stops
  // at the first one.
  std::string Verify() {
    std::string e = CheckTree(*tree_);
    if (!e.empty()) return "check: " + e;
    if (!faults_.str().empty()) return faults_.str();
    std::set<std::int64_t> ids;
    std::vector<PLumivexNode> flagged;
    for (PLumivexNode n : Rows()) {
      ids.insert(tree_->Id(n));
      if (n->States.Contains(vsSelected)) flagged.push_back(n);
    }
    // The rows in the tree must be exactly the ids that were added and not yet freed.
    if (ids != live_) return "the rows in the tree are not the rows not freed";
    // std::less gives a total order on pointers, matching the selection array's order by address.
    std::sort(flagged.begin(), flagged.end(), std::less<PLumivexNode>());
    if (static_cast<std::size_t>(tree_->SelectedCount()) != flagged.size()) return "selected count against the flags";
    if (tree_->SelectionArray() != flagged) return "selection array against the flags";
    return {};
  }

  std::mt19937 rng_;
  std::unique_ptr<TTestTree> tree_;
  // live_ holds each id from its Add until OnFreeNode erases it.
  std::set<std::int64_t> live_;
  std::int64_t nextId_ = 1;
  int depth_ = 0;
  std::ostringstream faults_;
};

}  // namespace

// Each seed gets a fresh run of 6000 steps, and the first error stops the test, naming the seed,
// the step and its operation.
TEST(RandomModel, SelectionHandlersThatRemoveTheirRowOrItsParentLeaveEveryRowFreedOnce) {
  // The selection array is ordered by address, and the order of some events with it: each run takes other paths.
  constexpr int operations = 6000;
  for (const std::uint32_t seed : {20261215u, 59u, 7411u}) {
    MeddlingRun run(seed);
    for (int op = 0; op < operations; ++op) {
      const std::string error = run.Step();
      ASSERT_EQ(error, "") << "seed " << seed << ", operation " << op << ": " << run.LastOp;
    }
  }
}
