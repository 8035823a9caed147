#pragma once
// The status-change notification: a small borderless, always-on-top, slightly transparent window near
// the taskbar that shows which hosts changed status, takes no focus and closes itself after about five
// seconds or on a click. At most one exists at a time: a new one closes the previous one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QRect>
#include <QWidget>

#include "GUI/GUI.ColorSchemes.h"

class QLabel;
class QTimer;

namespace echoplot {

enum TStatusChangeKind : uint8_t {
  sckOffline = 0,   // a host went offline
  sckDegraded = 1,  // a host went from online to degraded
  sckRecovery = 2,  // a host came back online
};

struct TStatusChangeInfo {
  std::string Name;  // display name, or the address when there is none
  TStatusChangeKind Kind = sckOffline;
};

// Where a desktop panel (taskbar) sits: its rectangle and the screen edge it is docked to.
struct TTaskbarInfo {
  enum TEdge { Left, Top, Right, Bottom };
  QRect Rect;
  TEdge Edge = Bottom;
};

// Top-left corner of a window of `size`, 8 px from the taskbar, or from the work area's bottom-right
// corner when there is no taskbar.
QPoint NotificationPosition(const QSize& size, const std::optional<TTaskbarInfo>& taskbar, const QRect& workArea);
// The panel of the primary screen, read from the difference between its geometry and its available
// geometry; none when there is no such difference along exactly one edge.
std::optional<TTaskbarInfo> QueryTaskbar();

// The translated lines of a change list, in the order offline, degraded, recovery, each followed by a
// line break.
std::string BuildNotificationText(const std::vector<TStatusChangeInfo>& changes);
// Red with an offline entry, else amber with a degraded one, else green.
TColor NotificationDotColor(const std::vector<TStatusChangeInfo>& changes);

class TNotificationDot;

class TfmNotification : public QWidget {
  Q_OBJECT

 public:
  // Shows a new window for the list (the caller keeps the list); nothing for an empty list.
  static void ShowChanges(const std::vector<TStatusChangeInfo>& changes);
  // The window being shown, or nullptr.
  static TfmNotification* CurrentNotification();

  TfmNotification();
  ~TfmNotification() override;

  QString TitleText() const;
  QString LinesText() const;
  TColor DotColor() const;
  int Ticks() const { return FTicks; }

  // One tick of the close timer (every 1000 ms): the window closes on the fifth.
  void TimerTick();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Dismiss();

  TNotificationDot* FCircle;
  QLabel* FTitle;
  QLabel* FText;
  QTimer* FTimer;
  int FTicks = 0;
};

}  // namespace echoplot
