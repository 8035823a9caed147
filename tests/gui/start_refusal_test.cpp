// Why a start is refused, with the built program itself: the data folder cannot be used (it cannot be
// written or made, something else is in its place), the database cannot be opened (a folder in its
// place, a loop of links, a link that leads nowhere, another user's private file) or its file system
// refuses locks. The refusal is in the program's language with the system's reason, on stderr as in
// its box, and names its file or folder plainly on stderr, without the marks that isolate it in the
// box; the box is closed by SIGTERM. A database that the program can read but not write is no refusal:
// the start says so and why, in the same two forms, and offers to go on. Offscreen, no hosts. Skipped
// when the program is not built.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include "shared/foreign_database.h"
#include "shared/no_locks_mount.h"
#include "shared/unwritable_file.h"
#include "support/temp_folder.h"

namespace {

using echoplot::test::TTempFolder;

QString BuiltProgram() {
  return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../echoplot"));
}

// How the program is started, and what its refusal must say then.
struct TLanguageCase {
  const char* Name;
  const char* Lang;      // LANG
  const char* Language;  // LANGUAGE
  bool German;           // the language the program chooses from these
};
const TLanguageCase kLanguages[] = {
    {"English", "C.UTF-8", "en", false},
    {"German", "de_DE.UTF-8", "de", true},
    // The program speaks English in a C locale, where the C library would give its texts in German.
    {"English with the C library's texts in German", "C.UTF-8", "de", false},
};

constexpr uid_t kOtherUser = 65534;  // nobody

class StartRefusalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QFileInfo(BuiltProgram()).isExecutable()) GTEST_SKIP() << "the program is not built";
    // A short path under /tmp: the single-instance socket lies in the runtime folder.
    ASSERT_FALSE(Home.Path().empty());
    ::chmod(Home.Path().c_str(), 0755);  // another user's start must reach its own folders in it
  }

  std::string Folder(const std::string& name, mode_t mode = 0700, uid_t owner = ::geteuid()) {
    const std::string path = Home / name;
    QDir().mkpath(QString::fromStdString(path));
    ::chmod(path.c_str(), mode);
    if (::lchown(path.c_str(), owner, owner) != 0) ADD_FAILURE() << "cannot give " << path << " away";
    return path;
  }

  // Starts the program on the data home `dataHome`, waits for its refusal on stderr, closes the
  // box and returns what it wrote there; `exitCode` gets its status (-1: it did not end).
  // `prepare`, when given, runs in the started child before the program (system calls only: the test has threads).
  QString Refusal(const std::string& dataHome, const TLanguageCase& language, int& exitCode, bool asOtherUser = false,
                  std::function<void()> prepare = {}) {
    const uid_t user = asOtherUser ? kOtherUser : ::geteuid();
    const std::string who = asOtherUser ? "other" : "self";
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), QString::fromStdString(Folder("home-" + who, 0700, user)));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(Folder("config-" + who, 0700, user)));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(Folder("run-" + who, 0700, user)));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(dataHome));
    env.insert(QStringLiteral("LANG"), QString::fromLatin1(language.Lang));
    env.insert(QStringLiteral("LANGUAGE"), QString::fromLatin1(language.Language));
    QProcess program;
    program.setProcessEnvironment(env);
    if (asOtherUser) {
      program.setChildProcessModifier([] {
        // System calls only: the test has threads.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(97);
      });
    } else if (prepare) {
      program.setChildProcessModifier(prepare);
    }
    program.start(asOtherUser ? ProgramForOtherUser() : BuiltProgram(), {});
    exitCode = -1;
    if (!program.waitForStarted(60000)) return QStringLiteral("(not started)");
    // Generous for a loaded machine; over as soon as the message is there.
    QString err;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000 && program.state() != QProcess::NotRunning) {
      program.waitForReadyRead(100);
      err += QString::fromUtf8(program.readAllStandardError());
      if (err.contains(QStringLiteral("Echoplot: ")) && err.endsWith(QLatin1Char('\n'))) break;
    }
    program.terminate();  // closes the message box
    if (!program.waitForFinished(60000)) {
      program.kill();
      program.waitForFinished(5000);
      return err;
    }
    err += QString::fromUtf8(program.readAllStandardError());
    exitCode = program.exitCode();
    return err;
  }

  // The build tree may lie where another user cannot go (a clone in root's home, mode 700): that user
  // starts a copy of the program in the test's own folder.
  QString ProgramForOtherUser() {
    const std::string copy = Home / "echoplot";
    std::error_code error;
    std::filesystem::copy_file(BuiltProgram().toStdString(), copy,
                               std::filesystem::copy_options::overwrite_existing, error);
    EXPECT_FALSE(error) << "cannot copy the program: " << error.message();
    return QString::fromStdString(copy);
  }

  // A data home whose database lies in a data folder that `prepare` fills (it gets the database's path).
  template <typename Prepare>
  std::string DataHome(const std::string& name, Prepare prepare) {
    const std::string home = Folder(name, 0755);
    const std::string data = Folder(name + "/Quorvel/Echoplot", 0755);
    prepare(data + "/Echoplot.db");
    return home;
  }

  // The refusal's line on stderr, and the name in it as it is: a name copied from a terminal must not
  // carry the invisible marks that keep its direction apart in the box.
  static void ExpectRefusalLine(const QString& err, const QString& line) {
    EXPECT_TRUE(err.contains(QStringLiteral("Echoplot: ") + line + QLatin1Char('\n')))
        << "expected: " << line.toStdString() << "\nstderr: " << err.toStdString();
    EXPECT_FALSE(err.contains(QChar(0x2068)) || err.contains(QChar(0x2069))) << err.toStdString();
  }

  TTempFolder Home{"ep-refusal"};
};

TEST_F(StartRefusalTest, AnUnusableDataFolderIsRefusedInTheProgramsLanguage) {
  // Root writes wherever it likes: a folder that cannot be written is refused to another user.
  const bool asOtherUser = ::geteuid() == 0;
  const uid_t owner = asOtherUser ? kOtherUser : ::geteuid();
  struct {
    const char* Why;
    std::string DataHome;
    bool ReadOnly;  // started as another user when the test runs as root
    const char* English;  // "%1": the data folder
    const char* German;
  } cases[] = {
      {"a data folder that cannot be written",
       [&] {
         const std::string home = Folder("readonly", 0755, owner);
         Folder("readonly/Quorvel", 0755, owner);
         Folder("readonly/Quorvel/Echoplot", 0555, owner);
         return home;
       }(),
       true, "The data folder %1 is not writable: Permission denied",
       "In den Datenordner %1 kann nicht geschrieben werden: Keine Berechtigung"},
      {"a folder that cannot be written where the data folder is to be made",
       [&] {
         const std::string home = Folder("readonly-parent", 0755, owner);
         Folder("readonly-parent/Quorvel", 0555, owner);
         return home;
       }(),
       true, "Cannot create the data folder %1: Permission denied",
       "Der Datenordner %1 kann nicht angelegt werden: Keine Berechtigung"},
      {"a file in the data folder's place",
       [&] {
         const std::string home = Folder("file", 0755);
         Folder("file/Quorvel", 0755);
         const int fd = ::open((home + "/Quorvel/Echoplot").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
         EXPECT_GE(fd, 0);
         ::close(fd);
         return home;
       }(),
       false, "The data folder %1 is not a folder", "Der Datenordner %1 ist kein Ordner"},
      {"a file in the place of the folder that holds it",
       [&] {
         const std::string home = Folder("file-above", 0755);
         const int fd = ::open((home + "/Quorvel").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
         EXPECT_GE(fd, 0);
         ::close(fd);
         return home;
       }(),
       false, "Cannot create the data folder %1: Not a directory",
       "Der Datenordner %1 kann nicht angelegt werden: Ist kein Verzeichnis"},
  };
  for (const auto& c : cases) {
    const QString folder = QString::fromStdString(c.DataHome + "/Quorvel/Echoplot");
    for (const TLanguageCase& language : kLanguages) {
      SCOPED_TRACE(std::string(c.Why) + ", " + language.Name);
      int exitCode = 0;
      const QString err = Refusal(c.DataHome, language, exitCode, c.ReadOnly && asOtherUser);
      ExpectRefusalLine(err, QString::fromUtf8(language.German ? c.German : c.English).arg(folder));
      EXPECT_EQ(exitCode, 1) << err.toStdString();
    }
  }
}

TEST_F(StartRefusalTest, ADatabaseThatCannotBeOpenedIsRefusedWithTheSystemsReason) {
  struct {
    const char* Why;
    std::string DataHome;
    const char* English;
    const char* German;
  } cases[] = {
      {"a folder in the database's place",
       DataHome("folder", [](const std::string& db) { ::mkdir(db.c_str(), 0755); }), "Is a directory",
       "Ist ein Verzeichnis"},
      {"a loop of symbolic links",
       DataHome("loop", [](const std::string& db) { EXPECT_EQ(::symlink(db.c_str(), db.c_str()), 0); }),
       "Too many levels of symbolic links", "Zu viele Ebenen symbolischer Verknüpfungen"},
      {"a symbolic link into a folder that does not exist",
       DataHome("dangling",
                [this](const std::string& db) {
                  EXPECT_EQ(::symlink((Home / "nowhere/Echoplot.db").c_str(), db.c_str()), 0);
                }),
       "No such file or directory", "Datei oder Verzeichnis nicht gefunden"},
  };
  for (const auto& c : cases) {
    for (const TLanguageCase& language : kLanguages) {
      SCOPED_TRACE(std::string(c.Why) + ", " + language.Name);
      int exitCode = 0;
      const QString err = Refusal(c.DataHome, language, exitCode);
      const QString db = QString::fromStdString(c.DataHome + "/Quorvel/Echoplot/Echoplot.db");
      ExpectRefusalLine(err, language.German ? QStringLiteral("Die Datenbank %1 kann nicht verwendet werden: %2")
                                                   .arg(db, QString::fromUtf8(c.German))
                                             : QStringLiteral("The database %1 cannot be used: %2")
                                                   .arg(db, QString::fromUtf8(c.English)));
      EXPECT_EQ(exitCode, 1) << err.toStdString();
    }
  }
}

// A folder shared by several users (mode 1777) that holds another user's database, readable only by
// that user.
TEST_F(StartRefusalTest, AnotherUsersPrivateDatabaseIsRefusedWithTheSystemsReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the program as another user";
  const std::string home = DataHome("shared", [](const std::string& db) {
    const int fd = ::open(db.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    ::close(fd);
    ::chmod(db.c_str(), 0600);
  });
  ::chmod((home + "/Quorvel/Echoplot").c_str(), 01777);
  for (const TLanguageCase& language : kLanguages) {
    SCOPED_TRACE(language.Name);
    int exitCode = 0;
    const QString err = Refusal(home, language, exitCode, true);
    const QString db = QString::fromStdString(home + "/Quorvel/Echoplot/Echoplot.db");
    ExpectRefusalLine(err, language.German
                               ? QStringLiteral("Die Datenbank %1 kann nicht verwendet werden: Keine Berechtigung").arg(db)
                               : QStringLiteral("The database %1 cannot be used: Permission denied").arg(db));
    EXPECT_EQ(exitCode, 1) << err.toStdString();
  }
}

// The first start on a full disk: the data folder and the database's lock are made, but the database cannot be
// written. The program is started in a mount namespace of its own, with a small file system that a file fills
// on its data home, so that nothing of it is seen outside.
TEST_F(StartRefusalTest, ADatabaseThatCannotBeSetUpIsRefusedOnStderrToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system for the program";
  const std::string home = Folder("full", 0755);
  const std::string filler = home + "/filler";
  const auto fullDisk = [home, filler] {
    // Errors end the child with a status of their own, which the test reports.
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(91);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(92);
    if (::mount("tmpfs", home.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) ::_exit(93);
    const int fd = ::open(filler.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) ::_exit(94);
    static char block[4096];
    while (::write(fd, block, sizeof block) > 0) {
    }
    ::close(fd);
  };
  for (const TLanguageCase& language : kLanguages) {
    SCOPED_TRACE(language.Name);
    int exitCode = 0;
    const QString err = Refusal(home, language, exitCode, false, fullDisk);
    const QString db = QString::fromStdString(home + "/Quorvel/Echoplot/Echoplot.db");
    ExpectRefusalLine(err, language.German ? QStringLiteral("Der Datenträger ist voll: %1 kann nicht geschrieben werden.").arg(db)
                                           : QStringLiteral("The disk is full: %1 cannot be written.").arg(db));
    EXPECT_EQ(exitCode, 1) << err.toStdString();
  }
  EXPECT_FALSE(std::filesystem::exists(filler)) << "the file system stayed the program's own";
}

// A database that the user can read but not write: its mode, or an owner left by a run with sudo.
// SQLite opens it for reading only, so nothing would be saved: the start says so at once, with the
// reason, in the program's language, on stderr and in its box (SIGTERM closes the box: the program
// then ends without a window, status 0).
TEST_F(StartRefusalTest, ADatabaseThatCannotBeWrittenIsToldAtTheStart) {
  // Root writes whatever the mode says: the program runs as another user then.
  const bool asOtherUser = ::geteuid() == 0;
  const uid_t user = asOtherUser ? kOtherUser : ::geteuid();
  struct {
    const char* Why;
    const char* Name;
    mode_t Mode;
    bool RootsFile;
    const char* English;  // the reason
    const char* German;
  } cases[] = {
      {"the user's own file of mode 0444", "mode", 0444, false, "the file's permissions r--r--r-- allow no writing",
       "die Zugriffsrechte der Datei r--r--r-- erlauben kein Schreiben"},
      {"a file that a run with sudo left to root", "root", 0644, true, "the file belongs to the user root",
       "die Datei gehört dem Benutzer root"},
  };
  for (const auto& c : cases) {
    if (c.RootsFile && !asOtherUser) {
      std::printf("Not tried: %s: needs root to give the file to root\n", c.Why);
      continue;
    }
    const std::string home = Folder(c.Name, 0755, user);
    Folder(std::string(c.Name) + "/Quorvel", 0755, user);
    const std::string data = Folder(std::string(c.Name) + "/Quorvel/Echoplot", 0755, user);
    const std::string db = data + "/Echoplot.db";
    {
      echoplot::TEchoplotDB made(db);
      echoplot::TDBLock lock(made);
      made.Exec("INSERT INTO HOST (ADDRESS) VALUES ('192.0.2.1')");
    }
    const uid_t owner = c.RootsFile ? 0 : user;
    ASSERT_EQ(::chown(db.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(db.c_str(), c.Mode), 0);
    const std::string before = echoplot::test::FileBytes(db);
    for (const TLanguageCase& language : kLanguages) {
      SCOPED_TRACE(std::string(c.Why) + ", " + language.Name);
      int exitCode = -1;
      const QString err = Refusal(home, language, exitCode, asOtherUser);
      const QString file = QString::fromStdString(db);
      ExpectRefusalLine(
          err, language.German
                   ? QStringLiteral("Echoplot kann die Datenbank %1 lesen, aber nicht schreiben: %2. Solange Echoplot "
                                    "läuft, wird nichts gespeichert. Machen Sie die Datei für Ihren Benutzer schreibbar "
                                    "und starten Sie Echoplot neu.")
                         .arg(file, QString::fromUtf8(c.German))
                   : QStringLiteral("Echoplot can read the database %1 but cannot write it: %2. Nothing will be saved "
                                    "while Echoplot runs. Make the file writable for your user and restart Echoplot.")
                         .arg(file, QString::fromUtf8(c.English)));
      EXPECT_EQ(exitCode, 0) << err.toStdString();
    }
    EXPECT_TRUE(echoplot::test::FileBytes(db) == before) << "the file was written";
  }
}

// A database on a read-only mount, or one with the immutable attribute: no change of the file's mode
// or owner makes it writable, so the start's advice is what lifts the cause instead. Root, which no
// mode holds back, meets both; the mount is made in a mount namespace of the started program's own.
TEST_F(StartRefusalTest, TheAdviceForADatabaseThatCannotBeWrittenFitsTheCause) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a read-only mount and the immutable attribute";
  struct {
    const char* Why;
    bool Mount;  // a read-only bind mount of the file; otherwise the immutable attribute
    const char* English;
    const char* German;
  } cases[] = {
      {"a read-only mount", true,
       "its file system is mounted read-only. Nothing will be saved while Echoplot runs. Have the file system "
       "mounted for writing and restart Echoplot.",
       "Ihr Dateisystem ist schreibgeschützt eingehängt. Solange Echoplot läuft, wird nichts gespeichert. Lassen Sie "
       "das Dateisystem beschreibbar einhängen und starten Sie Echoplot neu."},
      {"the immutable attribute", false,
       "the file is marked immutable. Nothing will be saved while Echoplot runs. Have the immutable attribute removed "
       "from the file (chattr -i, as the administrator) and restart Echoplot.",
       "die Datei ist als unveränderlich markiert. Solange Echoplot läuft, wird nichts gespeichert. Lassen Sie das "
       "Attribut „unveränderlich“ von der Datei entfernen (chattr -i, als Administrator) und starten Sie Echoplot "
       "neu."},
  };
  for (const auto& c : cases) {
    std::string db;
    const std::string home = DataHome(c.Mount ? "mount" : "immutable", [&db](const std::string& file) {
      db = file;
      echoplot::TEchoplotDB made(file);
      echoplot::TDBLock lock(made);
      made.Exec("INSERT INTO HOST (ADDRESS) VALUES ('192.0.2.1')");
    });
    std::unique_ptr<echoplot::test::TUnwritableFile> immutable;
    if (!c.Mount) {
      immutable = std::make_unique<echoplot::test::TUnwritableFile>(db);
      if (!immutable->Unavailable().empty()) {
        std::printf("Not tried: %s: %s\n", c.Why, immutable->Unavailable().c_str());
        continue;
      }
    }
    const std::string before = echoplot::test::FileBytes(db);
    const std::function<void()> readOnlyMount = [file = db.c_str()] {
      // System calls only: the test has threads.
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(file, file, nullptr, MS_BIND, nullptr) != 0 ||
          ::mount(nullptr, file, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        ::_exit(96);
    };
    for (const TLanguageCase& language : kLanguages) {
      SCOPED_TRACE(std::string(c.Why) + ", " + language.Name);
      int exitCode = -1;
      const QString err = Refusal(home, language, exitCode, false, c.Mount ? readOnlyMount : std::function<void()>());
      const QString file = QString::fromStdString(db);
      ExpectRefusalLine(err, language.German
                                 ? QStringLiteral("Echoplot kann die Datenbank %1 lesen, aber nicht schreiben: ").arg(file) +
                                       QString::fromUtf8(c.German)
                                 : QStringLiteral("Echoplot can read the database %1 but cannot write it: ").arg(file) +
                                       QString::fromUtf8(c.English));
      EXPECT_EQ(exitCode, 0) << err.toStdString();
    }
    EXPECT_TRUE(echoplot::test::FileBytes(db) == before) << "the file was written";
  }
}

// A file system that refuses locks, as an NFS mount without its lock service: the refusal says so,
// with the system's reason.
TEST_F(StartRefusalTest, AFileSystemWithoutLocksIsNamedWithTheSystemsReason) {
  const test_support::TNoLocksMount mount(Folder("files", 0755), Folder("mount", 0755));
  if (!mount.Unavailable().empty()) GTEST_SKIP() << mount.Unavailable();
  for (const TLanguageCase& language : kLanguages) {
    SCOPED_TRACE(language.Name);
    int exitCode = 0;
    const QString err = Refusal(mount.Path(), language, exitCode);
    const QString db = QString::fromStdString(mount.Path() + "/Quorvel/Echoplot/Echoplot.db");
    const QString expected =
        language.German ? QStringLiteral("Das Dateisystem der Datenbank %1 unterstützt keine Dateisperren (Keine Sperren "
                                         "verfügbar). Echoplot braucht").arg(db)
                        : QStringLiteral("The file system of the database %1 does not support file locks (No locks "
                                         "available). Echoplot needs").arg(db);
    EXPECT_TRUE(err.contains(QStringLiteral("Echoplot: ") + expected)) << err.toStdString();
    EXPECT_FALSE(err.contains(QChar(0x2068)) || err.contains(QChar(0x2069))) << err.toStdString();
    EXPECT_EQ(exitCode, 1) << err.toStdString();
  }
}

}  // namespace
