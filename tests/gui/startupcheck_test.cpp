// The start-up question for a database the program cannot use: the file is named, Quit leaves it as
// it is, "Start with a new database" keeps it under a dated name and the new database opens; a
// termination signal closes the question (the program's event loop does not run yet), and at exit a
// termination signal never waits on the box that reports a failed last write. A data folder that
// cannot be used refuses the start in the program's language.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "Common/Common.Lang.h"
#include "Core/Core.HostManager.h"
#include "Core/Core.Storage.h"
#include "GUI/GUI.Main.h"
#include "GUI/GUI.StartupCheck.h"
#include "GUI/GUI.PlainText.h"
#include "Platform/TerminationSignals.h"
#include "shared/unwritable_file.h"
#include "shared/wait_for.h"
#include "support/main_support.h"

namespace echoplot {
namespace {

class StartupCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Folder.isValid());
    Lang().SetLanguage("English");
    DbFile = Folder.filePath(QStringLiteral("Echoplot.db")).toStdString();
  }
  void Write(const QByteArray& bytes) {
    QFile file(QString::fromStdString(DbFile));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // Runs the check; `answer` gets the question box once it is shown.
  bool Run(const std::function<void(QMessageBox*)>& answer) {
    QTimer timer;
    bool answered = false;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (answered || box == nullptr) return;
      answered = true;
      answer(box);
    });
    timer.start(10);
    const bool result = ConfirmDatabaseAtStart(DbFile);
    Asked = answered;
    return result;
  }

  QTemporaryDir Folder;
  std::string DbFile;
  bool Asked = false;
};

TEST_F(StartupCheckTest, ASoundOrMissingFileAsksNothing) {
  EXPECT_TRUE(Run([](QMessageBox* box) { box->reject(); }));
  EXPECT_FALSE(Asked);
  { TEchoplotDB db(DbFile); }
  EXPECT_TRUE(Run([](QMessageBox* box) { box->reject(); }));
  EXPECT_FALSE(Asked);
}

// The box after an unfinished import says only what was checked: a copy that cannot be read, or
// something in its place that the program never wrote, is not announced as the configuration from
// before, and the database is not said to hold anything.
TEST_F(StartupCheckTest, TheLeftoverBoxSaysOnlyWhatWasChecked) {
  { TEchoplotDB db(DbFile); }
  const QString copy = QString::fromStdString(DbFile) + QStringLiteral(".import-backup");
  const QString kept = QDir(Folder.path()).filePath(QStringLiteral("Echoplot.db-") + QDate::currentDate().toString(Qt::ISODate) +
                                                  QStringLiteral(".import-backup"));
  struct {
    const char* Why;
    std::function<void()> Make;
    TLeftoverCopy::TKind Kind;
  } cases[] = {
      {"two bytes", [&] {
         QFile file(copy);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         file.write("SQ");
       }, TLeftoverCopy::lcDamaged},
      {"a link to the live database", [&] { ASSERT_TRUE(QFile::link(QString::fromStdString(DbFile), copy)); },
       TLeftoverCopy::lcForeign},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Why);
    c.Make();
    QString text;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !text.isNull()) return;
      EXPECT_EQ(box->objectName(), QStringLiteral("ImportLeftoverBox"));
      text = box->text();
      box->accept();
    });
    timer.start(10);
    EXPECT_EQ(ReportImportLeftover(DbFile).Kind, c.Kind);
    EXPECT_TRUE(text.contains(kept)) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("configuration from before"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("holds"))) << text.toStdString();
    QFile::remove(kept);
  }
}

TEST_F(StartupCheckTest, QuitLeavesTheFileStartNewKeepsItUnderADatedName) {
  const QByteArray garbage = QByteArray("not a database at all\n").repeated(200);
  Write(garbage);
  QString text, informative;
  EXPECT_FALSE(Run([&](QMessageBox* box) {
    text = box->text();
    informative = box->informativeText();
    box->button(QMessageBox::NoButton);
    for (QAbstractButton* button : box->buttons())
      if (button->text() == QStringLiteral("Quit")) button->click();
  }));
  ASSERT_TRUE(Asked);
  // Worded for people, the file named (and isolated for bidi: a name is joined into the sentence).
  EXPECT_EQ(text, QString::fromStdString("The file " + Isolated(DbFile) + " is not an Echoplot database."));
  const std::string kept = Folder.filePath(QStringLiteral("Echoplot-%1.db").arg(QDate::currentDate().toString(Qt::ISODate))).toStdString();
  EXPECT_EQ(informative, QString::fromStdString("Start with a new database keeps the old file as " + kept + "."));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(DbFile))) << "Quit changes nothing";

  EXPECT_TRUE(Run([&](QMessageBox* box) {
    for (QAbstractButton* button : box->buttons())
      if (button->text() == QStringLiteral("Start with a new database")) button->click();
  }));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(DbFile)));
  QFile old(QString::fromStdString(kept));
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), garbage) << "the old file is kept as it was";
  TEchoplotDB fresh(DbFile);  // the new database opens
  EXPECT_EQ(CheckDatabaseAtStart(DbFile), "");
}

// The damaged file cannot be moved aside (its folder refuses changes): the box that says so is in the
// program's language with the system's reason translated, and the question comes back.
TEST_F(StartupCheckTest, AFileThatCannotBeKeptAsideIsToldInTheProgramsLanguage) {
  Write(QByteArray("not a database at all\n").repeated(200));
  test::TUnwritableFile folder(Folder.path().toStdString());
  if (!folder.Unavailable().empty()) GTEST_SKIP() << "the folder cannot be made unwritable: " << folder.Unavailable();
  Lang().SetLanguage("German");
  QStringList seen;  // the object name of each box, and the failure's text
  QString failure;
  QTimer timer;
  QPointer<QWidget> last;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || box == last.data()) return;
    last = box;
    seen << box->objectName();
    if (box->objectName() != QStringLiteral("DamagedDatabaseBox")) {
      failure = box->text();
      box->button(QMessageBox::Ok)->click();
    } else if (seen.size() == 1) {
      box->findChild<QPushButton*>(QStringLiteral("StartNewButton"))->click();
    } else {
      box->findChild<QPushButton*>(QStringLiteral("QuitButton"))->click();
    }
  });
  timer.start(10);
  const bool result = ConfirmDatabaseAtStart(DbFile);
  timer.stop();
  folder.Undo();
  Lang().SetLanguage("English");
  EXPECT_FALSE(result);
  ASSERT_EQ(seen.size(), 3) << seen.join(QLatin1Char(',')).toStdString();
  EXPECT_TRUE(failure.startsWith(QString::fromStdString("Die Datei " + Isolated(DbFile) + " kann nicht verwendet werden: ")))
      << failure.toStdString();
  for (const char* english : {"System error", "Operation not permitted", "Permission denied"})
    EXPECT_FALSE(failure.contains(QLatin1String(english))) << failure.toStdString();
  EXPECT_TRUE(QFile::exists(QString::fromStdString(DbFile))) << "the file stays where it was";
}

TEST_F(StartupCheckTest, TheFileNameIsPlainTextInTheQuestion) {
  // A folder whose name reads as markup: the question shows it as it is.
  const QString folder = Folder.filePath(QStringLiteral("<h1>big<b>"));
  ASSERT_TRUE(QDir().mkpath(folder));
  DbFile = (folder + QStringLiteral("/Echoplot.db")).toStdString();
  Write(QByteArray("not a database at all\n").repeated(200));
  std::vector<Qt::TextFormat> formats;
  EXPECT_FALSE(Run([&](QMessageBox* box) {
    for (QLabel* label : box->findChildren<QLabel*>())
      if (label->text().contains(QStringLiteral("<h1>big<b>"))) formats.push_back(label->textFormat());
    for (QAbstractButton* button : box->buttons())
      if (button->text() == QStringLiteral("Quit")) button->click();
  }));
  ASSERT_EQ(formats.size(), 2u) << "the text and the informative text name the file";
  for (Qt::TextFormat format : formats) EXPECT_EQ(format, Qt::PlainText);
}

// A data folder that cannot be used is told in the program's language with the system's reason: in the
// box with the folder's name isolated, on stderr with the name as it is.
TEST_F(StartupCheckTest, AnUnusableDataFolderIsRefusedInTheProgramsLanguageInTheBoxAndOnStderr) {
  const std::string folder = "/home/ann/.local/share/Quorvel/Echoplot";
  const struct {
    const char* Why;
    EDataFolderError Error;
    const char* English;  // "%1": the folder
    const char* German;
  } cases[] = {
      // Made by hand: the test may run as root, who writes wherever the mode bits say no.
      {"a data folder that cannot be written", EDataFolderError(EDataFolderError::dfNotWritable, folder, EACCES),
       "The data folder %1 is not writable: Permission denied",
       "In den Datenordner %1 kann nicht geschrieben werden: Keine Berechtigung"},
      {"a read-only file system", EDataFolderError(EDataFolderError::dfNotCreated, folder, EROFS),
       "Cannot create the data folder %1: Read-only file system",
       "Der Datenordner %1 kann nicht angelegt werden: Das Dateisystem ist nur lesbar"},
      {"a file in the data folder's place", EDataFolderError(EDataFolderError::dfNotAFolder, folder),
       "The data folder %1 is not a folder", "Der Datenordner %1 ist kein Ordner"},
      {"a file in the place of a folder above it", EDataFolderError(EDataFolderError::dfNotCreated, folder, ENOTDIR),
       "Cannot create the data folder %1: Not a directory",
       "Der Datenordner %1 kann nicht angelegt werden: Ist kein Verzeichnis"},
  };
  const QString name = QString::fromStdString(folder);
  for (const auto& c : cases) {
    for (const char* language : {"English", "German"}) {
      SCOPED_TRACE(std::string(c.Why) + ", " + language);
      Lang().SetLanguage(language);
      const QString expected = QString::fromUtf8(Lang().LanguageName() == "German" ? c.German : c.English);
      QString shown;
      QTimer timer;
      QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !shown.isNull()) return;
        shown = box->text();
        box->done(QMessageBox::Ok);
      });
      timer.start(10);
      ::testing::internal::CaptureStderr();
      RefuseStart(DataFolderRefusal(c.Error));
      const QString err = QString::fromStdString(::testing::internal::GetCapturedStderr());
      EXPECT_EQ(shown.toStdString(), expected.arg(Isolated(name)).toStdString());
      EXPECT_TRUE(err.contains(QStringLiteral("Echoplot: ") + expected.arg(name) + QLatin1Char('\n')))
          << err.toStdString();
      EXPECT_FALSE(err.contains(QChar(0x2068)) || err.contains(QChar(0x2069))) << err.toStdString();
    }
  }
  Lang().SetLanguage("English");
}

TEST_F(StartupCheckTest, ATerminationSignalEndsTheQuestion) {
  ASSERT_TRUE(InstallTerminationHandler());
  Write(QByteArray("not a database at all\n").repeated(200));
  EXPECT_FALSE(Run([](QMessageBox*) { std::raise(SIGTERM); }));
  EXPECT_TRUE(Asked);
  EXPECT_TRUE(TerminationRequested());
  EXPECT_TRUE(QFile::exists(QString::fromStdString(DbFile)));
}

TEST_F(StartupCheckTest, AfterATerminationSignalAFailedLastWriteIsLoggedNotAsked) {
  ASSERT_TRUE(InstallTerminationHandler());
  std::raise(SIGTERM);
  ASSERT_TRUE_WITHIN(TerminationRequested(), 5000);
  test::UseTemporaryDataFolder();
  TEchoplotDB db(DbFile);
  test::TFakeNetwork net;
  test::TFastClock clock;
  THostManagerServices services;
  services.Clock = &clock;
  services.MakeProvider = [&net] { return net.MakeProvider(); };
  services.Db = [&db]() -> TSQLiteDBEx& { return db; };
  THostManager manager(std::move(services));
  TfmMain window(manager);
  window.show();
  net.SetReply("192.0.2.71", true);
  manager.AddHost("192.0.2.71", "Last");
  QTest::qWait(200);
  {
    TDBLock lock(db);
    db.Exec("CREATE TRIGGER FULL BEFORE INSERT ON PING_STATS_HOURLY BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  }
  bool boxShown = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      boxShown = true;
      box->done(QMessageBox::Ok);
    }
  });
  watch.start(10);
  window.close();  // what the quit after the signal does to every window
  watch.stop();
  EXPECT_FALSE(boxShown);
  EXPECT_TRUE(window.FinalWriteError().endsWith(QStringLiteral("disk full"))) << window.FinalWriteError().toStdString();
}

}  // namespace
}  // namespace echoplot
