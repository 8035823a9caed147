#include "Common/Common.Thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace echoplot {

namespace {
thread_local TCancelEvent* tlsCancelEvent = nullptr;
}

TCancelEvent::TCancelEvent() : FFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TCancelEvent::~TCancelEvent() {
  if (FFd >= 0) close(FFd);
}

void TCancelEvent::Set() {
  FSet.store(true);
  if (FFd >= 0) {
    const uint64_t one = 1;
    // The counter only needs to be non-zero; a full counter (EAGAIN) is still signalled.
    [[maybe_unused]] const ssize_t n = write(FFd, &one, sizeof one);
  }
}

void TCancelEvent::Reset() {
  FSet.store(false);
  if (FFd >= 0) {
    uint64_t value;
    [[maybe_unused]] const ssize_t n = read(FFd, &value, sizeof value);
  }
}

bool TCancelEvent::IsSet() const { return FSet.load(); }

TCancelEvent* ThreadCancelEvent() { return tlsCancelEvent; }
void SetThreadCancelEvent(TCancelEvent* event) { tlsCancelEvent = event; }

}  // namespace echoplot
