#pragma once
// Work that runs on a thread of its own beside the window (the imports): the window starts it, polls
// whether it has finished and how far it has come, and may ask it to stop.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace echoplot {

class TBackgroundJob {
 public:
  TBackgroundJob(const TBackgroundJob&) = delete;
  TBackgroundJob& operator=(const TBackgroundJob&) = delete;

  // Runs the job on a thread of its own; false when the system refuses the thread (a process or
  // pids limit), and then nothing runs and nothing of the job is left registered.
  [[nodiscard]] bool Start() {
    {
      std::lock_guard<std::mutex> lock(RunningLock());
      Running().push_back(this);
    }
    try {
      FThread = std::thread([this] {
        Run();
        FFinished.store(true);  // after everything Run wrote
      });
    } catch (const std::system_error&) {
      Unregister();
      return false;
    }
    return true;
  }
  // Asks the job to stop; what a stopped job leaves behind is for the job to say.
  void Cancel() { FCancel.store(true); }
  // Asks every job that has been started and not destroyed yet to stop; from any thread. A
  // termination does this before it saves, so that no job keeps the database meanwhile.
  static void CancelAll() {
    std::lock_guard<std::mutex> lock(RunningLock());
    for (TBackgroundJob* job : Running()) job->Cancel();
  }
  bool Finished() const { return FFinished.load(); }
  void Wait() {
    if (FThread.joinable()) FThread.join();
  }
  // Progress: `Done` of `Total` in the job's own unit; a total of 0 is not known yet.
  int64_t Done() const { return FDone.load(); }
  int64_t Total() const { return FTotal.load(); }

 protected:
  TBackgroundJob() = default;
  // The thread reads the subclass's members, so the subclass's destructor calls Stop before they go.
  virtual ~TBackgroundJob() {
    Stop();
    Unregister();
  }
  void Stop() {
    Cancel();
    Wait();
  }
  // Runs on the job's thread; it must not throw (a failure is part of the job's result).
  virtual void Run() = 0;

  std::atomic<bool> FCancel{false};
  std::atomic<int64_t> FDone{0};
  std::atomic<int64_t> FTotal{0};

 private:
  void Unregister() {
    std::lock_guard<std::mutex> lock(RunningLock());
    auto& running = Running();
    running.erase(std::remove(running.begin(), running.end(), this), running.end());
  }
  static std::mutex& RunningLock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<TBackgroundJob*>& Running() {  // guarded by RunningLock
    static std::vector<TBackgroundJob*> jobs;
    return jobs;
  }

  std::thread FThread;
  std::atomic<bool> FFinished{false};
};

}  // namespace echoplot
