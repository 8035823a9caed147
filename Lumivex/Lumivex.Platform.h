// What the tree-grid control needs from the system beyond Qt Widgets: a millisecond clock, per-control
// timers that reach the right control, and the blend of a rectangle of a 32-bit image towards a colour.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include <QEvent>
#include <QPointer>
#include <QRect>

#include "Lumivex/Lumivex.Types.h"

class QImage;
class QTimer;
class QWidget;

namespace lumivex {

// Milliseconds of a monotonic clock (wraps after 49 days like the 32-bit system tick).
std::uint32_t GetTickCountMs();

// The event a tree timer delivers to its control when it has no callback (the control's timer message).
class TTreeTimerEvent : public QEvent {
public:
  static QEvent::Type EventType();
  explicit TTreeTimerEvent(std::uintptr_t id) : QEvent(EventType()), Id(id) {}
  std::uintptr_t Id;
};

using TTimerCallback = std::function<void(std::uintptr_t id)>;

// Timer entries by (window, id). Entries are never removed; setting a timer again replaces its entry.
class TTimerList {
public:
  struct Entry {
    QPointer<QWidget> Control;
    TTimerCallback Callback;
    QPointer<QTimer> Timer;  // owned by the window when there is one, else by the list
  };
  virtual ~TTimerList();
  void SetEntry(QWidget* window, std::uintptr_t id, QWidget* control, TTimerCallback callback);
  Entry* FindEntry(QWidget* window, std::uintptr_t id);

private:
  friend std::uintptr_t SetTreeTimer(QWidget*, std::uintptr_t, std::uint32_t, TTimerCallback);
  std::map<std::pair<QWidget*, std::uintptr_t>, Entry> Entries_;
};

// The process-wide timer list (user-interface thread only).
TTimerList& TimerList();

// Starts (or restarts) a repeating timer. With a window, its expiry reaches the window's own timer handling
// (a TTreeTimerEvent) unless a callback is given; without a window a callback is required and the timer id
// is chosen here. Returns the timer id, 0 on failure.
std::uintptr_t SetTreeTimer(QWidget* window, std::uintptr_t id, std::uint32_t interval, TTimerCallback callback = {});
bool KillTreeTimer(QWidget* window, std::uintptr_t id);
void TreeTimerProc(QWidget* window, std::uintptr_t id);

// Blends every byte of the pixels of r in a 32-bit image towards color: D := (D * (256 - A) + C * A) div 256,
// with C's fourth byte 0. Nothing for an empty rectangle or an image that is not 32 bits per pixel.
void AlphaBlendBitmap(QImage& image, QRect r, std::uint8_t constantAlpha, TColor color);
void BlendLineWithColor(std::uint8_t* line, int pixelCount, std::uint8_t constantAlpha, std::uint32_t bgr0);

}  // namespace lumivex
