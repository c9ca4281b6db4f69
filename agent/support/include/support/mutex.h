#pragma once
// An unnamed mutex with a bounded wait. Like a Windows mutex it may be taken again by the thread
// that holds it, and a release by a thread that does not hold it does nothing, so callers that go
// on after a timed-out wait can release unconditionally.
#include <memory>

namespace tarnwick {

class Mutex {
 public:
  enum WaitResult { kObtained, kAbandoned, kTimedOut, kFailed };
  static constexpr int kWaitMs = 300000;

  Mutex();
  virtual ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Not owned at creation. False only when the system refuses (the mutex then stays absent).
  bool Create();
  WaitResult Wait(int timeoutMs = kWaitMs);
  void Release();
  void Close();
  bool IsCreated() const { return handle_ != nullptr; }

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace tarnwick
