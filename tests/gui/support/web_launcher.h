#pragma once
// A desktop web-page launcher of the test's own: an "xdg-open" first on PATH for the life of the object,
// which writes its arguments to a file and ends with the status the test sets (3 is xdg-open's "no
// method available", as on a system without a browser). Nothing is contacted.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <vector>

namespace echoplot::test {

class TFakeWebLauncher {
 public:
  TFakeWebLauncher() : FOldPath(qgetenv("PATH")) {
    QFile script(FDir.filePath(QStringLiteral("xdg-open")));
    if (!FDir.isValid() || !script.open(QIODevice::WriteOnly)) return;
    script.write("#!/bin/sh\necho \"$@\" >> '" + QFile::encodeName(OpenedFile()) + "'\nexit $(cat '" +
                 QFile::encodeName(FDir.filePath(QStringLiteral("status"))) + "')\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SetStatus(0);
    qputenv("PATH", QFile::encodeName(FDir.path()) + ':' + FOldPath);
  }
  ~TFakeWebLauncher() { qputenv("PATH", FOldPath); }
  TFakeWebLauncher(const TFakeWebLauncher&) = delete;
  TFakeWebLauncher& operator=(const TFakeWebLauncher&) = delete;

  bool Valid() const { return FDir.isValid() && QFile::exists(FDir.filePath(QStringLiteral("xdg-open"))); }
  void SetStatus(int status) {
    QFile file(FDir.filePath(QStringLiteral("status")));
    if (file.open(QIODevice::WriteOnly)) file.write(QByteArray::number(status));
  }
  // The argument lines of every run so far; emptied.
  QString TakeOpened() {
    QFile file(OpenedFile());
    const QString lines = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    file.remove();
    return lines;
  }
  // Launchers started by the program that have not ended yet.
  static int Running() {
    return static_cast<int>(qApp->findChildren<QObject*>(QStringLiteral("echoplotWebPageLauncher")).size());
  }

 private:
  QString OpenedFile() const { return FDir.filePath(QStringLiteral("opened")); }

  QTemporaryDir FDir;
  const QByteArray FOldPath;
};

// Answers every message box that comes up while it lives with OK, and notes what it showed: a box
// that should not come does not hold the test up.
class TBoxAnswerer {
 public:
  struct TSeen {
    QString Title, Text, ObjectName;
    QPointer<QWidget> Parent;
  };
  TBoxAnswerer() {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || box->button(QMessageBox::Ok) == nullptr) return;
      Seen.push_back({box->windowTitle(), box->text(), box->objectName(), box->parentWidget()});
      box->button(QMessageBox::Ok)->click();
    });
    FTimer.start(10);
  }
  std::vector<TSeen> Seen;

 private:
  QTimer FTimer;
};

}  // namespace echoplot::test
