#pragma once
// Helpers shared by the platform tests.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace echoplot::test {

// Bound of a wait for something that must happen (a child starts, prints, ends): only a hang exceeds
// it, on a machine at load 50 too. A wait that passes ends as soon as its condition holds.
inline constexpr int kMustHappenMs = 60000;

// Processes events until `done` answers true or `timeoutMs` have passed; returns `done()`.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = kMustHappenMs);

// Prints one line to standard output at once (for the parent test reading a child).
void PrintLine(const QString& line);

// This test executable run again with ECHOPLOT_CHILD_MODE=mode; its main runs the child's part.
struct TChild {
  std::unique_ptr<QProcess> Process = std::make_unique<QProcess>();
  QStringList Lines;  // standard output so far

  // `env` entries "NAME=value" are added to this process's environment.
  bool Start(const QString& mode, const QStringList& args, const QStringList& env = {});
  // Reads what has arrived; true once `line` is among the lines.
  bool Has(const QString& line);
  // Waits for the end; true when it ended normally with exit code 0.
  bool Finish(int timeoutMs = kMustHappenMs);
  ~TChild();
};

}  // namespace echoplot::test
