/*
 * Checks the autostart entry that TAutoStart writes into the autostart folder below
 * XDG_CONFIG_HOME, which the fixture points at a new temporary folder for each test. The tests
 * turn the entry on and off and decode the written Exec value back to the path. They also check
 * that an entry already present is kept as it is, and the error raised when the folder cannot be
 * used.
 */
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "Core/Core.AutoStart.h"

namespace echoplot {
namespace {

// Reads the Exec value back the way a desktop does: string-value escapes first, then the quoting
// of the one argument, then "%%".
QString ExecToPath(QString value) {
  QString unescaped;
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const QChar n = value[++i];
      // Only n, t and r become control characters, and any other escaped character stands for
      // itself. So the four backslashes written for one backslash in the path become two here, and
      // one after the loop below.
      unescaped += n == 'n' ? QChar('\n') : n == 't' ? QChar('\t') : n == 'r' ? QChar('\r') : n;
    } else {
      unescaped += value[i];
    }
  }
  // Marker strings instead of a path make a failed comparison show why decoding stopped.
  if (unescaped.size() < 2 || !unescaped.startsWith('"') || !unescaped.endsWith('"')) return "<not quoted>";
  QString arg;
  const QString inner = unescaped.mid(1, unescaped.size() - 2);
  for (qsizetype i = 0; i < inner.size(); ++i) {
    // Inside the quotes a backslash is dropped only before a quote, backtick, dollar or backslash,
    // so \$HOME gives $HOME.
    if (inner[i] == '\\' && i + 1 < inner.size() && QStringLiteral("\"`$\\").contains(inner[i + 1])) ++i;
    else if (inner[i] == '"') return "<unescaped quote>";
    arg += inner[i];
  }
  return arg.replace(QLatin1String("%%"), QLatin1String("%"));
}

QString ReadExec(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return "<no file>";
  // Only the first line that starts with Exec= counts, and its value is everything after the five
  // key characters.
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("Exec=")) return QString::fromUtf8(line.mid(5));
  return "<no Exec>";
}

class AutoStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FConfig.isValid());
    // The old value is saved before XDG_CONFIG_HOME is pointed at the temporary folder, so
    // EntryPath lands inside it and TearDown can put the saved value back.
    FSaved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(FConfig.path()));
  }
  void TearDown() override { qputenv("XDG_CONFIG_HOME", FSaved); }
  QTemporaryDir FConfig;
  QByteArray FSaved;
};

TEST_F(AutoStartTest, ExecValueEscapesAwkwardPaths) {
  struct {
    const char* Why;
    QString Path;
    QString Exec;
  } cases[] = {
      {"plain path is quoted", "/usr/bin/echoplot", R"("/usr/bin/echoplot")"},
      {"spaces stay inside the quotes", "/opt/my apps/echoplot", R"("/opt/my apps/echoplot")"},
      {"double quote", R"(/opt/a"b/echoplot)", R"("/opt/a\\"b/echoplot")"},
      {"dollar and backtick", "/opt/$HOME/`x`/echoplot", R"("/opt/\\$HOME/\\`x\\`/echoplot")"},
      {"backslash", R"(/opt/a\b/echoplot)", R"("/opt/a\\\\b/echoplot")"},
      {"percent is no field code", "/opt/100%/%f/echoplot", R"("/opt/100%%/%%f/echoplot")"},
      {"line break", "/opt/a\nb/echoplot", R"("/opt/a\nb/echoplot")"},
      {"non-ASCII unchanged", QStringLiteral("/home/zo\u00eb/\u30c4\u30fc\u30eb/echoplot"),
       QStringLiteral("\"/home/zo\u00eb/\u30c4\u30fc\u30eb/echoplot\"")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    EXPECT_EQ(TAutoStart::ExecValue(c.Path), c.Exec);
    // Round trip through the file.
    TAutoStart autoStart(c.Path);
    autoStart.SetEnabled(true);
    ASSERT_TRUE(autoStart.GetEnabled());
    EXPECT_EQ(ExecToPath(ReadExec(TAutoStart::EntryPath())), c.Path);
    // Turning the entry off removes the file, so each case starts again with no entry.
    autoStart.SetEnabled(false);
    EXPECT_FALSE(autoStart.GetEnabled());
    EXPECT_FALSE(QFile::exists(TAutoStart::EntryPath()));
  }
}

TEST_F(AutoStartTest, OnlyChangesWhatDisagrees) {
  EXPECT_EQ(TAutoStart::EntryPath(), FConfig.path() + "/autostart/quorvel-echoplot.desktop");
  TAutoStart first("/opt/first/echoplot");
  EXPECT_FALSE(first.GetEnabled());
  EXPECT_NO_THROW(first.SetEnabled(false));  // absent and off: nothing to do, no error
  first.SetEnabled(true);
  // Already on with another path: the stored entry stays as it was.
  TAutoStart second("/opt/second/echoplot");
  EXPECT_TRUE(second.GetEnabled());
  // second finds the entry already on, so SetEnabled(true) leaves the first path in Exec.
  second.SetEnabled(true);
  EXPECT_EQ(ReadExec(TAutoStart::EntryPath()), "\"/opt/first/echoplot\"");
  QFile f(TAutoStart::EntryPath());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().startsWith("[Desktop Entry]\nType=Application\n"));
}

TEST_F(AutoStartTest, UnusableFolderRaises) {
  QFile blocker(FConfig.filePath("autostart"));  // a file where the folder should be
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  TAutoStart autoStart("/usr/bin/echoplot");
  // With the folder blocked, GetEnabled just reports off; only SetEnabled raises.
  EXPECT_FALSE(autoStart.GetEnabled());
  try {
    autoStart.SetEnabled(true);
    FAIL() << "no error";
  } catch (const EAutoStartError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open autostart folder: " + (FConfig.path() + "/autostart").toStdString());
  }
}

}  // namespace
}  // namespace echoplot

int main(int argc, char** argv) {
  // The application object exists before any test runs and lasts for the whole run.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
