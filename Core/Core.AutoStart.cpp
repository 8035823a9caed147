/*
 * Turns the start-with-system flag into the presence of a desktop entry file: EntryPath finds the
 * file from the environment, ExecValue builds its command line, GetEnabled tests the file and
 * SetEnabled writes or deletes it. The global AutoStart instance exists between InitAutoStart and
 * FreeAutoStart.
 */
#include "Core/Core.AutoStart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace echoplot {

TAutoStart* AutoStart = nullptr;

namespace {

QString AutostartFolder() {
  const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored and HOME is used instead; with no usable HOME the empty
  // path makes GetEnabled false and SetEnabled throw.
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg + QStringLiteral("/autostart");
  const QString home = qEnvironmentVariable("HOME");
  if (home.isEmpty() || !QDir::isAbsolutePath(home)) return QString();
  return home + QStringLiteral("/.config/autostart");
}

}  // namespace

TAutoStart::TAutoStart() : FExecutablePath(QCoreApplication::applicationFilePath()) {}

TAutoStart::TAutoStart(const QString& executablePath) : FExecutablePath(executablePath) {}

QString TAutoStart::EntryPath() {
  const QString folder = AutostartFolder();
  return folder.isEmpty() ? QString() : folder + QStringLiteral("/quorvel-echoplot.desktop");
}

QString TAutoStart::ExecValue(const QString& path) {
  // 1. One quoted argument: inside double quotes, '"', '`', '$' and '\' take a backslash.
  QString arg;
  for (const QChar c : path) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
      arg += QLatin1Char('\\');
    arg += c;
  }
  // 2. A literal "%" is written "%%" (a single one starts a field code).
  arg.replace(QLatin1Char('%'), QLatin1String("%%"));
  // 3. Exec is a string value: its own escapes for backslash and control characters.
  QString value;
  // Worked example: /opt/a$b becomes /opt/a\$b after step 1, then "/opt/a\\$b" in the file, since
  // step 3 doubles the backslash that step 1 added.
  for (const QChar c : QLatin1Char('"') + arg + QLatin1Char('"')) {
    if (c == QLatin1Char('\\')) value += QLatin1String("\\\\");
    else if (c == QLatin1Char('\n')) value += QLatin1String("\\n");
    else if (c == QLatin1Char('\t')) value += QLatin1String("\\t");
    else if (c == QLatin1Char('\r')) value += QLatin1String("\\r");
    else value += c;
  }
  return value;
}

bool TAutoStart::GetEnabled() const {
  const QString path = EntryPath();
  return !path.isEmpty() && QFileInfo::exists(path);
}

void TAutoStart::SetEnabled(bool on) {
  if (on == GetEnabled()) return;
  const QString path = EntryPath();
  const QString folder = QFileInfo(path).path();
  if (path.isEmpty() || !QDir().mkpath(folder))
    throw EAutoStartError(QStringLiteral("Cannot open autostart folder: %1").arg(folder).toStdString());
  if (on) {
    // QSaveFile writes to a temporary file and renames it only on commit, so a failed write leaves
    // no partial entry that GetEnabled would count as on.
    QSaveFile file(path);
    const QByteArray text = "[Desktop Entry]\nType=Application\nName=Quorvel Echoplot\nExec=" +
                            ExecValue(FExecutablePath).toUtf8() + "\nX-GNOME-Autostart-enabled=true\n";
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
      throw EAutoStartError(
          QStringLiteral("Cannot write autostart entry: %1: %2").arg(path, file.errorString()).toStdString());
  } else if (!QFile::remove(path) && QFileInfo::exists(path)) {
    // Reached only when removal failed and the file still exists; an entry that vanished meanwhile
    // is no error.
    throw EAutoStartError(QStringLiteral("Cannot delete autostart entry: %1").arg(path).toStdString());
  }
}

void InitAutoStart() {
  // A second call keeps the first instance.
  if (AutoStart == nullptr) AutoStart = new TAutoStart();
}

void FreeAutoStart() {
  delete AutoStart;
  AutoStart = nullptr;
}

}  // namespace echoplot
