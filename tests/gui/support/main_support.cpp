/*
 * Implements the fakes and helpers of main_support.h. The fake network answers probes from replies
 * kept per address text under one mutex, and counts every probe. A ping provider made from it
 * pairs a fake ping with host info that never resolves. The engine clock is scaled by kFactor, the
 * data folder is made once per process, and a polling timer and an application event filter watch
 * for modal and notification windows.
 */
#include "support/main_support.h"

#include <chrono>
#include <cstdlib>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include "Common/Common.DataFolder.h"
#include "GUI/GUI.Notification.h"
#include "NetUtil/NetUtil.h"
#include "shared/short_temp_folder.h"

namespace echoplot::test {
namespace {

class TFakePing final : public TPing {
 public:
  explicit TFakePing(TFakeNetwork& network) : FNetwork(network) {}
  bool Ping(const TIPAddr& address, int32_t, int32_t& roundTripTime, int32_t& ttl) override {
    const TFakeNetwork::TReply reply = FNetwork.Probe(IPAddrToStr(address));
    // The local error is stored before the answer is checked, so LastLocalError always describes
    // the latest probe, even one that answered.
    FLocalError = reply.LocalError;
    if (!reply.Answers) return false;
    roundTripTime = reply.Latency;
    ttl = 64;
    return true;
  }
  bool GetMACAddress(const TIPAddr&, TMACAddress&) override { return false; }
  std::string LastLocalError() const override { return FLocalError; }

 private:
  TFakeNetwork& FNetwork;
  std::string FLocalError;
};

// Names do not resolve: the tests use literal addresses.
class TFakeHostInfo final : public THostInfo {
 public:
  bool ReverseLookup(const TIPAddr&, std::string& name, bool) override {
    name.clear();
    return false;
  }
  bool Resolve(const std::string&, TAddrType, TIPAddrList& list) override {
    list.clear();
    return false;
  }
};

}  // namespace

void TFakeNetwork::SetReply(const std::string& address, bool answers, int32_t latency) {
  std::lock_guard<std::mutex> lock(FLock);
  // The stored reply has an empty LocalError; a failure of this machine is set apart through
  // SetLocalError.
  FReplies[address] = {answers, latency, {}};
}

int TFakeNetwork::ProbeCount(const std::string& address) const {
  std::lock_guard<std::mutex> lock(FLock);
  const auto it = FProbes.find(address);
  return it == FProbes.end() ? 0 : it->second;
}

void TFakeNetwork::SetLocalError(const std::string& text) {
  std::lock_guard<std::mutex> lock(FLock);
  FLocalError = text;
}

TFakeNetwork::TReply TFakeNetwork::Probe(const std::string& address) {
  std::lock_guard<std::mutex> lock(FLock);
  ++FProbes[address];
  // The probe is counted before the local error is checked, so ProbeCount keeps rising while no
  // probe can be sent.
  if (!FLocalError.empty()) return TReply{false, 0, FLocalError};
  const auto it = FReplies.find(address);
  // An address that was never set gives the default reply: no answer, latency 0.
  return it == FReplies.end() ? TReply{} : it->second;
}

std::unique_ptr<TPingProvider> TFakeNetwork::MakeProvider() {
  return std::make_unique<TPingProvider>(std::make_unique<TFakePing>(*this), std::make_unique<TFakeHostInfo>());
}

uint64_t TFastClock::TickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Real milliseconds are multiplied by kFactor, so 50 ms of real time reads as 1000 ms of engine
  // time.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) * kFactor;
}

TDateTime TFastClock::Now() { return SystemClock().Now(); }

bool TFastClock::Wait(TWakeEvent& event, int64_t milliseconds) {
  // Waits are divided by kFactor, with at least 1 ms: a 10 ms engine wait becomes 0 and is raised
  // to 1 ms.
  return event.WaitFor(std::chrono::milliseconds(std::max<int64_t>(1, milliseconds / kFactor)));
}

std::string UseTemporaryDataFolder() {
  // The runtime folder apart from the data: short and private whatever TMPDIR is (see
  // shared/short_temp_folder.h).
  static test_support::TShortTempFolder* runtime = new test_support::TShortTempFolder("echoplot-runtime");
  // Both statics are built on the first call only, and later calls return the same path; the
  // atexit handler deletes them at process end.
  static QTemporaryDir* folder = [] {
    auto* dir = new QTemporaryDir();
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime->Path()));
    qputenv("XDG_DATA_HOME", dir->path().toUtf8());
    SetDataFolderOverride(dir->path().toStdString() + "/Quorvel/Echoplot");
    std::atexit([] {
      delete folder;
      delete runtime;
    });
    return dir;
  }();
  return folder->path().toStdString();
}

TModalHandler::TModalHandler(std::function<void(QWidget*)> handler)
    : FHandled(std::make_shared<bool>(false)), FTimer(new QTimer()) {
  // The modal window already open at construction is ignored, so only a window that opens later
  // reaches the handler.
  QWidget* before = QApplication::activeModalWidget();
  QTimer* timer = FTimer;
  std::shared_ptr<bool> handled = FHandled;
  QObject::connect(timer, &QTimer::timeout, [timer, before, handler, handled] {
    QWidget* modal = QApplication::activeModalWidget();
    // The shared flag makes the handler run at most once, even if a timeout was already queued
    // when the timer stopped.
    if (*handled || modal == nullptr || modal == before) return;
    *handled = true;
    timer->stop();
    handler(modal);
  });
  timer->start(10);
}

TModalHandler::~TModalHandler() {
  FTimer->stop();
  FTimer->deleteLater();
}

TNotificationCounter::TNotificationCounter() { qApp->installEventFilter(this); }

TNotificationCounter::~TNotificationCounter() { qApp->removeEventFilter(this); }

bool TNotificationCounter::eventFilter(QObject* watched, QEvent* event) {
  // Every event passes on unchanged; only Show events of notification windows are counted.
  if (event->type() == QEvent::Show && qobject_cast<TfmNotification*>(watched) != nullptr) ++Shown;
  return false;
}

}  // namespace echoplot::test
