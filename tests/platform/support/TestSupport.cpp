/*
 * Polls conditions while pumping Qt events, prints flushed lines, and reruns this executable as a
 * child whose standard output the parent test reads. TChild::Start sets the child's environment
 * and launches it. Has and Finish both collect complete lines into Lines, so a test calls Has
 * repeatedly (usually through WaitFor) and then Finish. The destructor kills a child that is still
 * running.
 */
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <cstdio>

namespace echoplot::test {

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    // When the deadline passes, the condition is checked once more, so a state reached during the
    // last sleep still counts.
    if (deadline.hasExpired()) return done();
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

void PrintLine(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

bool TChild::Start(const QString& mode, const QStringList& args, const QStringList& env) {
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.insert(QStringLiteral("ECHOPLOT_CHILD_MODE"), mode);
  for (const QString& kv : env) {
    const qsizetype eq = kv.indexOf('=');
    // An entry without '=' removes that name: "DBUS_SESSION_BUS_ADDRESS" unsets it for the child.
    if (eq < 0) e.remove(kv); else e.insert(kv.left(eq), kv.mid(eq + 1));
  }
  Process->setProcessEnvironment(e);
  Process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  Process->start(QCoreApplication::applicationFilePath(), args);
  return Process->waitForStarted(kMustHappenMs);
}

bool TChild::Has(const QString& line) {
  Process->waitForReadyRead(10);
  while (Process->canReadLine()) Lines << QString::fromUtf8(Process->readLine()).chopped(1);
  return Lines.contains(line);
}

bool TChild::Finish(int timeoutMs) {
  const bool done = Process->waitForFinished(timeoutMs);
  while (Process->canReadLine()) Lines << QString::fromUtf8(Process->readLine()).chopped(1);
  return done && Process->exitStatus() == QProcess::NormalExit && Process->exitCode() == 0;
}

TChild::~TChild() {
  if (Process->state() != QProcess::NotRunning) {
    Process->kill();
    Process->waitForFinished(5000);
  }
}

}  // namespace echoplot::test
