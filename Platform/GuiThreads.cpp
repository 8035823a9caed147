#include "Platform/GuiThreads.h"

#include <dirent.h>
#include <limits.h>
#include <pthread.h>

#include <QDeadlineTimer>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#ifdef ECHOPLOT_HAVE_QTDBUS
#include <QDBusConnection>
#endif

namespace echoplot {
namespace {

// The ids of this process's threads; empty when /proc cannot tell.
std::set<long> TaskIds() {
  std::set<long> ids;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') ids.insert(std::atol(entry->d_name));
  ::closedir(dir);
  return ids;
}

// How many of `after` are not in `before`: threads made in between. A thread made is a task at once,
// so no wait is needed; threads that end meanwhile do not count.
int NewTasks(const std::set<long>& before, const std::set<long>& after) {
  return static_cast<int>(std::count_if(after.begin(), after.end(), [&before](long id) { return before.count(id) == 0; }));
}

#ifdef ECHOPLOT_HAVE_QTDBUS
bool HasTaskNamed(const std::string& name) {
  for (const long id : TaskIds()) {
    std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

// Qt names the thread after its class, cut to the system's 15 characters.
constexpr const char* kBusThreadName = "QDBusConnection";

// The first connection to the bus hands its work to the connection manager's thread and waits for it;
// when the system refused that thread, it would wait for ever. So the manager is made first by a call
// that waits for nothing, and the bus is used only when its thread exists.
bool BringUpBusThread() {
  if (HasTaskNamed(kBusThreadName)) {  // made before, by the platform
    QDBusConnection::sessionBus();
    return true;
  }
  const std::set<long> before = TaskIds();
  QDBusConnection::disconnectFromBus(QStringLiteral("echoplot-no-such-connection"));
  const std::set<long> after = TaskIds();
  bool made = after.empty() || NewTasks(before, after) > 0;  // without /proc, as before: trust it
  // A manager made earlier whose thread has not named itself yet: it does so at once when it runs.
  const QDeadlineTimer deadline(1000);
  while (!made && !deadline.hasExpired()) {
    QThread::msleep(5);
    made = HasTaskNamed(kBusThreadName);
  }
  if (made) QDBusConnection::sessionBus();
  return made;
}
#endif

}  // namespace

// Placeholder threads are made until one is refused, then ended. Their room is free again only once
// the system has released their tasks, a little after they were joined, so this waits for that
// (within bounds).
int RoomForThreads(int most) {
  struct TShared {
    std::mutex Lock;
    std::condition_variable Wake;
    bool Leave = false;
  } shared;
  const auto wait = [](void* arg) -> void* {
    auto* s = static_cast<TShared*>(arg);
    std::unique_lock<std::mutex> lock(s->Lock);
    s->Wake.wait(lock, [s] { return s->Leave; });
    return nullptr;
  };
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return most;
  ::pthread_attr_setstacksize(&attr, std::max<size_t>(PTHREAD_STACK_MIN, 64 * 1024));
  const std::set<long> before = TaskIds();
  std::vector<pthread_t> placeholders;
  for (int i = 0; i < most; ++i) {
    pthread_t thread;
    if (::pthread_create(&thread, &attr, +wait, &shared) != 0) break;
    placeholders.push_back(thread);
  }
  ::pthread_attr_destroy(&attr);
  const std::set<long> during = TaskIds();
  {
    std::lock_guard<std::mutex> lock(shared.Lock);
    shared.Leave = true;
  }
  shared.Wake.notify_all();
  for (const pthread_t thread : placeholders) ::pthread_join(thread, nullptr);
  std::set<long> ids;
  for (const long id : during)
    if (before.count(id) == 0) ids.insert(id);
  const QDeadlineTimer deadline(10000);
  while (!ids.empty() && !deadline.hasExpired()) {
    const std::set<long> now = TaskIds();
    if (std::none_of(ids.begin(), ids.end(), [&now](long id) { return now.count(id) != 0; })) break;
    QThread::msleep(1);
  }
  return static_cast<int>(placeholders.size());
}

namespace {

TGuiThreads MakeGuiThreads() {
  TGuiThreads result;
#ifdef ECHOPLOT_HAVE_QTDBUS
  // First: a window that cannot reach the bus waits for ever, one with fewer pool threads only paints slower.
  result.BusThread = BringUpBusThread();
  if (!result.BusThread) return result;
#endif
  QThreadPool* pool = QThreadPool::globalInstance();
  pool->setExpiryTimeout(-1);  // an idle thread stays: the pool never has to ask for another one
  const int room = RoomForThreads(pool->maxThreadCount());
  if (room == 0) return result;  // not one asked for: the pool stays without threads it waits for
  pool->setMaxThreadCount(room);
  // One task per thread, each waiting until all have been started, forces the pool to make every
  // thread. The tasks share their state, so one that runs late finds it still there.
  struct TMeeting {
    std::atomic<int> Arrived{0};
    QSemaphore Leave;
  };
  const auto meeting = std::make_shared<TMeeting>();
  const std::set<long> before = TaskIds();
  for (int i = 0; i < room; ++i)
    pool->start([meeting] {
      meeting->Arrived.fetch_add(1);
      meeting->Leave.acquire();
    });
  const std::set<long> after = TaskIds();
  int made = after.empty() ? 0 : NewTasks(before, after);
  // Idle threads that the pool had already (tests that used it first) run tasks too, without a new task.
  const QDeadlineTimer deadline(10000);
  while (made < room && !deadline.hasExpired()) {
    made = std::max(made, meeting->Arrived.load());
    if (made < room) QThread::msleep(1);
  }
  meeting->Leave.release(room);
  result.PoolThreads = made;
  result.PoolComplete = made >= room;
  return result;
}

}  // namespace

TGuiThreads KeepGuiThreads() {
  static const TGuiThreads threads = MakeGuiThreads();
  return threads;
}

}  // namespace echoplot
