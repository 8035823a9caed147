#pragma once
// Helpers shared by the platform tests.
#include <QString>
#include <QStringList>
#include <functional>

namespace echoplot::test {

// Processes events until `done` answers true or `timeoutMs` have passed; returns `done()`.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000);

// Runs this test executable again with ECHOPLOT_CHILD_MODE=mode and the given arguments.
QString ChildProgram();

}  // namespace echoplot::test
