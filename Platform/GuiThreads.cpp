#include "Platform/GuiThreads.h"

#include <QDeadlineTimer>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <memory>

#ifdef ECHOPLOT_HAVE_QTDBUS
#include <QDBusConnection>
#endif

namespace echoplot {

int KeepGuiThreads() {
  QThreadPool* pool = QThreadPool::globalInstance();
  pool->setExpiryTimeout(-1);  // an idle thread stays: the pool never has to ask for another one
  const int wanted = pool->maxThreadCount();
  // One task per thread, each waiting until all have arrived, forces the pool to make every thread.
  // A thread the system refuses never runs its task (the pool counts it as busy from then on); the
  // tasks share their state, so one that runs late finds it still there.
  struct TMeeting {
    std::atomic<int> Arrived{0};
    QSemaphore Leave;
  };
  const auto meeting = std::make_shared<TMeeting>();
  for (int i = 0; i < wanted; ++i)
    pool->start([meeting] {
      meeting->Arrived.fetch_add(1);
      meeting->Leave.acquire();
    });
  const QDeadlineTimer deadline(2000);
  while (meeting->Arrived.load() < wanted && !deadline.hasExpired()) QThread::msleep(1);
  const int made = meeting->Arrived.load();
  meeting->Leave.release(wanted);

#ifdef ECHOPLOT_HAVE_QTDBUS
  // The connection manager's thread starts with the first use of the bus; a later first use would
  // wait for a thread that may no longer be had.
  QDBusConnection::sessionBus();
#endif
  return made;
}

}  // namespace echoplot
