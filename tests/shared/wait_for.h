// Waiting checks for the Qt tests that GoogleTest sees. QTest's QTRY_* macros report to QTest's own
// logger and only return from the test body, so a gtest test that used them passed even when the
// condition never held; these fail the test instead.
//
//   ASSERT_TRUE_WITHIN(window.isVisible(), 5000);
//   ASSERT_EQ_WITHIN(tree->RootNodeCount(), 5u, 5000) << "every hop has a row";
//
// Both run the event loop until the condition holds or the time has passed: `ms` milliseconds, what it
// takes on an idle machine, but never less than kMustHappenMs, so that a machine at load 50 passes
// too and only a hang fails; a check that passes ends as soon as its condition holds. The
// compare form then checks once more with ASSERT_EQ, so a failure shows the value last seen next to
// the one expected; its two expressions are evaluated many times and must have no side effects.
// Like ASSERT_*, both return from the enclosing void function on failure. Depends only on Qt Test and
// GoogleTest, so every Qt test folder can include it.
#pragma once

#include <utility>

#include <gtest/gtest.h>

#include <QTest>

namespace test_support {

// Bound of a wait for something that must happen (a window shows, a child prints): only a hang exceeds it.
inline constexpr int kMustHappenMs = 60000;

constexpr int MustHappenWithin(int ms) { return ms > kMustHappenMs ? ms : kMustHappenMs; }

// Processes events until pred() is true or ms milliseconds have passed; returns whether it became true.
template <typename Pred>
[[nodiscard]] bool WaitFor(Pred&& pred, int ms) {
  return QTest::qWaitFor(std::forward<Pred>(pred), ms);
}

}  // namespace test_support

#define ASSERT_TRUE_WITHIN(condition, ms)                                              \
  switch (0)                                                                           \
  case 0:                                                                              \
  default:                                                                             \
    if (::test_support::WaitFor([&] { return static_cast<bool>(condition); },         \
                                ::test_support::MustHappenWithin(ms))) {               \
    } else                                                                             \
      GTEST_FAIL() << "Still false after " << ::test_support::MustHappenWithin(ms)    \
                   << " ms: " #condition ". "

#define ASSERT_EQ_WITHIN(actual, expected, ms)                                        \
  switch (0)                                                                          \
  case 0:                                                                             \
  default:                                                                            \
    if (static_cast<void>(                                                            \
            ::test_support::WaitFor([&] { return (actual) == (expected); },           \
                                    ::test_support::MustHappenWithin(ms))),           \
        false) {                                                                      \
    } else                                                                            \
      ASSERT_EQ(actual, expected) << "Still different after "                         \
                                  << ::test_support::MustHappenWithin(ms) << " ms. "
