#pragma once
// Support for the end-to-end tests of the main window: a fake network behind the engine's probe
// classes, a fast engine clock, a per-process temporary data folder and helpers for modal windows.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <QObject>

class QTimer;

#include "Core/Core.Clock.h"
#include "Core/Core.PingProvider.h"
#include "shared/wait_for.h"  // the main-window tests wait with these checks

class QWidget;

namespace echoplot::test {

// What the fake probes answer, per address text; an address nobody set does not answer.
class TFakeNetwork {
 public:
  void SetReply(const std::string& address, bool answers, int32_t latency = 5);
  // While not empty, no probe can be sent from this machine, for this reason (as without ICMP permission).
  void SetLocalError(const std::string& text);
  // Echo requests sent to the address so far.
  int ProbeCount(const std::string& address) const;
  // A ping provider whose probes ask this network; never sends anything.
  std::unique_ptr<TPingProvider> MakeProvider();

  struct TReply {
    bool Answers = false;
    int32_t Latency = 0;  // milliseconds
    std::string LocalError;
  };
  TReply Probe(const std::string& address);

 private:
  mutable std::mutex FLock;
  std::map<std::string, TReply> FReplies;  // guarded by FLock
  std::map<std::string, int> FProbes;      // guarded by FLock
  std::string FLocalError;                 // guarded by FLock
};

// Engine time runs kFactor times faster than real time, so a 1000 ms ping interval takes 50 ms.
class TFastClock final : public TEngineClock {
 public:
  static constexpr int kFactor = 20;
  uint64_t TickCount() override;
  TDateTime Now() override;
  bool Wait(TWakeEvent& event, int64_t milliseconds) override;
};

// Points the data folder, XDG_DATA_HOME and XDG_RUNTIME_DIR of this process at one temporary folder
// (created on the first call, removed at process end) and returns it.
std::string UseTemporaryDataFolder();

// Calls `handler` with the next modal window that opens while it lives (polling every 10 ms).
class TModalHandler {
 public:
  explicit TModalHandler(std::function<void(QWidget*)> handler);
  ~TModalHandler();
  TModalHandler(const TModalHandler&) = delete;
  TModalHandler& operator=(const TModalHandler&) = delete;
  bool Handled() const { return *FHandled; }

 private:
  std::shared_ptr<bool> FHandled;
  QTimer* FTimer;
};

// Counts the notification windows that were shown while it lives.
class TNotificationCounter : public QObject {
 public:
  TNotificationCounter();
  ~TNotificationCounter() override;
  int Shown = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace echoplot::test
