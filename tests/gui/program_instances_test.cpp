// One program per database, with the built program itself: a first start on a data folder of its own,
// then a second start on the same data folder that differs in what the single-instance socket
// depends on (runtime folder, executable path). The second must end at once, by handing over to the
// first or by refusing with a message; it never runs beside it. Offscreen windows, no hosts, so no
// probe is ever sent. Skipped when the program is not built.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "General/General.SQLiteDB.h"
#include "shared/short_temp_folder.h"
#include "shared/wait_for.h"

namespace {

QString BuiltProgram() {
  return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../echoplot"));
}

class ProgramInstancesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Home.isValid());
    ASSERT_TRUE(Runtimes.IsValid());
    DataFolder = Home.filePath(QStringLiteral("data/Quorvel/Echoplot"));
    ASSERT_TRUE(QDir().mkpath(DataFolder));
  }

  void TearDown() override {
    for (QProcess* process : {&First, &Second}) {
      if (process->state() == QProcess::NotRunning) continue;
      process->terminate();
      if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(2000);
      }
    }
    // The guard file that a copy's start left in the shared /tmp folder: its name is the copy's own.
    for (const QString& copy : Copies)
      QFile::remove(QStringLiteral("/tmp/echoplot-%1/AppInstance-%2.lock")
                        .arg(::geteuid())
                        .arg(QString::fromLatin1(QCryptographicHash::hash(copy.toUtf8(), QCryptographicHash::Md5).toHex())));
  }

  // A runtime folder of this user, closed to others unless `mode` says otherwise. Its socket path fits
  // whatever TMPDIR is, so that the program never falls back to the /tmp folder that every program of
  // this user shares (one there, of another test, would take the hand-over).
  QString RuntimeFolder(const QString& name, mode_t mode = 0700) {
    const QString path = QString::fromStdString(Runtimes / name.toStdString());
    EXPECT_TRUE(QDir().mkpath(path));
    ::chmod(QFile::encodeName(path).constData(), mode);
    return path;
  }

  // A private runtime folder whose guard folder someone made readable for everybody beforehand.
  QString GuardFolderOpenToOthers() {
    const QString runtime = RuntimeFolder(QStringLiteral("shared-guard"));
    RuntimeFolder(QStringLiteral("shared-guard/echoplot"), 0755);
    return runtime;
  }

  void Start(QProcess& process, const QString& program, const QString& runtime, const QString& data = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.isEmpty() ? Home.filePath(QStringLiteral("data")) : data);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), Home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    process.setProcessEnvironment(env);
    process.start(program, {});
    ASSERT_TRUE(process.waitForStarted(kSlowStart));
  }

  // A copy of the built program under a path of this test's own (a path of its own gives it a
  // single-instance guard of its own); empty when it cannot be made.
  QString OwnCopy(const QString& folder = QStringLiteral("own")) {
    const QString copy = Home.filePath(folder + QStringLiteral("/echoplot"));
    if (!QDir().mkpath(QFileInfo(copy).path()) || !QFile::copy(BuiltProgram(), copy) ||
        !QFile::setPermissions(copy, QFile::permissions(BuiltProgram())))
      return {};
    Copies.push_back(QFileInfo(copy).canonicalFilePath());  // the path the program names itself by
    return copy;
  }

  // Whether a program holds the database's guard (asked without taking it).
  bool DatabaseHeld() const {
    const QByteArray file = QFile::encodeName(DataFolder + QStringLiteral("/Echoplot.db"));
    const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = echoplot::OwnByteLockedElsewhere(fd) == 1;
    ::close(fd);
    return held;
  }

  // The first start is up once it holds the database. Not once the file exists: from the second start
  // on a data folder it exists before the program runs, and on a busy machine a second program
  // started then could reach the database first.
  void StartFirst(const QString& runtime, const QString& program = BuiltProgram()) {
    Start(First, program, runtime);
    ASSERT_TRUE_WITHIN(DatabaseHeld() || First.state() == QProcess::NotRunning, kSlowStart);
    ASSERT_EQ(First.state(), QProcess::Running) << First.readAllStandardError().toStdString();
    QTest::qWait(500);
    ASSERT_EQ(First.state(), QProcess::Running) << First.readAllStandardError().toStdString();
  }

  // How long a start or an end may take on a loaded machine (a shared CI runner); a program that is
  // quicker is not waited for.
  static constexpr int kSlowStart = 60000;  // milliseconds

  // The second start hands over to the first and ends (status 0), or says why it cannot run and
  // ends once its message box is closed (here by SIGTERM; status 1). The first goes on.
  void ExpectSecondEnds(const QString& program, const QString& runtime, const char* why, const QString& data = {}) {
    Start(Second, program, runtime, data);
    QString err;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kSlowStart && Second.state() != QProcess::NotRunning) {
      Second.waitForFinished(100);
      err += QString::fromUtf8(Second.readAllStandardError());
      if (err.contains(QStringLiteral("already running with the database"))) {
        Second.terminate();  // closes the message box
        break;
      }
    }
    const bool ended = Second.state() == QProcess::NotRunning || Second.waitForFinished(kSlowStart);
    EXPECT_TRUE(ended) << why << ": a second program runs on the same database";
    EXPECT_EQ(First.state(), QProcess::Running) << why;
    if (!ended) return;
    err += QString::fromUtf8(Second.readAllStandardError());
    if (Second.exitCode() != 0) {
      EXPECT_EQ(Second.exitCode(), 1) << why;
      EXPECT_TRUE(err.contains(QStringLiteral("already running with the database"))) << why << ": " << err.toStdString();
    }
  }

  QTemporaryDir Home;
  test_support::TShortTempFolder Runtimes{"echoplot-rt"};
  QString DataFolder;
  QProcess First;
  QProcess Second;
  QStringList Copies;  // of the program, made by OwnCopy
};

TEST_F(ProgramInstancesTest, ASecondStartWithAnotherRuntimeFolderIsRefused) {
  if (!QFileInfo(BuiltProgram()).isExecutable()) GTEST_SKIP() << "the program is not built";
  StartFirst(RuntimeFolder(QStringLiteral("runtime-a")));
  ExpectSecondEnds(BuiltProgram(), RuntimeFolder(QStringLiteral("runtime-b")), "another runtime folder");
  EXPECT_EQ(Second.exitCode(), 1) << "the sockets differ, so only the database lock can refuse it";
  First.terminate();
  ASSERT_TRUE(First.waitForFinished(kSlowStart));
  EXPECT_EQ(First.exitCode(), 0);
}

TEST_F(ProgramInstancesTest, UnusableRuntimeFoldersNeverLetTwoRun) {
  if (!QFileInfo(BuiltProgram()).isExecutable()) GTEST_SKIP() << "the program is not built";
  // Both starts fall back to the folder in /tmp that every program of this user shares. Another
  // program there with the same executable path (a start of the built program beside the tests) would
  // hold the guard of that path and take the hand-over: a copy of the program under a path of the
  // test's own has a guard that nothing else on the machine can hold.
  const QString program = OwnCopy();
  ASSERT_FALSE(program.isEmpty());
  struct {
    const char* Why;
    QString Runtime;
  } cases[] = {
      {"a runtime folder open to everybody", RuntimeFolder(QStringLiteral("open"), 0777)},
      {"a guard folder open to others", GuardFolderOpenToOthers()},
      {"a runtime folder too deep for a socket path",
       RuntimeFolder(QStringLiteral("deep/") + QString(60, QLatin1Char('d')) + QStringLiteral("/") +
                     QString(40, QLatin1Char('e')))},
  };
  for (const auto& c : cases) {
    StartFirst(c.Runtime, program);
    ExpectSecondEnds(program, c.Runtime, c.Why);
    First.terminate();
    ASSERT_TRUE(First.waitForFinished(kSlowStart)) << c.Why;
    EXPECT_EQ(First.exitCode(), 0) << c.Why;
  }
}

TEST_F(ProgramInstancesTest, TheSameProgramUnderAnotherPathIsRefused) {
  if (!QFileInfo(BuiltProgram()).isExecutable()) GTEST_SKIP() << "the program is not built";
  // Another executable path gives another instance id, so another socket.
  const QString copy = OwnCopy(QStringLiteral("elsewhere"));
  ASSERT_FALSE(copy.isEmpty());
  const QString runtime = RuntimeFolder(QStringLiteral("runtime"));
  StartFirst(runtime);
  ExpectSecondEnds(copy, runtime, "another executable path");
  EXPECT_EQ(Second.exitCode(), 1);
}

// One database, one program, whatever leads to it: another data folder whose database is a link to
// the first one's (a supported set-up: writes go through the link), and a second start after the
// lock file people take for stale has been deleted.
TEST_F(ProgramInstancesTest, EveryWayToTheSameDatabaseIsRefused) {
  if (!QFileInfo(BuiltProgram()).isExecutable()) GTEST_SKIP() << "the program is not built";
  const QString database = DataFolder + QStringLiteral("/Echoplot.db");
  struct {
    const char* Why;
    std::function<QString()> SecondDataHome;  // made once the first runs
  } cases[] = {
      {"a symbolic link to the database",
       [&] {
         const QString home = Home.filePath(QStringLiteral("symlinked"));
         EXPECT_TRUE(QDir().mkpath(home + QStringLiteral("/Quorvel/Echoplot")));
         EXPECT_TRUE(QFile::link(database, home + QStringLiteral("/Quorvel/Echoplot/Echoplot.db")));
         return home;
       }},
      {"a hard link to the database",
       [&] {
         const QString home = Home.filePath(QStringLiteral("hardlinked"));
         EXPECT_TRUE(QDir().mkpath(home + QStringLiteral("/Quorvel/Echoplot")));
         EXPECT_EQ(::link(QFile::encodeName(database).constData(),
                          QFile::encodeName(home + QStringLiteral("/Quorvel/Echoplot/Echoplot.db")).constData()),
                   0);
         return home;
       }},
      {"the lock file beside the database deleted",
       [&] {
         QFile::remove(database + QStringLiteral(".lock"));
         return Home.filePath(QStringLiteral("data"));
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Why);
    StartFirst(RuntimeFolder(QStringLiteral("runtime-first")));
    ExpectSecondEnds(BuiltProgram(), RuntimeFolder(QStringLiteral("runtime-second")), c.Why, c.SecondDataHome());
    EXPECT_EQ(Second.exitCode(), 1) << c.Why << ": only the database lock can refuse it";
    First.terminate();
    ASSERT_TRUE(First.waitForFinished(kSlowStart));
    EXPECT_EQ(First.exitCode(), 0);
  }
}

}  // namespace
