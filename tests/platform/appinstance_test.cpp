// test-labels: gui threads
// The single-instance guard across real processes: this executable runs itself again as the other
// instance (ECHOPLOT_CHILD_MODE) with a private runtime directory of its own.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

#include "Platform/AppInstance.Linux.h"
#include "Platform/AppInstance.h"
#include "shared/short_temp_folder.h"
#include "support/TestSupport.h"

namespace echoplot {
namespace {

using test::TChild;
using test::WaitFor;

const QString kFakeExe = QStringLiteral("/opt/echoplot-test/echoplot");

void Print(const QString& line) { test::PrintLine(line); }

// ---- the other process ------------------------------------------------------------------------------

int RunChild(const QString& mode, int argc, char** argv) {
  // Before any Qt object opens descriptors of its own.
  if (mode == QLatin1String("fds")) {
    // Lists where this process's open descriptors lead.
    const QDir fdDir(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fdDir.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
      Print(QStringLiteral("fd:") + QFile::symLinkTarget(fdDir.filePath(name)) + QStringLiteral(" ") +
            QString::fromLatin1(QFile::encodeName(fdDir.filePath(name))));
    return 0;
  }
  QCoreApplication app(argc, argv);
  if (mode == QLatin1String("instance")) {
    auto guard = CheckSingleInstance(kFakeExe, app.arguments());
    Print(guard->IsFirstInstance() ? QStringLiteral("first") : QStringLiteral("second"));
    if (!guard->IsFirstInstance()) return 0;
    guard->SetOnParamsReceived(nullptr, [&app](TAppInstance*, const QStringList& params) {
      for (const QString& p : params) Print(QStringLiteral("recv:") + p);
      app.quit();
    });
    QTimer::singleShot(15000, &app, &QCoreApplication::quit);
    app.exec();
    return 0;
  }
  return 2;
}

// ---- helpers ------------------------------------------------------------------------------------

QString LockPath(const QString& exe) {
  return qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/echoplot/AppInstance-") +
         TAppInstance::ComputeInstanceID(exe) + QStringLiteral(".lock");
}

// True when some process holds the guard's lock (probed without taking it for long).
bool LockHeld(const QString& exe) {
  const int fd = ::open(QFile::encodeName(LockPath(exe)).constData(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

struct TReceived {
  QList<QStringList> Messages;
  void Attach(TAppInstance& guard, QObject* context = nullptr) {
    guard.SetOnParamsReceived(context, [this](TAppInstance*, const QStringList& p) { Messages << p; });
  }
};

// ---- tests --------------------------------------------------------------------------------------

TEST(InstanceId, IsTheLowerCaseHexMd5OfThePath) {
  struct {
    const char* Path;
    const char* Id;
  } cases[] = {
      {"/usr/bin/echoplot", "f43e13237e143f80fb6d0535bed13792"},
      {"/usr/bin/Echoplot", "42324598d240ac4a72512228c1f0a933"},  // letter case is not folded
      {"/opt/echoplot/echoplot", "4f0fc03039be878b16dda7dbd09254a3"},  // another folder, another id
      {"/home/zo\u00eb/Programme/echoplot", "16231dcc7194f142fc1e968fd6700c62"},  // UTF-8 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(TAppInstance::ComputeInstanceID(QString::fromUtf8(c.Path)), c.Id) << c.Path;
}

TEST(InstanceId, RestartSwitchIsExactlySlashOrMinusRestart) {
  struct {
    QStringList Args;
    bool Expected;
  } cases[] = {
      {{"prog", "/restart"}, true},
      {{"prog", "a", "-restart"}, true},
      {{"prog", "/Restart"}, false},  // case-sensitive
      {{"prog", "restart"}, false},
      {{"prog", "--restart"}, false},
      {{"/restart"}, false},  // the program name is not an argument
  };
  for (const auto& c : cases) EXPECT_EQ(HasRestartSwitch(c.Args), c.Expected) << c.Args.join(' ').toStdString();
}

TEST(SingleInstance, SecondProcessForwardsItsArgumentsAndExits) {
  auto guard = CheckSingleInstance(kFakeExe, {QStringLiteral("prog")});
  ASSERT_TRUE(guard->IsFirstInstance());
  TReceived received;
  received.Attach(*guard);

  TChild child;
  ASSERT_TRUE(child.Start(QStringLiteral("instance"), {QStringLiteral("alpha"), QStringLiteral("b c"),
                                           QStringLiteral("gr\u00fc\u00dfe \u2713"), QStringLiteral("two\nlines")}));
  ASSERT_TRUE(child.Finish());
  EXPECT_EQ(child.Lines, QStringList{QStringLiteral("second")});
  ASSERT_TRUE(WaitFor([&] { return !received.Messages.isEmpty(); }));
  // Executable path first, then each argument; a line break inside an argument splits it.
  EXPECT_EQ(received.Messages.value(0),
            (QStringList{kFakeExe, "alpha", "b c", QStringLiteral("gr\u00fc\u00dfe \u2713"), "two", "lines"}));

  // Another executable path is another instance.
  auto other = CheckSingleInstance(kFakeExe + QStringLiteral("2"), {QStringLiteral("prog")});
  EXPECT_TRUE(other->IsFirstInstance());
}

TEST(SingleInstance, HandlerDoesNotRunOnceItsWindowIsGone) {
  auto guard = CheckSingleInstance(kFakeExe, {QStringLiteral("prog")});
  ASSERT_TRUE(guard->IsFirstInstance());
  auto window = std::make_unique<QObject>();
  TReceived received;
  received.Attach(*guard, window.get());
  window.reset();

  TChild child;
  ASSERT_TRUE(child.Start(QStringLiteral("instance"), {QStringLiteral("x")}));
  ASSERT_TRUE(child.Finish());
  EXPECT_EQ(child.Lines, QStringList{QStringLiteral("second")});
  // The hand-over arrives and is dropped: wait for the queued call to have been processed.
  WaitFor([] { return false; }, 500);
  EXPECT_TRUE(received.Messages.isEmpty());
}

TEST(SingleInstance, RestartWaitsForTheOldProcessAndTakesOver) {
  auto old = CheckSingleInstance(kFakeExe, {QStringLiteral("prog")});
  ASSERT_TRUE(old->IsFirstInstance());

  TChild restarted;
  ASSERT_TRUE(restarted.Start(QStringLiteral("instance"), {QStringLiteral("/restart"), QStringLiteral("keep")}));
  // First at once, while the old process still owns the guard.
  ASSERT_TRUE(WaitFor([&] { return restarted.Has(QStringLiteral("first")); }));
  WaitFor([] { return false; }, 200);
  EXPECT_TRUE(old->IsFirstInstance());

  old.reset();  // the old process goes away
  ASSERT_TRUE(WaitFor([] { return LockHeld(kFakeExe); }));

  // The restarted process now answers further starts.
  TLinuxAppInstance sender(TAppInstance::ComputeInstanceID(kFakeExe));
  ASSERT_TRUE(sender.SendParams({kFakeExe, QStringLiteral("hello")}));
  ASSERT_TRUE(restarted.Finish());
  EXPECT_EQ(restarted.Lines, (QStringList{"first", "recv:" + kFakeExe, "recv:hello"}));
}

TEST(SingleInstance, GuardDescriptorsAreNotInherited) {
  auto guard = CheckSingleInstance(kFakeExe, {QStringLiteral("prog")});
  ASSERT_TRUE(guard->IsFirstInstance());
  TChild child;
  ASSERT_TRUE(child.Start(QStringLiteral("fds"), {}));
  ASSERT_TRUE(child.Finish());
  ASSERT_FALSE(child.Lines.isEmpty());
  for (const QString& line : child.Lines) {
    EXPECT_FALSE(line.contains(QLatin1String("AppInstance-"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QLatin1String("socket:"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QLatin1String("eventfd"))) << line.toStdString();
  }
}

// Connects to the guard's socket directly.
int ConnectRaw(const QString& exe) {
  const QString path = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/echoplot/AppInstance-") +
                       TAppInstance::ComputeInstanceID(exe) + QStringLiteral(".sock");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof addr.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(SingleInstance, ListenerBoundsWaitAndSizeAndSurvivesBadClients) {
  auto guard = CheckSingleInstance(kFakeExe, {QStringLiteral("prog")});
  ASSERT_TRUE(guard->IsFirstInstance());
  TReceived received;
  received.Attach(*guard);

  const int empty = ConnectRaw(kFakeExe);  // connects and closes without a byte
  ASSERT_GE(empty, 0);
  ::close(empty);
  const int oversized = ConnectRaw(kFakeExe);  // more than the limit
  ASSERT_GE(oversized, 0);
  const std::string big(TLinuxAppInstance::kMaxMessageBytes + 10, 'x');
  ASSERT_EQ(::send(oversized, big.data(), big.size(), MSG_NOSIGNAL), static_cast<ssize_t>(big.size()));
  ::close(oversized);
  const int silent = ConnectRaw(kFakeExe);  // connects and never writes nor closes
  ASSERT_GE(silent, 0);

  TChild child;
  ASSERT_TRUE(child.Start(QStringLiteral("instance"), {QStringLiteral("after")}));
  ASSERT_TRUE(child.Finish());
  EXPECT_EQ(child.Lines, QStringList{QStringLiteral("second")});
  ASSERT_TRUE(WaitFor([&] { return !received.Messages.isEmpty(); }));
  ::close(silent);
  WaitFor([] { return false; }, 200);
  EXPECT_EQ(received.Messages, (QList<QStringList>{{kFakeExe, QStringLiteral("after")}}));
}

TEST(SingleInstance, RefusesPeersOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  auto guard = CheckSingleInstance(kFakeExe, {QStringLiteral("prog")});
  ASSERT_TRUE(guard->IsFirstInstance());
  TReceived received;
  received.Attach(*guard);
  // Open the private directory and socket for the test only, so that the credential check is what
  // stands in the way.
  const QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
  ::chmod(QFile::encodeName(dir).constData(), 0711);
  ::chmod(QFile::encodeName(dir + "/echoplot").constData(), 0711);
  ::chmod(QFile::encodeName(dir + "/echoplot/AppInstance-" + TAppInstance::ComputeInstanceID(kFakeExe) + ".sock").constData(), 0777);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = ConnectRaw(kFakeExe);
    if (fd < 0) ::_exit(4);
    const char msg[] = "/evil\r\nparam\r\n";
    // The listener may already have checked the credentials and closed the connection, in which case
    // the send fails: either way nothing may arrive.
    (void)::send(fd, msg, sizeof msg - 1, MSG_NOSIGNAL);
    ::close(fd);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::chmod(QFile::encodeName(dir + "/echoplot").constData(), 0700);
  ::chmod(QFile::encodeName(dir).constData(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not connect at all";
  WaitFor([] { return false; }, 500);
  EXPECT_TRUE(received.Messages.isEmpty());
}

TEST(SingleInstance, AnUnusableRuntimeFolderFallsBackToTmpAndStillForwards) {
  const QString saved = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // Short, so that each folder below is refused for its own fault and not for the length of its path.
  test_support::TShortTempFolder scratch("echoplot-fallback");
  ASSERT_TRUE(scratch.IsValid());
  const auto path = [&scratch](const char* name) { return QString::fromStdString(scratch / name); };
  const auto makePrivate = [](const QString& dir) {
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
  };
  QFile file(path("plain-file"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  makePrivate(path("open"));
  QDir().mkpath(path("open/echoplot"));
  ::chmod(QFile::encodeName(path("open/echoplot")).constData(), 0755);
  makePrivate(path("target"));
  makePrivate(path("linked"));
  QFile::link(path("target"), path("linked/echoplot"));
  QDir().mkpath(path("everybody"));
  ::chmod(QFile::encodeName(path("everybody")).constData(), 0777);
  const QString deep = path("deep/") + QString(50, QLatin1Char('d')) + QStringLiteral("/") + QString(50, QLatin1Char('e'));
  makePrivate(deep);
  struct {
    const char* Why;
    QString RuntimeDir;
    QString Logged;  // what the log says about it
  } cases[] = {
      {"runtime directory is a file", path("plain-file"), path("plain-file") + " is not a private directory"},
      {"guard directory open to others", path("open"), path("open/echoplot") + " is not a private directory"},
      {"guard directory is a symbolic link", path("linked"), path("linked/echoplot") + " is not a private directory"},
      {"runtime directory open to everybody", path("everybody"), path("everybody") + " is not a private directory"},
      {"runtime directory too deep for a socket path", deep, deep + "/echoplot is too long a path for the socket"},
  };
  const QString fallback = QStringLiteral("/tmp/echoplot-%1").arg(::geteuid());
  // An executable path of this process alone: every process of this user shares the fallback folder,
  // this test run from another build among them.
  const QString exe = kFakeExe + QStringLiteral("-%1").arg(::getpid());
  static QStringList messages;
  const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { messages << m; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(c.RuntimeDir));
    messages.clear();
    EXPECT_EQ(TLinuxAppInstance::PrivateDirectory(), fallback);
    EXPECT_TRUE(messages.join('\n').contains(c.Logged)) << "the log says why the runtime folder is not used: "
                                                         << messages.join('\n').toStdString();
    // The guard still works, in /tmp: a second start is a second instance and hands over.
    auto first = CheckSingleInstance(exe, {QStringLiteral("prog"), QStringLiteral("a")});
    TReceived received;
    received.Attach(*first);
    auto second = CheckSingleInstance(exe, {QStringLiteral("prog"), QStringLiteral("b")});
    EXPECT_TRUE(first->IsFirstInstance());
    EXPECT_FALSE(second->IsFirstInstance());
    EXPECT_TRUE(WaitFor([&] { return !received.Messages.isEmpty(); }));
  }
  qInstallMessageHandler(previous);
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(saved));
  QFile::remove(fallback + QStringLiteral("/AppInstance-") + TAppInstance::ComputeInstanceID(exe) +
                QStringLiteral(".lock"));
}

}  // namespace
}  // namespace echoplot

int main(int argc, char** argv) {
  const QByteArray mode = qgetenv("ECHOPLOT_CHILD_MODE");
  if (!mode.isEmpty()) return echoplot::RunChild(QString::fromLatin1(mode), argc, argv);
  // A private runtime directory of this run only, shared with the child processes. Short whatever
  // TMPDIR is, so that the socket path fits and the guard never falls back to the /tmp folder that
  // every process of this user shares; and outside TMPDIR, which another user may not enter.
  test_support::TShortTempFolder runtime("echoplot-instance");
  if (!runtime.IsValid()) return 1;
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.Path()));
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
