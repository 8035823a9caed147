#pragma once
// Start with system: an XDG autostart entry "quorvel-echoplot.desktop" in the user's autostart
// folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart). The flag is on exactly when the
// entry exists, whatever it holds. Nothing is cached: every call looks at the folder afresh.
#include <QString>
#include <stdexcept>

namespace echoplot {

// The autostart entry could not be written or removed.
class EAutoStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TAutoStart {
 public:
  // Starts the running executable.
  TAutoStart();
  // Starts the given executable (its full path).
  explicit TAutoStart(const QString& executablePath);

  bool GetEnabled() const;
  // Makes the entry agree with `on`; does nothing when it already agrees (an existing entry for
  // another path stays as it is). Raises EAutoStartError when the folder or entry can't be changed.
  void SetEnabled(bool on);

  // Full path of the entry file.
  static QString EntryPath();
  // The Exec value that starts `path` with no arguments, quoted and escaped by the Desktop Entry
  // rules.
  static QString ExecValue(const QString& path);

 private:
  QString FExecutablePath;
};

// The process-wide instance; null outside InitAutoStart / FreeAutoStart.
extern TAutoStart* AutoStart;
void InitAutoStart();
void FreeAutoStart();

}  // namespace echoplot
