/*
 * Builds the host dialog from hand-placed controls and lays it out again on every show, sized from
 * the texts' size hints. Each of the three static entry points creates the dialog and runs it
 * modally, and it is freed when the entry point returns. Add and duplicate first check that one
 * more host fits, then pass SaveToHost to the manager's AddHost as the filler of the new row. Edit
 * writes the dialog's values into the live host and puts the old ones back if UpdateHost throws.
 * OK reaches accept only through ValidateInput, so an accepted dialog holds checked input.
 */
#include "GUI/GUI.AddHost.h"

#include <algorithm>
#include <memory>
#include <string>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVariant>

#include "Common/Common.Lang.h"
#include "Core/Core.Host.h"
#include "Core/Core.HostAddress.h"
#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "GUI/GUI.HostImport.h"

namespace echoplot {
namespace {

// Looks the English text up in the program's language table and converts the std::string result to
// a QString.
QString Tr(const char* text) { return QString::fromStdString(Lang().Translate(text)); }

// A labelled edit: the label stands right above the edit, whose top-left corner is (x, y).
QLineEdit* MakeLabelledEdit(QWidget* parent, const char* name, int x, int y, int width, const char* caption,
                            const char* hint) {
  auto* label = new QLabel(QString::fromUtf8(caption), parent);
  label->setObjectName(QString::fromLatin1(name) + QStringLiteral("Label"));
  // The label is 16 px tall and 18 px up, which leaves a 2 px gap above the edit; LayOutControls
  // later recomputes this from the label's size hint.
  label->move(x, y - 18);
  label->resize(width, 16);
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setGeometry(x, y, width, 24);
  edit->setPlaceholderText(QString::fromUtf8(hint));
  // As the buddy, the label's access key moves the focus to the edit.
  label->setBuddy(edit);
  // The label is stored as a dynamic property so that LayOutControls can find it and move it along
  // with its edit.
  edit->setProperty("labelWidget", QVariant::fromValue<QObject*>(label));
  return edit;
}

// The starting value is the design default; FormCreate overwrites it from the settings, and
// QSpinBox clamps any value to the range 1 to 10000.
QSpinBox* MakeThresholdEdit(QWidget* parent, const char* name, int x, int y, int value) {
  auto* edit = new QSpinBox(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setGeometry(x, y, 120, 24);
  edit->setRange(1, 10000);  // milliseconds
  edit->setSingleStep(10);
  edit->setValue(value);
  return edit;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption, int x, int y) {
  auto* label = new QLabel(QString::fromUtf8(caption), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->move(x, y);
  // The label is sized to its text now, and LayOutControls sizes it again after translation.
  label->adjustSize();
  return label;
}

// Whether one more host fits under the host ceiling; tells the user when it does not.
bool RoomForOneHost(QWidget* owner, THostManager& manager) {
  try {
    // Throws EHostLimit when the ceiling is reached; any other exception passes to the caller.
    manager.CheckRoomForHosts(1);
    return true;
  } catch (const EHostLimit& limit) {
    ShowHostLimit(owner, Tr("Add Host"), limit);
    return false;
  }
}

// The entry as the dialog holds it, checked: the stored forms of address and display name.
THostEntryCheck CheckedEntry(const QLineEdit* address, const QLineEdit* displayName) {
  // Both texts go to CheckHostEntry as std::string (UTF-8, through toStdString).
  return CheckHostEntry(address->text().toStdString(), displayName->text().toStdString());
}

}  // namespace

// Example: minimum 100, size hint 80 and text advance 90 give max(100, 80, 122) = 122.
int ButtonWidth(const QPushButton* button, int minimum) {
  // The style's hint leaves a long caption touching the frame: 16 px of air on each side of the text.
  const int text = button->fontMetrics().horizontalAdvance(button->text()) + 32;
  return std::max({minimum, button->sizeHint().width(), text});
}

// Example: "  \thost\n" gives "host". Text made only of codes 0 to 32 gives an empty string,
// because first meets last.
QString TrimControls(const QString& text) {
  qsizetype first = 0;
  qsizetype last = text.size();
  while (first < last && text.at(first).unicode() <= 32) ++first;
  while (last > first && text.at(last - 1).unicode() <= 32) --last;
  return text.mid(first, last - first);
}

// The captions are the English design texts. FormCreate runs last because it colours the threshold
// labels and fills the spin boxes created here.
TfmAddHost::TfmAddHost(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("fmAddHost"));
  setWindowTitle(QStringLiteral("Add Host"));
  leAddress = MakeLabelledEdit(this, "leAddress", 16, 32, 388, "Target", "IP address or hostname");
  leDisplayName = MakeLabelledEdit(this, "leDisplayName", 16, 80, 388, "Display name", "Optional");

  cbUseCustomSettings = new QCheckBox(QStringLiteral("Use custom settings (override global defaults)"), this);
  cbUseCustomSettings->setObjectName(QStringLiteral("cbUseCustomSettings"));
  cbUseCustomSettings->move(16, 116);

  // Holds the threshold group; UpdateCustomPanel shows it only while the check box is ticked.
  pnCustomSettings = new QWidget(this);
  pnCustomSettings->setObjectName(QStringLiteral("pnCustomSettings"));
  gbLatencyThresholds = new QGroupBox(QStringLiteral("Latency Thresholds"), pnCustomSettings);
  gbLatencyThresholds->setObjectName(QStringLiteral("gbLatencyThresholds"));
  // The group box's own caption takes the top rows: its children sit below it.
  auto* inner = new QWidget(gbLatencyThresholds);
  inner->setObjectName(QStringLiteral("pnThresholds"));
  inner->setGeometry(0, 18, 388, 126);
  lbThresholdGood = MakeLabel(inner, "lbThresholdGood", "Good:", 12, 8);
  seThresholdGood = MakeThresholdEdit(inner, "seThresholdGood", 12, 26, 50);
  MakeLabel(inner, "lbThresholdGoodUnit", "ms", 138, 30);
  lbThresholdDegraded = MakeLabel(inner, "lbThresholdDegraded", "Degraded:", 200, 8);
  seThresholdDegraded = MakeThresholdEdit(inner, "seThresholdDegraded", 200, 26, 200);
  MakeLabel(inner, "lbThresholdDegradedUnit", "ms", 326, 30);
  lbThresholdCritical = MakeLabel(inner, "lbThresholdCritical", "Critical:", 12, 68);
  seThresholdCritical = MakeThresholdEdit(inner, "seThresholdCritical", 12, 86, 500);
  MakeLabel(inner, "lbThresholdCriticalUnit", "ms", 138, 90);

  auto* pnButtons = new QWidget(this);
  pnButtons->setObjectName(QStringLiteral("pnButtons"));
  btCancel = new QPushButton(QStringLiteral("Cancel"), pnButtons);
  btCancel->setObjectName(QStringLiteral("btCancel"));
  btOK = new QPushButton(QStringLiteral("Add Host"), pnButtons);
  btOK->setObjectName(QStringLiteral("btOK"));
  btOK->setDefault(true);
  // Disabled until leAddressChange sees a non-blank address; the setText in LoadFromHost emits
  // textChanged, so edit and duplicate start with OK enabled.
  btOK->setEnabled(false);

  connect(leAddress, &QLineEdit::textChanged, this, [this] { leAddressChange(); });
  connect(cbUseCustomSettings, &QCheckBox::toggled, this, [this] { cbUseCustomSettingsChange(); });
  connect(btOK, &QPushButton::clicked, this, [this] { btOKClick(); });
  // Cancel rejects at once, while OK goes through btOKClick so that accept follows only a passed
  // validation.
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  FormCreate();
}

TfmAddHost::~TfmAddHost() = default;

void TfmAddHost::showEvent(QShowEvent* event) {
  // The window's texts were translated just before this (the show notification comes first).
  LayOutControls();
  QDialog::showEvent(event);
}

void TfmAddHost::LayOutControls() {
  constexpr int kMargin = 16, kDesignWidth = 420, kHeight = 351, kButtonsHeight = 47;
  const int okWidth = ButtonWidth(btOK, 100);
  const int cancelWidth = ButtonWidth(btCancel, 85);
  const int buttonHeight = std::max(25, std::max(btOK->sizeHint().height(), btCancel->sizeHint().height()));
  const int checkWidth = cbUseCustomSettings->sizeHint().width();
  // Example: a check box hint of 450 gives 16 + 450 + 16 = 482, and buttons of 100 and 85 give
  // 232, so the width is 482 and inside is 450. The height stays 351.
  const int width = std::max({kDesignWidth, kMargin + checkWidth + kMargin, kMargin + okWidth + 15 + cancelWidth + kMargin});
  setFixedSize(width, kHeight);
  const int inside = width - 2 * kMargin;

  for (QLineEdit* edit : {leAddress, leDisplayName}) {
    // Each edit keeps its design y and takes the full inner width, at least 24 px tall.
    edit->setGeometry(kMargin, edit->y(), inside, std::max(24, edit->sizeHint().height()));
    if (auto* label = qobject_cast<QLabel*>(edit->property("labelWidget").value<QObject*>())) {
      const int height = label->sizeHint().height();
      label->setGeometry(kMargin, edit->y() - height - 2, inside, height);
    }
  }
  cbUseCustomSettings->setGeometry(kMargin, 116, checkWidth, cbUseCustomSettings->sizeHint().height());

  // The panel starts at y 144, below the check box, and the group box fills its top 144 px.
  pnCustomSettings->setGeometry(0, 144, width, 164);
  gbLatencyThresholds->setGeometry(kMargin, 0, inside, 144);
  if (auto* inner = gbLatencyThresholds->findChild<QWidget*>(QStringLiteral("pnThresholds"))) {
    inner->setGeometry(0, 18, inside, 126);
    // Captions and units at their text widths; a unit stays 6 px right of its spin edit.
    for (QLabel* label : inner->findChildren<QLabel*>()) label->adjustSize();
    for (QSpinBox* spin : inner->findChildren<QSpinBox*>()) {
      // The unit label's name comes from the spin box's name: "seThresholdGood" becomes
      // "lbThresholdGood" plus "Unit". The replace acts on the returned copy of the name. right()
      // is the last pixel column, so +7 leaves the 6 px gap, and the label is centred vertically
      // on the spin box.
      if (auto* unit = inner->findChild<QLabel*>(spin->objectName().replace(0, 2, QStringLiteral("lb")) + QStringLiteral("Unit")))
        unit->move(spin->geometry().right() + 7, spin->y() + (spin->height() - unit->height()) / 2);
    }
  }

  auto* pnButtons = btOK->parentWidget();
  pnButtons->setGeometry(0, kHeight - kButtonsHeight, width, kButtonsHeight);
  // Example: a 25 px button in the 47 px strip gives a top of (47 - 25) / 2 = 11.
  const int buttonTop = (kButtonsHeight - buttonHeight) / 2;
  // Cancel is right-aligned at the margin, and OK stands 15 px to its left.
  btCancel->setGeometry(width - kMargin - cancelWidth, buttonTop, cancelWidth, buttonHeight);
  btOK->setGeometry(btCancel->x() - 15 - okWidth, buttonTop, okWidth, buttonHeight);
}

void TfmAddHost::FormCreate() {
  struct TColoredLabel {
    QLabel* Label;
    const char* Caption;
    const char* Color;
  };
  // The colours match kColorOnline, kColorDegraded and kColorOffline; the WindowText colour paints
  // the whole label, so the square and the translated caption both take it.
  for (const TColoredLabel& item : {TColoredLabel{lbThresholdGood, "Good:", "#63BE1E"},
                                    TColoredLabel{lbThresholdDegraded, "Degraded:", "#FFC61A"},
                                    TColoredLabel{lbThresholdCritical, "Critical:", "#E75329"}}) {
    QPalette palette = item.Label->palette();
    palette.setColor(QPalette::WindowText, QColor(QString::fromLatin1(item.Color)));
    item.Label->setPalette(palette);
    item.Label->setText(QStringLiteral("\u25A0 ") + Tr(item.Caption));
  }
  // The order matters: thresholds from the settings, then the panel hidden (the box starts
  // unticked), then the layout for the current texts.
  LoadDefaultThresholds();
  UpdateCustomPanel();
  LayOutControls();
}

void TfmAddHost::LoadDefaultThresholds() {
  // The fallbacks equal the design values; a stored value outside 1 to 10000 is clamped by the
  // spin box.
  seThresholdGood->setValue(Settings().GetInt("THRESHOLD_GOOD", 50));
  seThresholdDegraded->setValue(Settings().GetInt("THRESHOLD_DEGRADED", 200));
  seThresholdCritical->setValue(Settings().GetInt("THRESHOLD_CRITICAL", 500));
}

void TfmAddHost::UpdateCustomPanel() { pnCustomSettings->setVisible(cbUseCustomSettings->isChecked()); }

void TfmAddHost::leAddressChange() { btOK->setEnabled(!TrimControls(leAddress->text()).isEmpty()); }

void TfmAddHost::cbUseCustomSettingsChange() { UpdateCustomPanel(); }

void TfmAddHost::btOKClick() {
  // exec returns Accepted only when this check passed.
  if (ValidateInput()) accept();
}

void TfmAddHost::ShowValidationError(const QString& message, QWidget* focus) {
  QMessageBox box(QMessageBox::Critical, Tr("Validation Error"), message, QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("ValidationError"));
  // The message can contain the user's entry, so it is shown as plain text and not read as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
  // Runs after the modal box closes, putting the user back on the control to correct.
  focus->setFocus();
}

bool TfmAddHost::ValidateInput() {
  const THostEntryCheck entry = CheckedEntry(leAddress, leDisplayName);
  if (!entry.Valid()) {
    // InDisplayName picks which edit gets the focus with the message.
    ShowValidationError(QString::fromStdString(entry.Message()), entry.InDisplayName() ? leDisplayName : leAddress);
    return false;
  }
  // The thresholds are checked only when custom settings are on, and they must rise strictly: good
  // 200 with degraded 200 fails the first test.
  if (cbUseCustomSettings->isChecked()) {
    if (seThresholdGood->value() >= seThresholdDegraded->value()) {
      ShowValidationError(Tr("Good threshold must be less than Degraded threshold."), seThresholdGood);
      return false;
    }
    if (seThresholdDegraded->value() >= seThresholdCritical->value()) {
      ShowValidationError(Tr("Degraded threshold must be less than Critical threshold."), seThresholdDegraded);
      return false;
    }
  }
  return true;
}

void TfmAddHost::LoadFromHost(const THost& host) {
  leAddress->setText(QString::fromStdString(host.Address));
  leDisplayName->setText(QString::fromStdString(host.DisplayName));
  // setChecked emits toggled only on a change, so a host without custom settings leaves the panel
  // as it was; the UpdateCustomPanel below covers that case.
  cbUseCustomSettings->setChecked(host.UseCustomSettings);
  if (host.UseCustomSettings) {
    // A zero or negative stored threshold keeps the spin box's default loaded from the settings.
    if (host.ThresholdGood > 0) seThresholdGood->setValue(host.ThresholdGood);
    if (host.ThresholdDegraded > 0) seThresholdDegraded->setValue(host.ThresholdDegraded);
    if (host.ThresholdCritical > 0) seThresholdCritical->setValue(host.ThresholdCritical);
  }
  UpdateCustomPanel();
}

void TfmAddHost::SaveToHost(THost& host) const {
  // The dialog has checked the entry (ValidateInput); what it could not take is kept as entered.
  const THostEntryCheck entry = CheckedEntry(leAddress, leDisplayName);
  // When the check fails, the trimmed text as entered is stored instead of the checked form.
  host.Address = entry.Valid() ? entry.Address : TrimControls(leAddress->text()).toStdString();
  host.DisplayName = entry.Valid() ? entry.DisplayName : TrimControls(leDisplayName->text()).toStdString();
  host.UseCustomSettings = cbUseCustomSettings->isChecked();
  // Without custom settings all three thresholds are stored as 0.
  host.ThresholdGood = host.UseCustomSettings ? seThresholdGood->value() : 0;
  host.ThresholdDegraded = host.UseCustomSettings ? seThresholdDegraded->value() : 0;
  host.ThresholdCritical = host.UseCustomSettings ? seThresholdCritical->value() : 0;
}

THost* TfmAddHost::AddFromDialog(THostManager& manager) const {
  const THostEntryCheck entry = CheckedEntry(leAddress, leDisplayName);
  try {
    // All of the host is written in one row before it is listed: a database failure adds nothing.
    return manager.AddHost(entry.Address, entry.DisplayName, [this](THost& host) { SaveToHost(host); });
  } catch (const EHostLimit& limit) {
    // Another host took the last place while the dialog was open.
    ShowHostLimit(parentWidget(), Tr("Add Host"), limit);
    return nullptr;
  }
}

THost* TfmAddHost::ExecuteAdd(QWidget* owner, THostManager& manager) {
  // The room is checked before the dialog opens so the user does not fill it in for nothing;
  // AddHost checks again after OK.
  if (!RoomForOneHost(owner, manager)) return nullptr;
  auto dialog = std::make_unique<TfmAddHost>(owner);
  if (dialog->exec() != QDialog::Accepted) return nullptr;
  return dialog->AddFromDialog(manager);
}

THost* TfmAddHost::ExecuteDuplicate(QWidget* owner, THostManager& manager, THost* source) {
  if (source == nullptr || !RoomForOneHost(owner, manager)) return nullptr;
  auto dialog = std::make_unique<TfmAddHost>(owner);
  {
    // The lock is held only while the host is read and is released before the modal exec, so the
    // manager stays free while the dialog is open.
    THostManagerLock lock(manager);
    dialog->LoadFromHost(*source);
  }
  if (dialog->exec() != QDialog::Accepted) return nullptr;
  return dialog->AddFromDialog(manager);
}

// No room check here, because editing adds no host. The title and button text are set before the
// show, so LayOutControls sizes the button for the "Save" caption.
bool TfmAddHost::ExecuteEdit(QWidget* owner, THostManager& manager, THost* host) {
  if (host == nullptr) return false;
  auto dialog = std::make_unique<TfmAddHost>(owner);
  dialog->setWindowTitle(Tr("Edit Host"));
  dialog->btOK->setText(Tr("Save"));
  {
    THostManagerLock lock(manager);
    dialog->LoadFromHost(*host);
  }
  if (dialog->exec() != QDialog::Accepted) return false;
  // Stays true unless UpdateHost reports that monitoring could not resume.
  bool monitored = true;
  {
    THostManagerLock lock(manager);
    // What is stored, for the case that the database refuses the change: the window must not show
    // values that were never saved.
    const std::string address = host->Address, displayName = host->DisplayName;
    const bool useCustom = host->UseCustomSettings;
    const int32_t good = host->ThresholdGood, degraded = host->ThresholdDegraded, critical = host->ThresholdCritical;
    dialog->SaveToHost(*host);
    try {
      monitored = manager.UpdateHost(host);  // writes the row before anything else changes
    } catch (...) {
      host->Address = address;
      host->DisplayName = displayName;
      host->UseCustomSettings = useCustom;
      host->ThresholdGood = good;
      host->ThresholdDegraded = degraded;
      host->ThresholdCritical = critical;
      // The old values are restored while the lock is still held; the lock guard releases during
      // unwinding.
      throw;
    }
  }
  // Saved, but the thread for the new address found no room: told as a resume tells it.
  if (!monitored) ShowThreadsRefused(owner, Tr("Edit Host"), 1);
  // Reports the host as changed even when its thread was refused.
  return true;
}

}  // namespace echoplot
