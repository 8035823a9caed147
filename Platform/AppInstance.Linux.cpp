#include "Platform/AppInstance.Linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace echoplot {
namespace {

using Clock = std::chrono::steady_clock;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

const char* ErrorText(int err) { return std::strerror(err); }

bool FillAddress(const QString& path, sockaddr_un& addr) {
  const QByteArray bytes = QFile::encodeName(path);
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (bytes.size() >= static_cast<qsizetype>(sizeof addr.sun_path)) return false;
  std::memcpy(addr.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
  return true;
}

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

QStringList SplitMessageLines(const QString& text) {
  QString t = text;
  t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QStringList lines = t.split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.constLast().isEmpty()) lines.removeLast();
  return lines;
}

// ---- listener -------------------------------------------------------------------------------------

TSocketListenerThread::TSocketListenerThread(TLinuxAppInstance* owner, int listenFd, int stopFd)
    : TAppInstanceThread(owner), FListenFd(listenFd), FStopFd(stopFd) {}

void TSocketListenerThread::run() {
  for (;;) {
    pollfd fds[2] = {{FStopFd, POLLIN, 0}, {FListenFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      qWarning("Single-instance guard: listener stopped: %s", ErrorText(errno));
      return;
    }
    if (fds[0].revents != 0) return;
    if (fds[1].revents == 0) continue;
    const int client = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EPROTO) continue;
      // The process keeps the guard but no longer answers further starts.
      qWarning("Single-instance guard: listener stopped: %s", ErrorText(errno));
      return;
    }
    ServeClient(client);
    ::close(client);
  }
}

void TSocketListenerThread::ServeClient(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
    qWarning("Single-instance guard: refused a connection from another user");
    return;
  }
  QByteArray message;
  char buffer[4096];
  const auto deadline = Clock::now() + std::chrono::milliseconds(TLinuxAppInstance::kReadTimeoutMs);
  // The sender writes once its connection is complete, so its bytes may come later than the
  // connection: read until it closes its end, within the time limit.
  for (;;) {
    pollfd fds[2] = {{FStopFd, POLLIN, 0}, {fd, POLLIN, 0}};
    const int wait = RemainingMs(deadline);
    if (wait == 0) {
      qWarning("Single-instance guard: dropped a message that did not arrive in time");
      return;
    }
    const int n = ::poll(fds, 2, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[0].revents != 0) return;
    if (n == 0) continue;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    if (got == 0) break;
    if (message.size() + got > TLinuxAppInstance::kMaxMessageBytes) {
      qWarning("Single-instance guard: dropped a message larger than %d bytes", TLinuxAppInstance::kMaxMessageBytes);
      return;
    }
    message.append(buffer, got);
  }
  if (message.isEmpty()) return;  // a connection without bytes is no hand-over
  FOwner->PostParams(SplitMessageLines(QString::fromUtf8(message)));
}

// ---- guard ----------------------------------------------------------------------------------------

TLinuxAppInstance::TLinuxAppInstance(const QString& instanceId) : TAppInstance(instanceId) {}

TLinuxAppInstance::~TLinuxAppInstance() {
  // The lock-acquire thread may be setting up the listener: it goes first.
  StopLockAcquire();
  StopListener();
  std::lock_guard<std::mutex> lock(FGuardLock);
  if (FListenFd >= 0 && !FSocketPath.isEmpty()) ::unlink(QFile::encodeName(FSocketPath).constData());
  CloseFd(FListenFd);
  CloseFd(FStopFd);
  CloseFd(FLockFd);  // releases the guard; last, so nobody binds the socket while it is being removed
}

void TLinuxAppInstance::StopListener() {
  std::unique_ptr<TSocketListenerThread> thread;
  {
    std::lock_guard<std::mutex> lock(FGuardLock);
    thread = std::move(FListenerThread);
    if (thread && FStopFd >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t ignored = ::write(FStopFd, &one, sizeof one);
    }
  }
  if (thread) thread->wait();
}

namespace {

// "/AppInstance-" + 32 hex digits + ".sock": what the guard adds to its directory for the socket.
constexpr qsizetype kSocketNameLength = 13 + 32 + 5;

// A folder that only this user can enter and change: a directory (not a link), owned by this user,
// with no access for the group or others. `what` names the folder in the log.
bool IsPrivateFolder(const QByteArray& path, bool followLink, const char* what) {
  struct stat st {};
  const int rc = followLink ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st);
  if (rc != 0) {
    qWarning("Single-instance guard: cannot read %s %s: %s", what, path.constData(), ErrorText(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    qWarning("Single-instance guard: %s %s is not a private directory of this user", what, path.constData());
    return false;
  }
  return true;
}

// The guard's directory inside `dir`, created when missing, when it can hold the guard's files.
bool UsableGuardDirectory(const QString& dir) {
  const QByteArray path = QFile::encodeName(dir);
  if (path.size() + kSocketNameLength >= static_cast<qsizetype>(sizeof(sockaddr_un::sun_path))) {
    qWarning("Single-instance guard: %s is too long a path for the socket", path.constData());
    return false;
  }
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
    qWarning("Single-instance guard: cannot create %s: %s", path.constData(), ErrorText(errno));
    return false;
  }
  return IsPrivateFolder(path, false, "directory");
}

}  // namespace

QString TLinuxAppInstance::PrivateDirectory() {
  // The runtime folder counts only when it is what it must be: the user's own, closed to others.
  // Otherwise, or when its guard directory can't be used, the one in /tmp (whose sticky bit keeps
  // others from replacing it once it is ours).
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) &&
      IsPrivateFolder(QFile::encodeName(runtime), true, "runtime folder")) {
    const QString dir = runtime + QStringLiteral("/echoplot");
    if (UsableGuardDirectory(dir)) return dir;
  }
  const QString fallback = QStringLiteral("/tmp/echoplot-%1").arg(::geteuid());
  if (UsableGuardDirectory(fallback)) return fallback;
  // The program then runs without forwarding; its database lock still keeps a second one out.
  return QString();
}

TGuardResult TLinuxAppInstance::TryBecomeFirstInstance() {
  std::lock_guard<std::mutex> lock(FGuardLock);
  if (FLockFd >= 0) return TGuardResult::grOwned;
  const QString dir = PrivateDirectory();
  if (dir.isEmpty()) return TGuardResult::grFailed;
  const QString base = dir + QStringLiteral("/AppInstance-") + InstanceID();
  const QByteArray lockPath = QFile::encodeName(base + QStringLiteral(".lock"));
  int lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) {
    qWarning("Single-instance guard: cannot open %s: %s", lockPath.constData(), ErrorText(errno));
    return TGuardResult::grFailed;
  }
  if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(lockFd);
    if (err == EWOULDBLOCK) return TGuardResult::grOtherOwner;
    qWarning("Single-instance guard: cannot lock %s: %s", lockPath.constData(), ErrorText(err));
    return TGuardResult::grFailed;
  }
  // The lock is ours: a socket file left by an earlier owner is stale.
  const QString socketPath = base + QStringLiteral(".sock");
  sockaddr_un addr{};
  int listenFd = -1, stopFd = -1;
  bool bound = false;
  auto fail = [&](const char* what) {
    const int err = errno;
    qWarning("Single-instance guard: %s failed for %s: %s", what, QFile::encodeName(socketPath).constData(),
             ErrorText(err));
    if (bound) ::unlink(addr.sun_path);
    if (listenFd >= 0) ::close(listenFd);
    if (stopFd >= 0) ::close(stopFd);
    ::close(lockFd);
    return TGuardResult::grFailed;
  };
  if (!FillAddress(socketPath, addr)) {
    errno = ENAMETOOLONG;
    return fail("socket address");
  }
  ::unlink(addr.sun_path);
  listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd < 0) return fail("socket");
  if (::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind");
  bound = true;
  if (::listen(listenFd, 8) != 0) return fail("listen");
  stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd < 0) return fail("eventfd");
  FLockFd = lockFd;
  FListenFd = listenFd;
  FStopFd = stopFd;
  FSocketPath = socketPath;
  FListenerThread = std::make_unique<TSocketListenerThread>(this, FListenFd, FStopFd);
  FListenerThread->start();
  SetFirstInstance();
  return TGuardResult::grOwned;
}

bool TLinuxAppInstance::SendParams(const QStringList& params) {
  QByteArray message;
  for (const QString& line : params) message += line.toUtf8() + "\r\n";
  const QString dir = PrivateDirectory();
  if (dir.isEmpty()) return false;
  sockaddr_un addr{};
  if (!FillAddress(dir + QStringLiteral("/AppInstance-") + InstanceID() + QStringLiteral(".sock"), addr))
    return false;
  // The first instance may be between taking the lock and listening: wait up to 5 s for it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kSendWaitMs);
  int fd = -1;
  for (;;) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    const int err = errno;
    ::close(fd);
    fd = -1;
    if ((err != ENOENT && err != ECONNREFUSED && err != EAGAIN && err != EINTR) || RemainingMs(deadline) == 0)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  timeval timeout{kSendWaitMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  qsizetype sent = 0;
  bool ok = true;
  while (sent < message.size()) {
    const ssize_t n = ::send(fd, message.constData() + sent, static_cast<size_t>(message.size() - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    sent += n;
  }
  ::close(fd);
  return ok;
}

}  // namespace echoplot
