#include "GUI/GUI.Notification.h"

#include <algorithm>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include "Common/Common.Lang.h"
#include "GUI/GUI.PlainText.h"

namespace echoplot {

namespace {

constexpr int kMargin = 8;  // pixels between the window and the taskbar or the screen edge

QPointer<TfmNotification> gCurrent;  // user-interface thread only

}  // namespace

// The coloured status dot: a filled circle without an outline.
class TNotificationDot : public QWidget {
 public:
  explicit TNotificationDot(QWidget* parent) : QWidget(parent) {}
  TColor Color = kColorOnline;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ColorToQColor(Color));
    painter.drawEllipse(rect());
  }
};

QPoint NotificationPosition(const QSize& size, const std::optional<TTaskbarInfo>& taskbar, const QRect& workArea) {
  const int w = size.width(), h = size.height();
  if (taskbar) {
    // Right and bottom as edges (the first pixel outside), as the taskbar rectangle is reported.
    const QRect& r = taskbar->Rect;
    const int right = r.x() + r.width(), bottom = r.y() + r.height();
    switch (taskbar->Edge) {
      case TTaskbarInfo::Top: return {right - w - kMargin, bottom + kMargin};
      case TTaskbarInfo::Bottom: return {right - w - kMargin, r.y() - h - kMargin};
      case TTaskbarInfo::Left: return {right + kMargin, bottom - h - kMargin};
      case TTaskbarInfo::Right: return {r.x() - w - kMargin, bottom - h - kMargin};
    }
  }
  return {workArea.x() + workArea.width() - w - kMargin, workArea.y() + workArea.height() - h - kMargin};
}

std::optional<TTaskbarInfo> QueryTaskbar() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return std::nullopt;
  const QRect full = screen->geometry(), work = screen->availableGeometry();
  const int left = work.left() - full.left(), top = work.top() - full.top();
  const int right = full.right() - work.right(), bottom = full.bottom() - work.bottom();
  // A panel along one edge only; panels on several edges give no single answer.
  const int sides = (left > 0) + (top > 0) + (right > 0) + (bottom > 0);
  if (sides != 1) return std::nullopt;
  TTaskbarInfo info;
  if (left > 0) info = {QRect(full.left(), full.top(), left, full.height()), TTaskbarInfo::Left};
  if (top > 0) info = {QRect(full.left(), full.top(), full.width(), top), TTaskbarInfo::Top};
  if (right > 0) info = {QRect(work.right() + 1, full.top(), right, full.height()), TTaskbarInfo::Right};
  if (bottom > 0) info = {QRect(full.left(), work.bottom() + 1, full.width(), bottom), TTaskbarInfo::Bottom};
  return info;
}

std::string BuildNotificationText(const std::vector<TStatusChangeInfo>& changes) {
  struct TKindTexts {
    TStatusChangeKind Kind;
    const char* One;
    const char* Several;
  };
  static constexpr TKindTexts kinds[] = {
      {sckOffline, "%s went offline", "%d hosts went offline: %s"},
      {sckDegraded, "%s is degraded", "%d hosts degraded: %s"},
      {sckRecovery, "%s recovered", "%d hosts recovered: %s"},
  };
  std::string text;
  for (const TKindTexts& kind : kinds) {
    int count = 0;
    std::string names;
    for (const TStatusChangeInfo& change : changes) {
      if (change.Kind != kind.Kind) continue;
      // Each name isolated: direction marks in one name cannot reorder the others or the sentence.
      if (count < 3) names += (count > 0 ? ", " : "") + Isolated(change.Name);
      ++count;
    }
    if (count == 0) continue;
    if (count > 3) names += TranslateFormat("... and %d more", {count - 3});
    text += count == 1 ? TranslateFormat(kind.One, {names}) : TranslateFormat(kind.Several, {count, names});
    text += '\n';
  }
  return text;
}

TColor NotificationDotColor(const std::vector<TStatusChangeInfo>& changes) {
  bool degraded = false;
  for (const TStatusChangeInfo& change : changes) {
    if (change.Kind == sckOffline) return kColorOffline;
    if (change.Kind == sckDegraded) degraded = true;
  }
  return degraded ? kColorDegraded : kColorOnline;
}

TfmNotification* TfmNotification::CurrentNotification() { return gCurrent.data(); }

TfmNotification::TfmNotification()
    // A tool-tip window: no frame, no taskbar button, and window systems never give it the focus
    // (an ordinary tool window is activated by some of them when shown, whatever its hints say).
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus) {
  setObjectName(QStringLiteral("fmNotification"));
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setWindowOpacity(230.0 / 255.0);
  setAutoFillBackground(true);
  resize(320, 80);

  FCircle = new TNotificationDot(this);
  FCircle->setGeometry(12, 12, 16, 16);

  // Host names are shown as they are: never read as markup.
  FTitle = new QLabel(this);
  FTitle->setTextFormat(Qt::PlainText);
  FTitle->setGeometry(36, 10, 272, 20);
  QFont bold = FTitle->font();
  bold.setBold(true);
  FTitle->setFont(bold);
  FTitle->setWordWrap(true);  // long translations take a second line rather than being cut

  FText = new QLabel(this);
  FText->setTextFormat(Qt::PlainText);
  FText->setWordWrap(true);
  FText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FText->setGeometry(36, 32, 272, 40);

  for (QWidget* part : {static_cast<QWidget*>(FCircle), static_cast<QWidget*>(FTitle), static_cast<QWidget*>(FText)})
    part->installEventFilter(this);

  FTimer = new QTimer(this);
  FTimer->setInterval(1000);
  connect(FTimer, &QTimer::timeout, this, &TfmNotification::TimerTick);
  FTimer->start();

  // A window still shown when the program ends goes with it.
  if (QCoreApplication::instance() != nullptr)
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { delete this; });
}

TfmNotification::~TfmNotification() = default;

void TfmNotification::ShowChanges(const std::vector<TStatusChangeInfo>& changes) {
  if (changes.empty()) return;
  if (TfmNotification* previous = gCurrent.data()) {
    previous->FTimer->stop();
    previous->close();  // deletes it (WA_DeleteOnClose)
    delete previous;    // at once, so that only one window exists
  }
  auto* window = new TfmNotification();
  gCurrent = window;

  const std::unique_ptr<TGraphColorScheme> scheme = LoadCurrentColorScheme();
  QPalette palette = window->palette();
  palette.setColor(QPalette::Window, ColorToQColor(scheme->BackColor));
  palette.setColor(QPalette::WindowText, ColorToQColor(scheme->TextColor));
  window->setPalette(palette);
  window->FTitle->setPalette(palette);
  window->FText->setPalette(palette);

  window->FCircle->Color = NotificationDotColor(changes);
  window->FTitle->setText(QString::fromStdString(Lang().Translate("Host Status Change")));
  window->FText->setText(QString::fromStdString(BuildNotificationText(changes)));
  const QRect work = QGuiApplication::primaryScreen() != nullptr ? QGuiApplication::primaryScreen()->availableGeometry()
                                                                  : QRect(0, 0, 1024, 768);
  // The labels grow with their wrapped texts, the text moving down under the title, and the window with them,
  // but never past the work area (very long names would push it off the screen).
  const int maxHeight = std::max(80, work.height() - 2 * kMargin);
  window->FTitle->resize(272, std::max(20, window->FTitle->heightForWidth(272)));
  window->FText->move(36, window->FTitle->y() + window->FTitle->height() + 2);
  const int textHeight = std::min(window->FText->heightForWidth(272), maxHeight - window->FText->y() - 12);
  window->FText->resize(272, std::max(0, textHeight));
  window->resize(320, std::clamp(window->FText->y() + window->FText->height() + 12, 80, maxHeight));

  window->move(NotificationPosition(window->size(), QueryTaskbar(), work));
  window->show();  // without activation: the window that has the focus keeps it
}

QString TfmNotification::TitleText() const { return FTitle->text(); }
QString TfmNotification::LinesText() const { return FText->text(); }
TColor TfmNotification::DotColor() const { return FCircle->Color; }

void TfmNotification::TimerTick() {
  ++FTicks;
  if (FTicks > 4) Dismiss();
}

void TfmNotification::Dismiss() {
  FTimer->stop();
  close();
}

void TfmNotification::mousePressEvent(QMouseEvent*) { Dismiss(); }

bool TfmNotification::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    Dismiss();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace echoplot
