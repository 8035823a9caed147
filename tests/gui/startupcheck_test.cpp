// The start-up question for a database the program cannot use: the file is named, Quit leaves it as
// it is, "Start with a new database" keeps it under a dated name and the new database opens; a
// termination signal closes the question (the program's event loop does not run yet).
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QDate>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "Common/Common.Lang.h"
#include "Core/Core.Storage.h"
#include "GUI/GUI.StartupCheck.h"
#include "Platform/TerminationSignals.h"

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
  EXPECT_EQ(text, QString::fromStdString("The database " + DbFile + " cannot be used: Unknown DB error (26): file is not a database"));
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

TEST_F(StartupCheckTest, ATerminationSignalEndsTheQuestion) {
  ASSERT_TRUE(InstallTerminationHandler());
  Write(QByteArray("not a database at all\n").repeated(200));
  EXPECT_FALSE(Run([](QMessageBox*) { std::raise(SIGTERM); }));
  EXPECT_TRUE(Asked);
  EXPECT_TRUE(TerminationRequested());
  EXPECT_TRUE(QFile::exists(QString::fromStdString(DbFile)));
}

}  // namespace
}  // namespace echoplot
