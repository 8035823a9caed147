#pragma once
// The host dialog: address, optional display name and optional latency thresholds of one monitored
// host. Three entry points add a new host, add a copy of a host or change a host; each creates the
// dialog, shows it modally and frees it before it returns. Host fields are read and written only
// under the host manager's lock, never while the dialog is open.
#include <QDialog>
#include <QString>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QSpinBox;
class QWidget;

namespace echoplot {

class THost;
class THostManager;

// The width of a dialog button: its design width as the minimum, wider for a long (translated) caption.
int ButtonWidth(const QPushButton* button, int minimum);

// The text without the characters with codes 0 to 32 at both ends.
QString TrimControls(const QString& text);

class TfmAddHost : public QDialog {
  Q_OBJECT

 public:
  explicit TfmAddHost(QWidget* owner);
  ~TfmAddHost() override;

  // The new host (owned by the manager), or nullptr when cancelled.
  static THost* ExecuteAdd(QWidget* owner, THostManager& manager);
  // A new host with the values of `source`, or nullptr when cancelled or without a source.
  static THost* ExecuteDuplicate(QWidget* owner, THostManager& manager, THost* source);
  // True when the host was changed.
  static bool ExecuteEdit(QWidget* owner, THostManager& manager, THost* host);

  // Reads the host's fields; the caller holds the host manager's lock.
  void LoadFromHost(const THost& host);
  // Writes the dialog's values into the host; the caller holds the host manager's lock.
  void SaveToHost(THost& host) const;
  // Shows the first input error in a message box and puts the focus on its control; false then.
  bool ValidateInput();
  // Sizes and places the controls from their texts' size hints: the design's sizes are the minimum,
  // and the dialog widens when a translated text needs it. Runs on every show (after the translation).
  void LayOutControls();

  QLineEdit* leAddress;
  QLineEdit* leDisplayName;
  QCheckBox* cbUseCustomSettings;
  QWidget* pnCustomSettings;
  QGroupBox* gbLatencyThresholds;
  QLabel* lbThresholdGood;
  QSpinBox* seThresholdGood;
  QLabel* lbThresholdDegraded;
  QSpinBox* seThresholdDegraded;
  QLabel* lbThresholdCritical;
  QSpinBox* seThresholdCritical;
  QPushButton* btOK;
  QPushButton* btCancel;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormCreate();
  void LoadDefaultThresholds();
  void UpdateCustomPanel();
  void leAddressChange();
  void cbUseCustomSettingsChange();
  void btOKClick();
  void ShowValidationError(const QString& message, QWidget* focus);
  // Adds a host from the dialog's values after an OK (the add and duplicate entry points).
  THost* AddFromDialog(THostManager& manager) const;
};

}  // namespace echoplot
