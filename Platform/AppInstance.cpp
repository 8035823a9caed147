/*
 * Decides at start-up whether this process runs as the first instance, and carries received
 * parameters to the user-interface thread. CheckSingleInstance builds the Linux guard and either
 * starts the background takeover (restart switch) or tries once; when another owner answers, it
 * forwards the path and arguments. The lock-acquire thread calls TryBecomeFirstInstance until it
 * owns the guard, fails or is stopped. Listener threads call PostParams, which queues
 * DoParamsReceived onto this object's thread.
 */
#include "Platform/AppInstance.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QWidget>
#include <chrono>

#include "Platform/AppInstance.Linux.h"

namespace echoplot {

TAppInstance* InstanceGuard = nullptr;

void TLockAcquireThread::Stop() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Setting the flag under the lock means the wait predicate cannot miss it between its check
    // and its sleep.
    FStop = true;
  }
  FWake.notify_all();
}

void TLockAcquireThread::run() {
  std::unique_lock<std::mutex> lock(FLock);
  while (!FStop) {
    // Unlocked during the attempt so that Stop is not held up while TryBecomeFirstInstance runs.
    lock.unlock();
    const TGuardResult result = FOwner->TryBecomeFirstInstance();
    lock.lock();
    if (result == TGuardResult::grOwned) return;
    if (result == TGuardResult::grFailed) {
      // Retrying can't mend a guard that can't be set up; the program runs on without it.
      qWarning("Single-instance guard: giving up taking over the guard after a restart");
      return;
    }
    // The predicate ends the wait at once for a Stop that came before it and ignores spurious
    // wake-ups.
    FWake.wait_for(lock, std::chrono::milliseconds(50), [this] { return FStop; });
  }
}

TAppInstance::TAppInstance(const QString& instanceId) : FInstanceID(instanceId) {}

// When the subclass destructor has already stopped the thread, the pointer is reset and this call
// returns at once.
TAppInstance::~TAppInstance() { StopLockAcquire(); }

void TAppInstance::StopLockAcquire() {
  if (!FLockAcquireThread) return;
  FLockAcquireThread->Stop();
  // Waits for run to return before the thread object is destroyed.
  FLockAcquireThread->wait();
  FLockAcquireThread.reset();
}

void TAppInstance::SetOnParamsReceived(QObject* context, TParamsReceivedEvent handler) {
  FHandlerContext = context;
  // Kept apart because the QPointer is null both when no context was given and when the context
  // was destroyed.
  FHasContext = context != nullptr;
  FOnParamsReceived = std::move(handler);
}

void TAppInstance::DoParamsReceived(const QStringList& params) {
  if (!FOnParamsReceived) return;
  if (FHasContext && FHandlerContext.isNull()) return;  // the main window is gone
  FOnParamsReceived(this, params);
}

void TAppInstance::StopListener() {}

void TAppInstance::PostParams(const QStringList& params) {
  // Queued to this object, which lives on the user-interface thread; a hand-over still queued when
  // the guard is freed is dropped with it.
  QMetaObject::invokeMethod(this, [this, params] { DoParamsReceived(params); }, Qt::QueuedConnection);
}

void TAppInstance::BringAppToFront() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (app == nullptr) return;
  QWidget* main = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isWindow() && w->parentWidget() == nullptr && !w->isHidden()) {
      main = w;
      break;
    }
  }
  if (main == nullptr) return;
  if (main->isMinimized()) main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
  main->show();
  main->raise();
  main->activateWindow();
}

void TAppInstance::StartLockAcquire() {
  // IsFirstInstance is true from here, before the guard is actually owned.
  SetFirstInstance();
  FLockAcquireThread = std::make_unique<TLockAcquireThread>(this);
  FLockAcquireThread->start();
}

QString TAppInstance::ComputeInstanceID(const QString& executablePath) {
  return QString::fromLatin1(
      QCryptographicHash::hash(executablePath.toUtf8(), QCryptographicHash::Md5).toHex());
}

bool HasRestartSwitch(const QStringList& args) {
  // Index 0, the program name, is skipped.
  for (qsizetype i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("/restart") || args[i] == QLatin1String("-restart")) return true;
  }
  return false;
}

std::unique_ptr<TAppInstance> CheckSingleInstance(const QString& executablePath, const QStringList& args) {
  auto guard = std::make_unique<TLinuxAppInstance>(TAppInstance::ComputeInstanceID(executablePath));
  if (HasRestartSwitch(args)) {
    guard->StartLockAcquire();
    return guard;
  }
  switch (guard->TryBecomeFirstInstance()) {
    case TGuardResult::grOwned:
      break;
    case TGuardResult::grOtherOwner: {
      // For example, args {"prog", "a.dat"} with path "/opt/x" gives {"/opt/x", "a.dat"}.
      QStringList params{executablePath};
      params.append(args.mid(1));
      if (!guard->SendParams(params)) qWarning("Single-instance guard: the running instance did not answer");
      break;
    }
    case TGuardResult::grFailed:
      // Only a live owner makes this a second instance; without a usable guard the program runs.
      qWarning("Single-instance guard: set-up failed, starting without it");
      guard->MarkFirstWithoutGuard();
      break;
  }
  return guard;
}

void InitInstanceGuard() {
  // A second call keeps the existing guard.
  if (InstanceGuard != nullptr) return;
  InstanceGuard = CheckSingleInstance(QCoreApplication::applicationFilePath(), QCoreApplication::arguments()).release();
}

void FreeInstanceGuard() {
  delete InstanceGuard;
  InstanceGuard = nullptr;
}

}  // namespace echoplot
