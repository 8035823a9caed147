#pragma once
// The Linux guard: a lock file held with flock and a Unix-domain socket beside it, both in a
// directory private to the user ($XDG_RUNTIME_DIR/echoplot when the runtime folder is the user's own
// and closed to others, else /tmp/echoplot-<uid>). Every
// descriptor is close-on-exec, so a process started by this one (the restart) can take the guard
// over as soon as this one ends.
//
// Message, one per connection, sender to first instance: the UTF-8 text of the lines (executable
// path, then one per argument), every line ended by CR LF; the message ends where the sender closes
// its end. The listener accepts only peers of the same user, waits at most 2000 ms for a message and
// drops messages larger than 65,536 bytes.
#include <mutex>

#include "Platform/AppInstance.h"

namespace echoplot {

class TLinuxAppInstance;

class TSocketListenerThread : public TAppInstanceThread {
 public:
  TSocketListenerThread(TLinuxAppInstance* owner, int listenFd, int stopFd);

 protected:
  void run() override;

 private:
  void ServeClient(int fd);
  int FListenFd;  // owned by the guard
  int FStopFd;    // owned by the guard; readable once the thread must stop
};

class TLinuxAppInstance : public TAppInstance {
 public:
  static constexpr int kMaxMessageBytes = 65536;
  static constexpr int kReadTimeoutMs = 2000;
  static constexpr int kSendWaitMs = 5000;

  explicit TLinuxAppInstance(const QString& instanceId);
  ~TLinuxAppInstance() override;

  void StopListener() override;
  TGuardResult TryBecomeFirstInstance() override;
  bool SendParams(const QStringList& params) override;

  // The private directory of the guard files, created when missing: the first of the two above that
  // is a directory of this user closed to everybody else and short enough for the socket's path;
  // empty (with log lines) when neither is.
  static QString PrivateDirectory();

 private:
  std::mutex FGuardLock;  // TryBecomeFirstInstance runs on the lock-acquire thread too
  int FLockFd = -1;       // guarded by FGuardLock
  int FListenFd = -1;     // guarded by FGuardLock
  int FStopFd = -1;       // guarded by FGuardLock
  QString FSocketPath;    // guarded by FGuardLock
  std::unique_ptr<TSocketListenerThread> FListenerThread;  // guarded by FGuardLock
};

// Splits a received message into lines at CR LF, LF or CR; a final line break ends the last line.
QStringList SplitMessageLines(const QString& text);

}  // namespace echoplot
