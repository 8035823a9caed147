// A termination signal while a configuration export runs, in a real process: this executable runs
// itself again (ECHOPLOT_CHILD_MODE=export-signal) with the main window on a data folder of its own,
// a fake network behind the probes (nothing is sent) and a database of about 90 MB. 0.3 s into the
// export the test sends SIGTERM: the program must end at once, with the export dropped (the target
// not written, no temporary file left) and the hourly counters of its hosts in the database.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "Core/Core.HostManager.h"
#include "Core/Core.Storage.h"
#include "GUI/GUI.Main.h"
#include "Platform/TerminationSignals.h"
#include "shared/short_temp_folder.h"
#include "support/main_support.h"

namespace echoplot {
namespace {

const char* const kAddresses[] = {"192.0.2.61", "192.0.2.62", "192.0.2.63"};

int64_t Scalar(TEchoplotDB& db, const std::string& sql) {
  TDBLock lock(db);
  TStatementScope statement(db);
  db.Prepare(sql);
  const int64_t value = db.Step() ? db.GetInt64("N") : -1;
  db.FinalizeStatement();
  return value;
}

// The child: the window, its hosts probed by the fake network, and an export of the database to
// ECHOPLOT_EXPORT_TARGET started a second after the start. It prints how many results the hosts
// had when the export began, then runs until the signal ends the event loop, and stops as the
// program does after its loop.
TEST(ExportSignalChild, RunsAnExportUntilTerminated) {
  if (qEnvironmentVariable("ECHOPLOT_CHILD_MODE") != QStringLiteral("export-signal"))
    GTEST_SKIP() << "runs as the child of ExportSignal.ATerminationEndsTheExportAtOnceWithTheCountersWritten";
  ASSERT_TRUE(InstallTerminationHandler());
  test::TFakeNetwork net;
  for (const char* address : kAddresses) net.SetReply(address, true, 4);
  test::TFastClock clock;
  THostManagerServices services;
  services.Clock = &clock;
  services.MakeProvider = [&net] { return net.MakeProvider(); };
  services.Db = []() -> TSQLiteDBEx& { return Database(); };
  THostManager manager(std::move(services));
  TfmMain window(manager);
  QObject::connect(&window, &TfmMain::Terminated, qApp, &QApplication::quit, Qt::QueuedConnection);
  window.show();
  // Each block of the copy takes at least 20 ms, so that the export still runs when the signal
  // comes, however fast the machine.
  window.ConfigExportProgressHook = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
  const QString target = qEnvironmentVariable("ECHOPLOT_EXPORT_TARGET");
  QTimer::singleShot(1000, &window, [&] {
    test::TModalHandler answer([&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(target);
      int results = 0;
      {
        THostManagerLock lock(manager);
        for (int32_t i = 0; i < manager.GetCount(); ++i) results += manager.GetHost(i)->HistoryCount();
      }
      std::printf("exporting, results %d\n", results);
      std::fflush(stdout);
      static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    });
    window.acExportConfig->trigger();
  });
  QApplication::exec();
  window.StopMonitoring();  // what the program does once its loop has ended
  EXPECT_TRUE(window.FinalWriteError().isEmpty()) << window.FinalWriteError().toStdString();
}

TEST(ExportSignal, ATerminationEndsTheExportAtOnceWithTheCountersWritten) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString dataFolder = home.filePath(QStringLiteral("data/Quorvel/Echoplot"));
  const QString exportFolder = home.filePath(QStringLiteral("export"));
  test_support::TShortTempFolder runtimeFolder("echoplot-export");  // short and private whatever TMPDIR is
  ASSERT_TRUE(runtimeFolder.IsValid());
  const QString runtime = QString::fromStdString(runtimeFolder.Path());
  for (const QString& folder : {dataFolder, exportFolder}) ASSERT_TRUE(QDir().mkpath(folder));
  const std::string dbFile = (dataFolder + QStringLiteral("/Echoplot.db")).toStdString();
  {
    TEchoplotDB db(dbFile);
    TDBLock lock(db);
    for (const char* address : kAddresses)
      db.Exec(std::string("INSERT INTO HOST (ADDRESS, DISPLAY_NAME) VALUES ('") + address + "', 'Watched')");
    // About 90 MB of pages for the export to copy.
    db.Exec("CREATE TABLE PADDING (DATA BLOB);"
            "WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 90) "
            "INSERT INTO PADDING SELECT randomblob(1000000) FROM N");
  }
  const QString target = exportFolder + QStringLiteral("/copy.db");

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ECHOPLOT_CHILD_MODE"), QStringLiteral("export-signal"));
  env.insert(QStringLiteral("ECHOPLOT_EXPORT_TARGET"), target);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
  env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=ExportSignalChild.RunsAnExportUntilTerminated")});
  ASSERT_TRUE(child.waitForStarted(test_support::kMustHappenMs));
  QByteArray out;
  QElapsedTimer waited;
  waited.start();
  while (!out.contains("exporting") && waited.elapsed() < test_support::kMustHappenMs && child.state() == QProcess::Running) {
    child.waitForReadyRead(50);
    out += child.readAllStandardOutput();
  }
  ASSERT_TRUE(out.contains("exporting")) << out.toStdString() << child.readAllStandardError().toStdString();
  const int at = out.indexOf("results ");
  const int resultsBefore = out.mid(at + 8, out.indexOf('\n', at) - at - 8).toInt();
  ASSERT_GT(resultsBefore, 0) << "the hosts were probed before the export";

  QTest::qWait(300);
  ASSERT_EQ(child.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(child.processId()), SIGTERM);
  QElapsedTimer ending;
  ending.start();
  ASSERT_TRUE(child.waitForFinished(test_support::kMustHappenMs)) << "SIGTERM did not end the program";
  const double seconds = ending.elapsed() / 1000.0;
  std::printf("ended %.2f s after the signal\n", seconds);
  out += child.readAllStandardOutput();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << child.readAllStandardError().toStdString();
  // How fast is not checked (a loaded machine may take long): an export that ran to its end before
  // the signal was read would have written its target, which is what the checks below catch.
  EXPECT_FALSE(QFileInfo::exists(target)) << "the export was dropped, not finished first";
  EXPECT_EQ(QDir(exportFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList())
      << "no temporary file left";

  TEchoplotDB db(dbFile);
  EXPECT_GE(Scalar(db, "SELECT COALESCE(SUM(SAMPLE_COUNT), 0) AS N FROM PING_STATS_HOURLY"), resultsBefore)
      << "the counters of every result before the export are in the database";
  EXPECT_EQ(Scalar(db, "SELECT COUNT(DISTINCT HOST_ID) AS N FROM PING_STATS_HOURLY"), 3);
}

}  // namespace
}  // namespace echoplot
