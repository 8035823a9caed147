// Clock, tree timers and the colour blend of a 32-bit image.
#include "Lumivex/Lumivex.Platform.h"

#include <QCoreApplication>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <chrono>

namespace lumivex {

// Casting the 64-bit millisecond count to 32 bits keeps only its low bits, so the value wraps
// after about 49.7 days. An unsigned subtraction of two readings still gives the right elapsed
// time for spans shorter than that.
std::uint32_t GetTickCountMs() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

QEvent::Type TTreeTimerEvent::EventType() {
  // The function-local static registers the type only once, so every TTreeTimerEvent carries the
  // same type. registerEventType returns the hinted number when it is free and another free number
  // otherwise.
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType(QEvent::User + 0x21));
  return type;
}

TTimerList::~TTimerList() {
  // A timer made for a window is parented to that window, so only keys with a null window are
  // freed here. The QPointer is null for a timer that has already been destroyed, which keeps it
  // from being deleted twice.
  for (auto& [key, entry] : Entries_)
    if (!key.first && entry.Timer) delete entry.Timer.data();  // timers without a window belong to the list
}

void TTimerList::SetEntry(QWidget* window, std::uintptr_t id, QWidget* control, TTimerCallback callback) {
  // operator[] creates a default entry for a new key; for an existing key the Timer is kept while
  // the control and callback are replaced.
  Entry& e = Entries_[{window, id}];
  e.Control = control;
  e.Callback = std::move(callback);
}

TTimerList::Entry* TTimerList::FindEntry(QWidget* window, std::uintptr_t id) {
  auto it = Entries_.find({window, id});
  // Inserting into a std::map does not move existing nodes, so this pointer stays valid across
  // later SetEntry calls.
  return it == Entries_.end() ? nullptr : &it->second;
}

TTimerList& TimerList() {
  static TTimerList list;
  return list;
}

std::uintptr_t SetTreeTimer(QWidget* window, std::uintptr_t id, std::uint32_t interval, TTimerCallback callback) {
  TTimerList& list = TimerList();
  if (!window) {
    // A windowless timer ignores the caller's id and takes the next value of one shared counter:
    // the first such call returns 0x10000, the next 0x10001.
    if (!callback) return 0;
    static std::uintptr_t nextId = 0x10000;
    id = nextId++;
  }
  list.SetEntry(window, id, window, std::move(callback));
  TTimerList::Entry* e = list.FindEntry(window, id);
  // Each key gets at most one QTimer, and later calls reuse it, so calling again with a new
  // interval restarts the same timer.
  if (!e->Timer) {
    // With a window the timer dies with it; without one the list owns it.
    auto* timer = new QTimer(window);
    // The lambda captures only the key and looks the entry up on every timeout, so a callback
    // replaced by SetEntry takes effect without reconnecting.
    QObject::connect(timer, &QTimer::timeout, [window, id] { TreeTimerProc(window, id); });
    e->Timer = timer;
  }
  e->Timer->start(static_cast<int>(interval));
  return id;
}

bool KillTreeTimer(QWidget* window, std::uintptr_t id) {
  TTimerList::Entry* e = TimerList().FindEntry(window, id);
  // Returns false for an unknown key, a destroyed timer or a stopped one. The entry stays in the
  // list for later reuse.
  if (!e || !e->Timer || !e->Timer->isActive()) return false;
  e->Timer->stop();
  return true;
}

void TreeTimerProc(QWidget* window, std::uintptr_t id) {
  TTimerList::Entry* e = TimerList().FindEntry(window, id);
  if (!e) return;
  if (e->Callback) {
    // The copy keeps the running callable alive if SetTreeTimer, called from inside it, assigns a
    // new function to e->Callback.
    TTimerCallback callback = e->Callback;  // the callback may replace the entry
    callback(id);
  } else if (e->Control) {
    // sendEvent delivers the event synchronously, and a destroyed control (a null QPointer) gets
    // nothing.
    TTreeTimerEvent event(id);
    QCoreApplication::sendEvent(e->Control.data(), &event);
  }
}

void BlendLineWithColor(std::uint8_t* line, int pixelCount, std::uint8_t a, std::uint32_t bgr0) {
  // With a = 0 each byte stays unchanged (p*256>>8 = p). With p=200, c=0 and a=128, the result is
  // 200*128>>8 = 100.
  const std::uint32_t inv = 256u - a;
  const std::uint8_t c[4] = {static_cast<std::uint8_t>(bgr0 & 0xFF), static_cast<std::uint8_t>((bgr0 >> 8) & 0xFF),
                             static_cast<std::uint8_t>((bgr0 >> 16) & 0xFF), 0};
  for (int x = 0; x < pixelCount; ++x) {
    // Four bytes per pixel, so line must reach 4*pixelCount writable bytes; the fourth byte also
    // moves towards 0.
    std::uint8_t* p = line + 4 * x;
    for (int b = 0; b < 4; ++b) p[b] = static_cast<std::uint8_t>((p[b] * inv + c[b] * a) >> 8);
  }
}

void AlphaBlendBitmap(QImage& image, QRect r, std::uint8_t constantAlpha, TColor color) {
  if (r.isEmpty() || image.depth() != 32) return;
  // Clipping keeps every scanLine offset inside the image.
  r = r.intersected(image.rect());
  if (r.isEmpty()) return;
  // TColor is 0x00BBGGRR; the image bytes are blue, green, red, alpha in memory (little endian ARGB32).
  std::uint32_t rgb = color & 0xFFFFFF;
  // Swaps the red and blue bytes: 0x00112233 becomes 0x00332211, so blue (0x11) is the first byte
  // in memory.
  std::uint32_t bgr0 = ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
  // QRect::bottom() is inclusive, so <= covers every row of r.
  for (int y = r.top(); y <= r.bottom(); ++y)
    BlendLineWithColor(image.scanLine(y) + 4 * r.left(), r.width(), constantAlpha, bgr0);
}

}  // namespace lumivex
