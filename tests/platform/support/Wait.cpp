/*
 * Polls a condition while pumping Qt events whenever an application object exists, and gives this
 * executable's own path so that a test can run it again as a child.
 */
#include "support/Wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace echoplot::test {

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return done();
    if (QCoreApplication::instance() != nullptr)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

QString ChildProgram() { return QCoreApplication::applicationFilePath(); }

}  // namespace echoplot::test
