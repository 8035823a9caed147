// Helpers for the tree-grid control tests: a QApplication for the whole test program, trees built from
// compact text, and a checker that recomputes every count, height and link of a tree.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Lumivex/Lumivex.Core.h"

namespace lumivex::test {

// A tree whose nodes carry one 64-bit id in their user data.
class TTestTree : public TBaseLumivexTree {
public:
  TTestTree();
  static std::unique_ptr<TTestTree> Make();
  std::int64_t Id(PLumivexNode node) { return node ? *NodeData<std::int64_t>(node) : -1; }
  PLumivexNode Add(PLumivexNode parent, std::int64_t id);
  PLumivexNode Find(std::int64_t id);
};

// Builds the tree from text: "A,B(C,D(E)),F" makes top-level A, B and F; B has C and D; D has E.
// Names are single upper-case letters; their ids are the letter codes. Every parent is expanded.
void BuildTree(TTestTree& tree, const std::string& text);
// The tree as text in the same form, with "-" after collapsed parents and "~" after filtered nodes.
std::string TreeText(TTestTree& tree, PLumivexNode parent = nullptr);
// The ids of the shown nodes in walk order (NextShownNode) as letters.
std::string ShownText(TTestTree& tree);

// Ends the test program with a message when it is not destroyed within the given time: a call that could
// walk forever (a walk that never ends makes SelectAll grow its node list without bound) fails instead of
// hanging the suite.
class THangGuard {
public:
  THangGuard(const char* what, int seconds);
  ~THangGuard();
  THangGuard(const THangGuard&) = delete;
  THangGuard& operator=(const THangGuard&) = delete;

private:
  struct State;
  std::unique_ptr<State> state_;
};

// Recomputes the links, Index, ChildCount, TotalCount, TotalHeight, vsHasChildren, the visible count and
// the vertical range. Returns an empty string when all agree, else a description of the first mismatch.
std::string CheckTree(TBaseLumivexTree& tree);

}  // namespace lumivex::test
