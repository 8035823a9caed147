#pragma once
// Single-instance guard: one running copy per executable path. The first process owns the guard
// (named after the instance id, the lower-case hex MD5 of the executable path); a later process
// sends its executable path and arguments to it and ends without a window. The first process
// receives them on a listener thread and hands them to the user-interface thread. A process started
// with the switch "/restart" or "-restart" counts as the first instance at once and takes the guard
// over, retrying every 50 ms, as soon as the old process has released it.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace echoplot {

class TAppInstance;

// Sender and the received lines (executable path, then one line per argument).
using TParamsReceivedEvent = std::function<void(TAppInstance* sender, const QStringList& params)>;

// Result of one attempt to own the guard.
enum class TGuardResult {
  grOwned,       // this process owns the guard now
  grOtherOwner,  // another live instance owns it
  grFailed,      // the guard could not be set up (the reason is in the log)
};

// Base of the guard's listener thread.
class TAppInstanceThread : public QThread {
 public:
  explicit TAppInstanceThread(TAppInstance* owner) : FOwner(owner) {}

 protected:
  TAppInstance* FOwner;
};

// Retries to become the first instance every 50 ms until it succeeds or is told to stop.
class TLockAcquireThread : public QThread {
 public:
  explicit TLockAcquireThread(TAppInstance* owner) : FOwner(owner) {}
  void Stop();

 protected:
  void run() override;

 private:
  TAppInstance* FOwner;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FStop = false;  // guarded by FLock
};

class TAppInstance : public QObject {
  Q_OBJECT

 public:
  explicit TAppInstance(const QString& instanceId);
  ~TAppInstance() override;

  const QString& InstanceID() const { return FInstanceID; }
  bool IsFirstInstance() const { return FIsFirstInstance.load(); }

  // Sets the handler of received parameters. It runs on the user-interface thread and only while
  // `context` (the main window) exists; with a null context it runs whenever parameters arrive.
  void SetOnParamsReceived(QObject* context, TParamsReceivedEvent handler);

  virtual void DoParamsReceived(const QStringList& params);
  virtual void StopListener();
  // Tries once to own the guard and start the listener.
  virtual TGuardResult TryBecomeFirstInstance() = 0;
  // Sends the lines to the first instance, waiting up to 5000 ms for it; false when that failed.
  virtual bool SendParams(const QStringList& params) = 0;
  virtual void BringAppToFront();

  // Counts as the first instance at once and takes the guard over in the background.
  void StartLockAcquire();
  // Counts as the first instance without owning the guard (the guard could not be set up).
  void MarkFirstWithoutGuard() { SetFirstInstance(); }
  // Called from the listener thread: hands the lines to the user-interface thread.
  void PostParams(const QStringList& params);

  // Lower-case hex MD5 of the path's UTF-8 bytes, without case folding.
  static QString ComputeInstanceID(const QString& executablePath);

 protected:
  void SetFirstInstance() { FIsFirstInstance.store(true); }
  // Stops and frees the lock-acquire thread; the subclass's destructor calls it before it closes
  // anything the thread may be using.
  void StopLockAcquire();

 private:
  QString FInstanceID;
  std::atomic<bool> FIsFirstInstance{false};
  std::unique_ptr<TLockAcquireThread> FLockAcquireThread;
  QPointer<QObject> FHandlerContext;
  bool FHasContext = false;
  TParamsReceivedEvent FOnParamsReceived;
};

// The arguments hold the switch "restart" ("/restart" or "-restart", case-sensitive); the first
// entry, the program name, is not looked at.
bool HasRestartSwitch(const QStringList& args);

// Decides at start-up whether this process is the first instance: owns the guard, or with the
// restart switch starts taking it over; when another live instance owns it, sends it the executable
// path and the arguments. `args` are as QCoreApplication::arguments() gives them, the program name
// first. A guard that can't be set up for another
// reason lets the program start normally, without forwarding. `executablePath` names the instance.
std::unique_ptr<TAppInstance> CheckSingleInstance(const QString& executablePath, const QStringList& args);

// The process-wide guard, created by InitInstanceGuard (with the running program's path and
// arguments) and freed by FreeInstanceGuard; null before and after.
extern TAppInstance* InstanceGuard;
void InitInstanceGuard();
void FreeInstanceGuard();

}  // namespace echoplot
