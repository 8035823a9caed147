/*
 * Holds the shared support for the tree tests. A gtest global environment creates one QApplication
 * before any test and destroys it after all. TTestTree stores an int64 id per node, and BuildTree,
 * TreeText and ShownText turn trees to and from letter text. THangGuard runs a watcher thread that
 * ends the process unless the guard is destroyed in time. CheckTree walks the whole tree through
 * Checker, recomputing links, counts and heights from the leaves up and comparing them with the
 * stored fields, and then checks the root count, the visible count and the vertical range.
 */
#include "support/tree_fixture.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

namespace lumivex::test {

namespace {

// One QApplication for the whole test program (widgets need it); the platform comes from
// QT_QPA_PLATFORM (offscreen under ctest).
class QtEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    // Offscreen is used only when the environment names no platform, so a platform set from
    // outside takes precedence.
    if (!qgetenv("QT_QPA_PLATFORM").size()) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv, so both are static and outlive it.
    static int argc = 1;
    static char name[] = "lumivex_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

private:
  std::unique_ptr<QApplication> app_;
};

// Registration happens during static initialization, so the environment is in place before any
// test runs; gtest takes ownership of the object.
[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

TTestTree::TTestTree() = default;

std::unique_ptr<TTestTree> TTestTree::Make() {
  auto tree = std::make_unique<TTestTree>();
  tree->AfterConstruction();
  tree->SetNodeDataSize(static_cast<std::int32_t>(sizeof(std::int64_t)));
  return tree;
}

PLumivexNode TTestTree::Add(PLumivexNode parent, std::int64_t id) {
  // A null parent makes a top-level node, which is how BuildTree adds nodes outside any
  // parentheses.
  PLumivexNode node = AppendChildNode(parent);
  *NodeData<std::int64_t>(node) = id;
  return node;
}

PLumivexNode TTestTree::Find(std::int64_t id) {
  // Returns the first node in walk order that carries the id, or nullptr when none does.
  for (PLumivexNode n = FirstNodeUninitialised(false); n; n = NextNodeUninitialised(n, false))
    if (Id(n) == id) return n;
  return nullptr;
}

void BuildTree(TTestTree& tree, const std::string& text) {
  std::vector<PLumivexNode> parents{nullptr};
  PLumivexNode last = nullptr;
  // Characters other than '(', ')' and A to Z, such as ',', are skipped. A letter's id is its
  // character code, e.g. 'B' is 66, which TreeText and ShownText turn back into the letter.
  for (char ch : text) {
    if (ch == '(') {
      parents.push_back(last);
    } else if (ch == ')') {
      PLumivexNode p = parents.back();
      parents.pop_back();
      // ToggleExpansion would collapse an already expanded node, so it is called only when p is
      // collapsed. A null p, pushed by a '(' before any letter, is skipped.
      if (p && !tree.Expanded(p)) tree.ToggleExpansion(p);
    } else if (ch >= 'A' && ch <= 'Z') {
      last = tree.Add(parents.back(), ch);
    }
  }
}

std::string TreeText(TTestTree& tree, PLumivexNode parent) {
  std::string out;
  // With no parent given, the walk starts at the root's first child, so the top-level nodes are
  // listed.
  PLumivexNode first = parent ? parent->FirstChild : tree.RootNode()->FirstChild;
  for (PLumivexNode n = first; n; n = n->NextSibling) {
    if (!out.empty()) out += ',';
    out += static_cast<char>(tree.Id(n));
    // For example, a filtered B with a collapsed child list C gives "B~-(C)".
    if (n->States.Contains(vsFiltered)) out += '~';
    if (n->FirstChild) {
      if (!n->States.Contains(vsExpanded)) out += '-';
      out += '(' + TreeText(tree, n) + ')';
    }
  }
  return out;
}

std::string ShownText(TTestTree& tree) {
  std::string out;
  for (PLumivexNode n = tree.FirstShownNode(nullptr, true, false); n; n = tree.NextShownNode(n))
    out += static_cast<char>(tree.Id(n));
  return out;
}

// Shared by the guard and its watcher thread. It lives behind a unique_ptr, so the address the
// thread captures stays fixed for the guard's whole life.
struct THangGuard::State {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  std::thread watcher;
};

THangGuard::THangGuard(const char* what, int seconds) : state_(std::make_unique<State>()) {
  State* st = state_.get();
  st->watcher = std::thread([st, what, seconds] {
    std::unique_lock<std::mutex> lock(st->lock);
    // The predicate form returns false only when the time runs out with finished still false.
    // std::_Exit then ends the program at once with code 3, without running destructors or atexit
    // handlers.
    if (!st->done.wait_for(lock, std::chrono::seconds(seconds), [st] { return st->finished; })) {
      std::fprintf(stderr, "%s did not return within %d s\n", what, seconds);
      std::fflush(stderr);
      std::_Exit(3);
    }
  });
}

THangGuard::~THangGuard() {
  {
    // finished is set under the lock so the watcher cannot miss it between testing the predicate
    // and waiting. The join then keeps State alive until the thread has returned.
    std::lock_guard<std::mutex> lock(state_->lock);
    state_->finished = true;
  }
  state_->done.notify_one();
  state_->watcher.join();
}

namespace {

struct Checker {
  TBaseLumivexTree& tree;
  std::ostringstream error;
  std::uint64_t visible = 0;

  bool Fail(const std::string& what, PLumivexNode n) {
    // error is written only while empty, so only the first mismatch is reported even though every
    // failing level returns through Fail.
    if (error.tellp() == 0) error << what << " at node " << static_cast<const void*>(n);
    return false;
  }

  // Returns false on the first mismatch; onPath: the node's parent chain is expanded and visible.
  bool Node(PLumivexNode n, bool onPath, std::uint64_t& count, std::uint64_t& height) {
    // On success, count receives the node's expected TotalCount and height its expected
    // TotalHeight, which the caller adds up for the parent.
    bool isRoot = n == tree.RootNode();
    std::uint64_t childCount = 0, totalCount = 1, childHeights = 0;
    PLumivexNode prev = nullptr;
    // A node is counted as visible only when every ancestor is expanded and visible, it has
    // vsVisible itself, and IsEffectivelyVisible agrees. The root is never counted.
    bool nodeOnPath = onPath && n->States.Contains(vsVisible);
    if (!isRoot && nodeOnPath && tree.IsEffectivelyVisible(n)) ++visible;
    // The root's children are on the path whatever the root's expansion state.
    bool childrenOnPath = nodeOnPath && (isRoot || n->States.Contains(vsExpanded));
    for (PLumivexNode c = n->FirstChild; c; c = c->NextSibling) {
      if (c->Parent != n) return Fail("Parent link", c);
      if (c->PrevSibling != prev) return Fail("PrevSibling link", c);
      if (c->Index != childCount) return Fail("Index " + std::to_string(c->Index) + " expected " + std::to_string(childCount), c);
      std::uint64_t cc = 0, ch = 0;
      if (!Node(c, childrenOnPath, cc, ch)) return false;
      totalCount += cc;
      // Children without vsVisible still add to TotalCount but not to the parent's height.
      if (c->States.Contains(vsVisible)) childHeights += ch;
      prev = c;
      ++childCount;
    }
    if (n->LastChild != prev) return Fail("LastChild link", n);
    if (!isRoot && n->ChildCount != childCount) return Fail("ChildCount", n);
    if (childCount > 0 && !n->States.Contains(vsHasChildren)) return Fail("vsHasChildren missing", n);
    if (!isRoot && childCount == 0 && n->States.Contains(vsExpanded)) return Fail("expanded without children", n);
    if (n->TotalCount != totalCount)
      return Fail("TotalCount " + std::to_string(n->TotalCount) + " expected " + std::to_string(totalCount), n);
    // An effectively filtered non-root node adds no height of its own. For example, an expanded
    // node of height 25 with two visible 25-pixel leaves expects 75, and the same node collapsed
    // expects 25.
    std::uint64_t own = (!isRoot && tree.IsEffectivelyFiltered(n)) ? 0 : n->NodeHeight;
    std::uint64_t expect = own + ((isRoot || n->States.Contains(vsExpanded)) ? childHeights : 0);
    if (n->TotalHeight != expect)
      return Fail("TotalHeight " + std::to_string(n->TotalHeight) + " expected " + std::to_string(expect), n);
    count = totalCount;
    height = expect;
    return true;
  }
};

}  // namespace

std::string CheckTree(TBaseLumivexTree& tree) {
  Checker c{tree, {}, 0};
  PLumivexNode root = tree.RootNode();
  // The root links to itself as both its previous and next sibling.
  if (root->PrevSibling != root || root->NextSibling != root) return "root self-links";
  if (TBaseLumivexTree::TreeOfNode(root) != &tree) return "root owner";
  std::uint64_t count = 0, height = 0;
  if (!c.Node(root, true, count, height)) return c.error.str();
  // RootNodeCount is compared with a fresh count of the root's sibling chain.
  if (tree.RootNodeCount() != [&] {
        std::uint32_t n = 0;
        for (PLumivexNode x = root->FirstChild; x; x = x->NextSibling) ++n;
        return n;
      }())
    return "RootNodeCount";
  if (tree.VisibleCount() != c.visible)
    return "VisibleCount " + std::to_string(tree.VisibleCount()) + " expected " + std::to_string(c.visible);
  // VertRange is compared only when UpdateCount is zero. The expected range is the root's
  // TotalHeight minus its own height, plus BottomSpace.
  if (tree.UpdateCount() == 0) {
    std::uint64_t range = root->TotalHeight - root->NodeHeight + tree.BottomSpace();
    if (tree.VertRange() != range)
      return "VertRange " + std::to_string(tree.VertRange()) + " expected " + std::to_string(range);
  }
  return {};
}

}  // namespace lumivex::test
