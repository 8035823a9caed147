// Internal to the control: keeps rows that handlers free alive while a selection operation still holds them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Lumivex/Lumivex.Core.h"

namespace lumivex {

// Open while an operation walks rows and fires handlers: the rows freed meanwhile are listed, and their memory is
// released when the last watch closes (or later, when a handler freed some: TBaseLumivexTree::FreedRowsHeld_). A
// pointer that the operation took stays unique until then, so asking the list whether a row is gone is exact.
class TFreedRowWatch {
 public:
  explicit TFreedRowWatch(TBaseLumivexTree& tree) : Tree_(tree), Start_(tree.FreedRows_.size()) {
    ++tree.FreedRowWatches_;
  }
  ~TFreedRowWatch() {
    if (--Tree_.FreedRowWatches_ > 0) return;
    if (Tree_.FreedRowsHeld_) {
      Tree_.PostHeldRowsRelease();  // a release that came meanwhile (a nested event loop) is due again
      return;
    }
    for (PLumivexNode n : Tree_.FreedRows_) std::free(n);
    Tree_.FreedRows_.clear();
  }
  TFreedRowWatch(const TFreedRowWatch&) = delete;
  TFreedRowWatch& operator=(const TFreedRowWatch&) = delete;

  // A position in the list: FreedSince asks about the rows freed after it.
  std::size_t Mark() const { return Tree_.FreedRows_.size(); }
  bool FreedSince(std::size_t mark, PLumivexNode node) const {
    const std::vector<PLumivexNode>& freed = Tree_.FreedRows_;
    return node && std::find(freed.begin() + static_cast<std::ptrdiff_t>(mark), freed.end(), node) != freed.end();
  }
  bool Freed(PLumivexNode node) const { return FreedSince(Start_, node); }
  // The same for a row that existed when the watch opened, without a search: a listed row keeps its memory with a
  // total count of 0, which no row of a tree has (FreeNodeMemory).
  static bool Gone(PLumivexNode node) { return node && node->TotalCount == 0; }
  // Drops the rows freed since the watch opened from the first count entries of nodes; returns the count left.
  std::uint32_t Purge(std::vector<PLumivexNode>& nodes, std::uint32_t count) const {
    if (Mark() == Start_) return count;
    std::vector<PLumivexNode> freed(Tree_.FreedRows_.begin() + static_cast<std::ptrdiff_t>(Start_), Tree_.FreedRows_.end());
    std::sort(freed.begin(), freed.end(), std::less<PLumivexNode>());
    const auto end = std::remove_if(nodes.begin(), nodes.begin() + count, [&](PLumivexNode n) {
      return std::binary_search(freed.begin(), freed.end(), n, std::less<PLumivexNode>());
    });
    return static_cast<std::uint32_t>(end - nodes.begin());
  }

 private:
  TBaseLumivexTree& Tree_;
  const std::size_t Start_;
};

}  // namespace lumivex
