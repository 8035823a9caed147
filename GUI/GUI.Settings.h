#pragma once
// The settings dialog: start-up and tray behaviour, ping interval and time-out, history retention,
// the global latency thresholds, alerts, tile size, theme and graph colours. Every control is loaded
// from the settings store when the dialog is created; OK validates the thresholds, writes every key
// back and saves the store. Start with system is no key of the store: it lives in the autostart
// entry (Core.AutoStart).
//
// The texts are designed in English; the main window's translation walk translates them when the
// dialog is shown. Texts set at run time (threshold labels, validation messages) are translated here.
#include <functional>

#include <QDialog>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "GUI/GUI.ColorSchemes.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QShowEvent;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace echoplot {

// A button that shows a colour swatch and lets the user pick another colour in the colour dialog.
class TColorButton : public QPushButton {
  Q_OBJECT

 public:
  explicit TColorButton(QWidget* parent);

  TColor ButtonColor() const { return FColor; }  // 0x00BBGGRR
  // Sets the colour without the change signal (loading, schemes).
  void SetButtonColor(TColor color);

 signals:
  // The user chose a colour in the colour dialog.
  void ColorChanged();

 private:
  void ChooseColor();
  void UpdateSwatch();

  TColor FColor = 0;
};

// A file-name edit with a browse button that opens a file-open dialog with the given filter; the
// filter's descriptions are translated when the dialog opens.
class TFileNameEdit : public QWidget {
  Q_OBJECT

 public:
  explicit TFileNameEdit(QWidget* parent);

  QString FileName() const;
  void SetFileName(const QString& fileName);
  // Filter in the form "Description|patterns|Description|patterns", patterns separated by ";".
  void SetFilter(const QString& filter) { FFilter = filter; }
  const QString& Filter() const { return FFilter; }

  QLineEdit* Edit() const { return FEdit; }
  QToolButton* Button() const { return FButton; }

 private:
  void Browse();

  QLineEdit* FEdit;
  QToolButton* FButton;
  QString FFilter;
};

// The name filters of a file dialog for a filter in the form "Description|patterns|...": each pair
// becomes "Description (patterns)" with the patterns separated by blanks; "*.*" matches every file,
// also one without an extension. A description that ends in its own "(...)" loses it, and the rest
// passes through `translate` when one is given.
QStringList FileDialogFilters(const QString& filter, const std::function<QString(const QString&)>& translate = {});

class TfmSettings : public QDialog {
  Q_OBJECT

 public:
  explicit TfmSettings(QWidget* owner);
  ~TfmSettings() override;

  // Shows the dialog modally with the given owner (the main window) and frees it. True when it was
  // closed with OK and the settings were written and saved; the caller then re-applies what it shows
  // (colour scheme, tile size, tray icon).
  static bool Execute(QWidget* owner);

  // Whether the settings were written and saved (set by a successful OK).
  bool Saved() const { return FSaved; }

  // Shows the Thresholds page, focuses the offending spin edit and reports the first threshold
  // error in a "Validation" message box; false then.
  bool ValidateSettings();
  void LoadSettings();
  // Writes every key in a fixed order, then saves the store. A failure of the autostart entry ends
  // the writing where it happened; any failure leaves Saved() false and passes the error on.
  void SaveSettings();

  QTabWidget* pcSettings;
  QWidget* tsGeneral;
  QGroupBox* gbStartup;
  QCheckBox* cbStartWithSystem;
  QCheckBox* cbStartMinimised;
  QCheckBox* cbMinimiseToTray;
  QGroupBox* gbPingDefaults;
  QSpinBox* sePingInterval;  // seconds
  QSpinBox* seTimeout;       // seconds
  QGroupBox* gbData;
  QComboBox* cmbDataRetention;

  QWidget* tsThresholds;
  QGroupBox* gbLatencyThresholds;
  QLabel* lbThresholdGood;
  QSpinBox* seThresholdGood;  // milliseconds
  QLabel* lbThresholdDegraded;
  QSpinBox* seThresholdDegraded;  // milliseconds
  QLabel* lbThresholdCritical;
  QSpinBox* seThresholdCritical;  // milliseconds
  QLabel* lbThresholdNote;

  QWidget* tsAlerts;
  QGroupBox* gbNotifications;
  QCheckBox* cbAlertNotifications;
  QCheckBox* cbAlertSounds;
  QLabel* lbSoundFile;
  TFileNameEdit* feSoundFile;
  QGroupBox* gbTriggers;
  QCheckBox* cbAlertOnOffline;
  QCheckBox* cbAlertOnDegraded;
  QCheckBox* cbAlertOnRecovery;

  QWidget* tsAppearance;
  QGroupBox* gbTileView;
  QRadioButton* rbTileSmall;
  QRadioButton* rbTileMedium;
  QRadioButton* rbTileLarge;
  QGroupBox* gbTheme;
  QRadioButton* rbThemeLight;
  QRadioButton* rbThemeDark;
  QRadioButton* rbThemeSystem;
  QGroupBox* gbGraphColors;
  QComboBox* cmbColorScheme;
  TColorButton* cbLatencyColor;
  TColorButton* cbJitterColor;
  TColorButton* cbLossColor;
  TColorButton* cbBackColor;
  TColorButton* cbGridColor;
  TColorButton* cbTextColor;

  QPushButton* btOK;
  QPushButton* btCancel;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormCreate();
  void FillColorSchemes();
  void ApplySchemeColors(const TGraphColorScheme& scheme);
  void btOKClick();
  void cbAlertSoundsChange();
  void cmbColorSchemeChange();
  void ColorChanged();

  bool FSaved = false;
};

}  // namespace echoplot
