/*
 * Builds the program's settings dialog entirely in code: four tab pages of grouped controls plus
 * OK and Cancel, with an object name set on every widget. The constructor creates the widgets and
 * ends with FormCreate, which fills the colour-scheme list and copies the stored settings into the
 * controls. OK first checks that the three latency thresholds rise, then writes every control back
 * to Settings() and closes; Execute reports whether that save completed. The kColorRows table
 * drives creation, loading, saving and scheme application of the six colour buttons through member
 * pointers. The file also holds the two helper widgets TColorButton and TFileNameEdit, and
 * FileDialogFilters, which turns a '|'-separated filter into Qt name filters.
 */
#include "GUI/GUI.Settings.h"

#include <exception>
#include <iterator>
#include <memory>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "Common/Common.Lang.h"
#include "Core/Core.AutoStart.h"
#include "Core/Core.Settings.h"
#include "GUI/GUI.FileErrors.h"
#include "GUI/GUI.PlainText.h"
#include "Platform/TrayIcon.Linux.h"

namespace echoplot {
namespace {

// Looks the English text up in the current language and converts the result to a QString.
QString Tr(const char* text) { return QString::fromStdString(Lang().Translate(text)); }

// The retention choices in list order and the DATA_RETENTION_DAYS value of each (0 keeps for ever).
struct TRetentionChoice {
  const char* Caption;
  int Days;
};
// The list order is the combo-box order: LoadSettings falls back to index 1, so "7 days" must stay
// second.
constexpr TRetentionChoice kRetentionChoices[] = {{"24 hours", 1}, {"7 days", 7}, {"30 days", 30}, {"Forever", 0}};
// Used both as the read default and when the combo box has no valid selection on save.
constexpr int kDefaultRetentionDays = 7;

// The six colour rows of the Appearance page: the button, its label, the setting it stores, the colour it
// shows when that setting was never stored (those of "Citrus") and the scheme colour a chosen scheme sets.
struct TColorRow {
  // A pointer to the dialog's own button field, so one loop can create, load, save and recolour
  // every row.
  TColorButton* TfmSettings::*Button;
  const char* Name;
  const char* LabelName;
  const char* Caption;
  const char* Key;
  TColor Default;
  // Read through scheme.*SchemeColor when a scheme is picked from the combo box.
  TColor TGraphColorScheme::*SchemeColor;
};
// The order sets the grid position: the first three rows go into columns 0 to 2 of the upper pair
// of grid rows, the last three into the lower pair.
const TColorRow kColorRows[] = {
    {&TfmSettings::cbLatencyColor, "cbLatencyColor", "lbLatencyColor", "Latency", "LATENCY_COLOR",
     HexToColor(0xFFA500), &TGraphColorScheme::LatencyColor},
    {&TfmSettings::cbJitterColor, "cbJitterColor", "lbJitterColor", "Jitter", "JITTER_COLOR", HexToColor(0x9ACD32),
     &TGraphColorScheme::JitterColor},
    {&TfmSettings::cbLossColor, "cbLossColor", "lbLossColor", "Loss", "LOSS_COLOR", HexToColor(0xEF4444),
     &TGraphColorScheme::LossColor},
    {&TfmSettings::cbBackColor, "cbBackColor", "lbBackColor", "Background", "BACK_COLOR", HexToColor(0x808080),
     &TGraphColorScheme::BackColor},
    {&TfmSettings::cbGridColor, "cbGridColor", "lbGridColor", "Grid", "GRID_COLOR", HexToColor(0x666666),
     &TGraphColorScheme::GridColor},
    {&TfmSettings::cbTextColor, "cbTextColor", "lbTextColor", "Text", "TEXT_COLOR", HexToColor(0xFFFFFF),
     &TGraphColorScheme::TextColor},
};

constexpr int kGroupSpace = 12;  // pixels around every group box

// Sets the object name and returns the same pointer, so a widget can be created, named and stored
// in one expression.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption) {
  return Named(new QLabel(QString::fromUtf8(caption), parent), name);
}

QCheckBox* MakeCheckBox(QWidget* parent, const char* name, const char* caption) {
  return Named(new QCheckBox(QString::fromUtf8(caption), parent), name);
}

QRadioButton* MakeRadioButton(QWidget* parent, const char* name, const char* caption) {
  return Named(new QRadioButton(QString::fromUtf8(caption), parent), name);
}

// The range clamps both typed values and values set from code, for example a stored ping interval
// that is too large.
QSpinBox* MakeSpinEdit(QWidget* parent, const char* name, int minimum, int maximum, int step) {
  auto* edit = Named(new QSpinBox(parent), name);
  edit->setRange(minimum, maximum);
  edit->setSingleStep(step);
  edit->setMinimumWidth(90);
  return edit;
}

QGroupBox* MakeGroup(QWidget* parent, const char* name, const char* caption) {
  return Named(new QGroupBox(QString::fromUtf8(caption), parent), name);
}

// The layout is owned by the page; the same spacing is used between the groups and at the page
// edges.
QVBoxLayout* PageLayout(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(kGroupSpace, kGroupSpace, kGroupSpace, kGroupSpace);
  layout->setSpacing(kGroupSpace);
  return layout;
}

}  // namespace

// ---- colour button -------------------------------------------------------------------------------

TColorButton::TColorButton(QWidget* parent) : QPushButton(parent) {
  // The fixed size is the same for every colour button, so the three-column grid keeps even
  // columns.
  setFixedSize(130, 28);
  setIconSize(QSize(16, 16));
  connect(this, &QPushButton::clicked, this, &TColorButton::ChooseColor);
  // Draws the swatch for whatever FColor holds before any colour is set.
  UpdateSwatch();
}

// Repaints the swatch but emits nothing; only a colour chosen in the dialog emits ColorChanged.
void TColorButton::SetButtonColor(TColor color) {
  FColor = color;
  UpdateSwatch();
}

void TColorButton::ChooseColor() {
  // A cancelled dialog or an invalid colour leaves the button unchanged; only red, green and blue
  // are kept.
  QColorDialog dialog(ColorToQColor(FColor), window());
  dialog.setObjectName(QStringLiteral("ColorDialog"));
  if (dialog.exec() != QDialog::Accepted) return;
  const QColor chosen = dialog.selectedColor();
  if (!chosen.isValid()) return;
  SetButtonColor(RGBToColor(static_cast<uint8_t>(chosen.red()), static_cast<uint8_t>(chosen.green()),
                            static_cast<uint8_t>(chosen.blue())));
  emit ColorChanged();
}

void TColorButton::UpdateSwatch() {
  // A 16-pixel swatch with a 2-pixel frame, so that white and background-coloured swatches show.
  QPixmap swatch(16, 16);
  // The frame takes the palette's ButtonText colour at the time of the call, and the inner 12x12
  // square takes the chosen colour.
  swatch.fill(palette().color(QPalette::ButtonText));
  QPainter painter(&swatch);
  painter.fillRect(QRect(2, 2, 12, 12), ColorToQColor(FColor));
  painter.end();
  setIcon(QIcon(swatch));
}

// ---- file-name edit ------------------------------------------------------------------------------

TFileNameEdit::TFileNameEdit(QWidget* parent) : QWidget(parent) {
  // The line edit takes all spare width (stretch 1) and the "..." button keeps its own size.
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  FEdit = new QLineEdit(this);
  FEdit->setObjectName(QStringLiteral("Edit"));
  FButton = new QToolButton(this);
  FButton->setObjectName(QStringLiteral("Button"));
  FButton->setText(QStringLiteral("..."));
  layout->addWidget(FEdit, 1);
  layout->addWidget(FButton);
  connect(FButton, &QToolButton::clicked, this, &TFileNameEdit::Browse);
}

QString TFileNameEdit::FileName() const { return FEdit->text(); }

void TFileNameEdit::SetFileName(const QString& fileName) { FEdit->setText(fileName); }

// Opens an existing-file dialog built from FFilter; when the edit already holds a name, the dialog
// starts in that file's folder with the file preselected.
void TFileNameEdit::Browse() {
  QFileDialog dialog(window());
  dialog.setObjectName(QStringLiteral("OpenDialog"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilters(FileDialogFilters(FFilter, [](const QString& text) {
    return QString::fromStdString(Lang().Translate(text.toStdString()));
  }));
  const QString current = FileName();
  if (!current.isEmpty()) {
    const QFileInfo info(current);
    dialog.setDirectory(info.absolutePath());
    dialog.selectFile(info.fileName());
  }
  // Cancel or an empty selection leaves the current text untouched.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  SetFileName(dialog.selectedFiles().constFirst());
}

// Worked example: "Sound files (*.wav;*.mp3)|*.wav;*.mp3|All files (*.*)|*.*" gives "Sound files
// (*.wav *.mp3)" and "All files (*)". Parts are read in description/pattern pairs; an unpaired
// last part is ignored.
QStringList FileDialogFilters(const QString& filter, const std::function<QString(const QString&)>& translate) {
  // Matches only a final parenthesised group without nested parentheses, with the spaces around
  // it, so the pattern list can be rebuilt from the pattern part.
  static const QRegularExpression kOwnPatterns(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList result;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i];
    description.remove(kOwnPatterns);
    // An empty translate function leaves the description as it is.
    if (translate) description = translate(description);
    QStringList patterns;
    for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      const QString trimmed = pattern.trimmed();
      if (trimmed.isEmpty()) continue;
      // "*.*" means every file, but here it would need a dot in the name.
      patterns << (trimmed == QLatin1String("*.*") ? QStringLiteral("*") : trimmed);
    }
    // A pair whose pattern part holds only separators or spaces adds no filter at all.
    if (patterns.isEmpty()) continue;
    result << description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return result;
}

// ---- the dialog ----------------------------------------------------------------------------------

TfmSettings::TfmSettings(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("fmSettings"));
  setWindowTitle(QStringLiteral("Settings"));
  // The design size; showEvent may enlarge it once the texts are translated.
  setFixedSize(500, 430);

  auto* formLayout = new QVBoxLayout(this);
  formLayout->setContentsMargins(0, 0, 0, 0);
  formLayout->setSpacing(0);
  pcSettings = Named(new QTabWidget(this), "pcSettings");
  // Stretch 1 gives the tabs all spare height, while the button panel keeps its fixed 50 pixels.
  formLayout->addWidget(pcSettings, 1);

  // General: start-up, ping settings, data.
  tsGeneral = Named(new QWidget(pcSettings), "tsGeneral");
  pcSettings->addTab(tsGeneral, QStringLiteral("General"));
  {
    QVBoxLayout* page = PageLayout(tsGeneral);
    gbStartup = MakeGroup(tsGeneral, "gbStartup", "Startup");
    auto* startup = new QVBoxLayout(gbStartup);
    cbStartWithSystem = MakeCheckBox(gbStartup, "cbStartWithSystem", "Start with system");
    cbStartMinimised = MakeCheckBox(gbStartup, "cbStartMinimised", "Start minimised to system tray");
    cbMinimiseToTray = MakeCheckBox(gbStartup, "cbMinimiseToTray", "Minimise to system tray on close");
    startup->addWidget(cbStartWithSystem);
    startup->addWidget(cbStartMinimised);
    startup->addWidget(cbMinimiseToTray);
    page->addWidget(gbStartup);

    gbPingDefaults = MakeGroup(tsGeneral, "gbPingDefaults", "Ping Settings");
    auto* ping = new QGridLayout(gbPingDefaults);
    // Whole seconds: LoadSettings and SaveSettings convert to and from the stored milliseconds.
    sePingInterval = MakeSpinEdit(gbPingDefaults, "sePingInterval", 1, 300, 1);
    seTimeout = MakeSpinEdit(gbPingDefaults, "seTimeout", 1, 60, 1);
    ping->addWidget(MakeLabel(gbPingDefaults, "lbPingInterval", "Ping interval:"), 0, 0);
    ping->addWidget(sePingInterval, 0, 1);
    ping->addWidget(MakeLabel(gbPingDefaults, "lbPingIntervalUnit", "seconds"), 0, 2);
    ping->addWidget(MakeLabel(gbPingDefaults, "lbTimeout", "Timeout:"), 1, 0);
    ping->addWidget(seTimeout, 1, 1);
    ping->addWidget(MakeLabel(gbPingDefaults, "lbTimeoutUnit", "seconds"), 1, 2);
    // The empty fourth column and third row take the spare space, so the controls stay packed at
    // the top left.
    ping->setColumnStretch(3, 1);
    ping->setRowStretch(2, 1);
    // Stretch 1 lets this group, not the others, take the page's spare height.
    page->addWidget(gbPingDefaults, 1);

    gbData = MakeGroup(tsGeneral, "gbData", "Data");
    auto* data = new QHBoxLayout(gbData);
    cmbDataRetention = Named(new QComboBox(gbData), "cmbDataRetention");
    for (const TRetentionChoice& choice : kRetentionChoices) cmbDataRetention->addItem(QString::fromUtf8(choice.Caption));
    data->addWidget(MakeLabel(gbData, "lbDataRetention", "Keep history for:"));
    data->addWidget(cmbDataRetention);
    data->addStretch(1);
    page->addWidget(gbData);
  }

  // Thresholds.
  tsThresholds = Named(new QWidget(pcSettings), "tsThresholds");
  pcSettings->addTab(tsThresholds, QStringLiteral("Thresholds"));
  {
    QVBoxLayout* page = PageLayout(tsThresholds);
    gbLatencyThresholds = MakeGroup(tsThresholds, "gbLatencyThresholds", "Latency Thresholds");
    auto* grid = new QGridLayout(gbLatencyThresholds);
    // The members are references to the dialog's pointer fields, so assigning item.Label or
    // item.Edit in the loop sets those fields.
    struct TRow {
      QLabel*& Label;
      QSpinBox*& Edit;
      const char* LabelName;
      const char* Caption;
      const char* EditName;
      const char* UnitName;
    };
    const TRow rows[] = {
        {lbThresholdGood, seThresholdGood, "lbThresholdGood", "Good:", "seThresholdGood", "lbThresholdGoodUnit"},
        {lbThresholdDegraded, seThresholdDegraded, "lbThresholdDegraded", "Degraded:", "seThresholdDegraded",
         "lbThresholdDegradedUnit"},
        {lbThresholdCritical, seThresholdCritical, "lbThresholdCritical", "Critical:", "seThresholdCritical",
         "lbThresholdCriticalUnit"}};
    int row = 0;
    for (const TRow& item : rows) {
      item.Label = MakeLabel(gbLatencyThresholds, item.LabelName, item.Caption);
      // 1 to 10000 ms in steps of 10; ValidateSettings enforces the order between the three
      // values.
      item.Edit = MakeSpinEdit(gbLatencyThresholds, item.EditName, 1, 10000, 10);
      grid->addWidget(item.Label, row, 0);
      grid->addWidget(item.Edit, row, 1);
      grid->addWidget(MakeLabel(gbLatencyThresholds, item.UnitName, "ms"), row, 2);
      ++row;
    }
    grid->setColumnStretch(3, 1);
    page->addWidget(gbLatencyThresholds);
    lbThresholdNote = MakeLabel(tsThresholds, "lbThresholdNote", "Individual hosts can override these in Edit Host.");
    lbThresholdNote->setWordWrap(true);
    QFont italic = lbThresholdNote->font();
    italic.setItalic(true);
    lbThresholdNote->setFont(italic);
    page->addWidget(lbThresholdNote);
    page->addStretch(1);
  }

  // Alerts.
  tsAlerts = Named(new QWidget(pcSettings), "tsAlerts");
  pcSettings->addTab(tsAlerts, QStringLiteral("Alerts"));
  {
    QVBoxLayout* page = PageLayout(tsAlerts);
    gbNotifications = MakeGroup(tsAlerts, "gbNotifications", "Notifications");
    auto* notifications = new QVBoxLayout(gbNotifications);
    cbAlertNotifications = MakeCheckBox(gbNotifications, "cbAlertNotifications", "Show desktop notifications");
    cbAlertSounds = MakeCheckBox(gbNotifications, "cbAlertSounds", "Play sound on status change");
    lbSoundFile = MakeLabel(gbNotifications, "lbSoundFile", "Sound file:");
    feSoundFile = Named(new TFileNameEdit(gbNotifications), "feSoundFile");
    feSoundFile->SetFilter(QStringLiteral("Sound files (*.wav;*.mp3)|*.wav;*.mp3|All files (*.*)|*.*"));
    // Starts disabled; LoadSettings and cbAlertSoundsChange then keep it in step with the sound
    // check box.
    feSoundFile->setEnabled(false);
    // The buddy is the inner line edit, so the label's shortcut focuses the text and not the
    // wrapper widget.
    lbSoundFile->setBuddy(feSoundFile->Edit());
    notifications->addWidget(cbAlertNotifications);
    notifications->addWidget(cbAlertSounds);
    notifications->addWidget(lbSoundFile);
    notifications->addWidget(feSoundFile);
    page->addWidget(gbNotifications);

    gbTriggers = MakeGroup(tsAlerts, "gbTriggers", "Trigger Alerts When");
    auto* triggers = new QVBoxLayout(gbTriggers);
    cbAlertOnOffline = MakeCheckBox(gbTriggers, "cbAlertOnOffline", "Host goes offline");
    cbAlertOnDegraded = MakeCheckBox(gbTriggers, "cbAlertOnDegraded", "Host becomes degraded");
    cbAlertOnRecovery = MakeCheckBox(gbTriggers, "cbAlertOnRecovery", "Host comes back online");
    triggers->addWidget(cbAlertOnOffline);
    triggers->addWidget(cbAlertOnDegraded);
    triggers->addWidget(cbAlertOnRecovery);
    page->addWidget(gbTriggers);
    page->addStretch(1);
  }

  // Appearance.
  tsAppearance = Named(new QWidget(pcSettings), "tsAppearance");
  pcSettings->addTab(tsAppearance, QStringLiteral("Appearance"));
  {
    QVBoxLayout* page = PageLayout(tsAppearance);
    gbTileView = MakeGroup(tsAppearance, "gbTileView", "Tile View");
    auto* tiles = new QHBoxLayout(gbTileView);
    rbTileSmall = MakeRadioButton(gbTileView, "rbTileSmall", "Small");
    rbTileMedium = MakeRadioButton(gbTileView, "rbTileMedium", "Medium");
    rbTileLarge = MakeRadioButton(gbTileView, "rbTileLarge", "Large");
    // This check stays in force only when the stored TILE_SIZE is outside 0 to 2.
    rbTileMedium->setChecked(true);
    tiles->addWidget(rbTileSmall);
    tiles->addWidget(rbTileMedium);
    tiles->addWidget(rbTileLarge);
    tiles->addStretch(1);
    page->addWidget(gbTileView);

    gbTheme = MakeGroup(tsAppearance, "gbTheme", "Theme");
    auto* theme = new QHBoxLayout(gbTheme);
    rbThemeLight = MakeRadioButton(gbTheme, "rbThemeLight", "Light");
    rbThemeDark = MakeRadioButton(gbTheme, "rbThemeDark", "Dark");
    rbThemeSystem = MakeRadioButton(gbTheme, "rbThemeSystem", "Use system setting");
    rbThemeSystem->setChecked(true);
    theme->addWidget(rbThemeLight);
    theme->addWidget(rbThemeDark);
    theme->addWidget(rbThemeSystem);
    theme->addStretch(1);
    page->addWidget(gbTheme);

    gbGraphColors = MakeGroup(tsAppearance, "gbGraphColors", "Graph Colours");
    auto* colours = new QGridLayout(gbGraphColors);
    auto* schemeRow = new QHBoxLayout;
    cmbColorScheme = Named(new QComboBox(gbGraphColors), "cmbColorScheme");
    schemeRow->addWidget(MakeLabel(gbGraphColors, "lbColorScheme", "Theme:"));
    schemeRow->addWidget(cmbColorScheme);
    schemeRow->addStretch(1);
    colours->addLayout(schemeRow, 0, 0, 1, 3);
    int index = 0;
    for (const TColorRow& item : kColorRows) {
      // Stores the new button in the dialog field named by the table and keeps a local copy for
      // the layout calls.
      TColorButton* button = this->*item.Button = Named(new TColorButton(gbGraphColors), item.Name);
      QLabel* label = MakeLabel(gbGraphColors, item.LabelName, item.Caption);
      label->setBuddy(button);
      // Worked example: index 4 gives row 1 + 1*2 = 3 for the label and 4 for the button, both in
      // column 4 % 3 = 1.
      const int row = 1 + (index / 3) * 2;
      colours->addWidget(label, row, index % 3);
      colours->addWidget(button, row + 1, index % 3);
      // The target slot is empty, so a user's colour pick only changes the button until it is
      // saved.
      connect(button, &TColorButton::ColorChanged, this, &TfmSettings::ColorChanged);
      ++index;
    }
    page->addWidget(gbGraphColors);
    page->addStretch(1);
  }

  // Buttons.
  auto* pnButtons = Named(new QWidget(this), "pnButtons");
  pnButtons->setFixedHeight(50);
  auto* buttons = new QHBoxLayout(pnButtons);
  buttons->setContentsMargins(kGroupSpace, 0, kGroupSpace, 0);
  buttons->addStretch(1);
  btOK = Named(new QPushButton(QStringLiteral("OK"), pnButtons), "btOK");
  // As the default button, OK is triggered by Enter and runs validation like a click.
  btOK->setDefault(true);
  btCancel = Named(new QPushButton(QStringLiteral("Cancel"), pnButtons), "btCancel");
  buttons->addWidget(btOK);
  buttons->addWidget(btCancel);
  formLayout->addWidget(pnButtons);

  connect(btOK, &QPushButton::clicked, this, &TfmSettings::btOKClick);
  // Cancel closes without saving, so Execute returns false.
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(cbAlertSounds, &QCheckBox::toggled, this, &TfmSettings::cbAlertSoundsChange);
  // A user's pick of a scheme overwrites all six colour buttons; FillColorSchemes blocks this
  // signal while it selects from code.
  connect(cmbColorScheme, &QComboBox::currentIndexChanged, this, &TfmSettings::cmbColorSchemeChange);

  // Runs last because it reads and writes widgets created above.
  FormCreate();
}

TfmSettings::~TfmSettings() = default;

void TfmSettings::showEvent(QShowEvent* event) {
  // The texts were translated just before this (the show notification comes first): the design size
  // is the minimum, and the dialog grows when a translated text needs more room on any page.
  layout()->activate();
  // Activating first brings the size hint up to date; expandedTo keeps each dimension at least at
  // the design size.
  setFixedSize(layout()->totalSizeHint().expandedTo(QSize(500, 430)));
  QDialog::showEvent(event);
}

bool TfmSettings::Execute(QWidget* owner) {
  // The unique_ptr deletes the dialog on return, even though owner is also its parent.
  auto dialog = std::make_unique<TfmSettings>(owner);
  const bool ok = dialog->exec() == QDialog::Accepted;
  // btOKClick accepts even after a failed save, so FSaved is what separates a completed save from
  // a failed one.
  return ok && dialog->FSaved;
}

void TfmSettings::FormCreate() {
  struct TColoredLabel {
    QLabel* Label;
    const char* Caption;
    TColor Color;
  };
  for (const TColoredLabel& item : {TColoredLabel{lbThresholdGood, "Good:", kColorOnline},
                                    TColoredLabel{lbThresholdDegraded, "Degraded:", kColorDegraded},
                                    TColoredLabel{lbThresholdCritical, "Critical:", kColorOffline}}) {
    QPalette palette = item.Label->palette();
    palette.setColor(QPalette::WindowText, ColorToQColor(item.Color));
    item.Label->setPalette(palette);
    // The translated caption replaces the one MakeLabel set, prefixed with a square mark drawn in
    // the label's status colour.
    item.Label->setText(QStringLiteral("\u25A0 ") + Tr(item.Caption));
  }
  FSaved = false;
  // The scheme list is filled without emitting changes, so the buttons then show the stored
  // colours from LoadSettings and not those of the selected scheme.
  FillColorSchemes();
  LoadSettings();
}

void TfmSettings::FillColorSchemes() {
  // Selecting in code is no choice of the user: the scheme's colours must not replace the stored ones.
  const QSignalBlocker blocker(cmbColorScheme);
  cmbColorScheme->clear();
  for (const TGraphColorScheme& scheme : GetColorSchemes()) cmbColorScheme->addItem(QString::fromStdString(scheme.Name));
  const QString stored = QString::fromStdString(Settings().GetString("COLOR_SCHEME", GetDefaultColorSchemeName()));
  // With no case-insensitive match the first scheme is selected; with an empty list, none.
  int selected = cmbColorScheme->count() > 0 ? 0 : -1;
  for (int i = 0; i < cmbColorScheme->count(); ++i) {
    if (cmbColorScheme->itemText(i).compare(stored, Qt::CaseInsensitive) == 0) {
      selected = i;
      break;
    }
  }
  cmbColorScheme->setCurrentIndex(selected);
}

void TfmSettings::LoadSettings() {
  TSettingsManager& settings = Settings();
  cbStartMinimised->setChecked(settings.GetBool("START_MINIMISED", false));
  // Without an AutoStart object the box is always unchecked and SaveSettings leaves start-up
  // alone.
  cbStartWithSystem->setChecked(AutoStart != nullptr && AutoStart->GetEnabled());
  cbMinimiseToTray->setChecked(settings.GetBool("MINIMISE_TO_TRAY", false));
  // Only disabled, not cleared, so the stored value is still written back on OK.
  cbMinimiseToTray->setEnabled(TTrayIcon::IsAvailable());
  // Stored in milliseconds, shown in whole seconds; the spin edits clamp to their ranges.
  sePingInterval->setValue(settings.GetInt("PING_INTERVAL", 1000) / 1000);
  seTimeout->setValue(settings.GetInt("TIMEOUT", 1000) / 1000);

  const int days = settings.GetInt("DATA_RETENTION_DAYS", kDefaultRetentionDays);
  // A match sets the index; an unknown stored day count keeps index 1.
  int retention = 1;  // "7 days" for every value that is not a choice
  for (int i = 0; i < static_cast<int>(std::size(kRetentionChoices)); ++i)
    if (kRetentionChoices[i].Days == days) retention = i;
  cmbDataRetention->setCurrentIndex(retention);

  seThresholdGood->setValue(settings.GetInt("THRESHOLD_GOOD", 50));
  seThresholdDegraded->setValue(settings.GetInt("THRESHOLD_DEGRADED", 200));
  seThresholdCritical->setValue(settings.GetInt("THRESHOLD_CRITICAL", 500));

  cbAlertNotifications->setChecked(settings.GetBool("ALERT_NOTIFICATIONS", true));
  cbAlertSounds->setChecked(settings.GetBool("ALERT_SOUNDS", false));
  feSoundFile->SetFileName(QString::fromStdString(settings.GetString("ALERT_SOUND_FILE", "")));
  feSoundFile->setEnabled(cbAlertSounds->isChecked());
  cbAlertOnOffline->setChecked(settings.GetBool("ALERT_ON_OFFLINE", true));
  cbAlertOnDegraded->setChecked(settings.GetBool("ALERT_ON_DEGRADED", true));
  cbAlertOnRecovery->setChecked(settings.GetBool("ALERT_ON_RECOVERY", false));

  switch (settings.GetInt("TILE_SIZE", 1)) {
    case 0: rbTileSmall->setChecked(true); break;
    case 1: rbTileMedium->setChecked(true); break;
    case 2: rbTileLarge->setChecked(true); break;
    default: break;  // the design's choice stays
  }
  switch (settings.GetInt("DARK_MODE", 2)) {
    case 0: rbThemeLight->setChecked(true); break;
    case 1: rbThemeDark->setChecked(true); break;
    case 2: rbThemeSystem->setChecked(true); break;
    default: break;
  }

  // Each row falls back to its own table default when its key was never stored.
  for (const TColorRow& row : kColorRows) (this->*row.Button)->SetButtonColor(settings.GetColor(row.Key, row.Default));
}

void TfmSettings::SaveSettings() {
  TSettingsManager& settings = Settings();
  settings.SetBool("START_MINIMISED", cbStartMinimised->isChecked());
  // Applied at once through AutoStart, independently of the Save call at the end.
  if (AutoStart != nullptr) AutoStart->SetEnabled(cbStartWithSystem->isChecked());
  settings.SetBool("MINIMISE_TO_TRAY", cbMinimiseToTray->isChecked());
  settings.SetInt("PING_INTERVAL", sePingInterval->value() * 1000);
  settings.SetInt("TIMEOUT", seTimeout->value() * 1000);
  const int retention = cmbDataRetention->currentIndex();
  // The combo index is mapped back through the same table: index 3 stores 0, which keeps data for
  // ever.
  settings.SetInt("DATA_RETENTION_DAYS", retention >= 0 && retention < static_cast<int>(std::size(kRetentionChoices))
                                             ? kRetentionChoices[retention].Days
                                             : kDefaultRetentionDays);
  settings.SetInt("THRESHOLD_GOOD", seThresholdGood->value());
  settings.SetInt("THRESHOLD_DEGRADED", seThresholdDegraded->value());
  settings.SetInt("THRESHOLD_CRITICAL", seThresholdCritical->value());
  settings.SetBool("ALERT_NOTIFICATIONS", cbAlertNotifications->isChecked());
  settings.SetBool("ALERT_SOUNDS", cbAlertSounds->isChecked());
  settings.SetString("ALERT_SOUND_FILE", feSoundFile->FileName().toStdString());  // empty removes the key
  settings.SetBool("ALERT_ON_OFFLINE", cbAlertOnOffline->isChecked());
  settings.SetBool("ALERT_ON_DEGRADED", cbAlertOnDegraded->isChecked());
  settings.SetBool("ALERT_ON_RECOVERY", cbAlertOnRecovery->isChecked());
  // The radio buttons in a group exclude each other, so neither of the first two checked means the
  // third.
  settings.SetInt("TILE_SIZE", rbTileSmall->isChecked() ? 0 : rbTileMedium->isChecked() ? 1 : 2);
  settings.SetInt("DARK_MODE", rbThemeLight->isChecked() ? 0 : rbThemeDark->isChecked() ? 1 : 2);
  // The scheme's own name, not the item's text, which a translation walk may have changed.
  const int scheme = cmbColorScheme->currentIndex();
  // COLOR_SCHEME is left as stored when no scheme is selected.
  if (scheme >= 0 && scheme < static_cast<int>(GetColorSchemes().size()))
    settings.SetString("COLOR_SCHEME", GetColorSchemes()[static_cast<size_t>(scheme)].Name);
  for (const TColorRow& row : kColorRows) settings.SetColor(row.Key, (this->*row.Button)->ButtonColor());
  // Every value is set before one Save; an exception from any step reaches btOKClick with FSaved
  // still false.
  settings.Save();
  FSaved = true;
}

bool TfmSettings::ValidateSettings() {
  // Shows the Thresholds page, focuses the offending edit, shows a modal warning and returns false
  // for ValidateSettings to pass on.
  const auto fail = [this](QSpinBox* edit, const char* message) {
    pcSettings->setCurrentWidget(tsThresholds);
    edit->setFocus();
    QMessageBox box(QMessageBox::Warning, Tr("Validation"), Tr(message), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("Validation"));
    box.exec();
    return false;
  };
  // The thresholds must rise strictly: 200, 200, 500 fails this first check and focuses the Good
  // edit.
  if (seThresholdGood->value() >= seThresholdDegraded->value())
    return fail(seThresholdGood, "Good threshold must be less than Degraded threshold.");
  if (seThresholdDegraded->value() >= seThresholdCritical->value())
    return fail(seThresholdDegraded, "Degraded threshold must be less than Critical threshold.");
  return true;
}

void TfmSettings::btOKClick() {
  if (!ValidateSettings()) return;  // the dialog stays open
  try {
    SaveSettings();
  } catch (const std::exception& e) {
    // The general error report; the dialog closes as after any OK, and Execute reports false because
    // nothing was saved.
    ShowPlainError(this, QStringLiteral("Echoplot"), DatabaseCommandFailureText(e, Settings().Database()),
                   QStringLiteral("ErrorReport"));
  }
  // Reached both after a completed save and after a reported failure.
  accept();
}

// Connected to the check box's toggled signal, so the sound file can only be edited while sounds
// are on.
void TfmSettings::cbAlertSoundsChange() { feSoundFile->setEnabled(cbAlertSounds->isChecked()); }

void TfmSettings::cmbColorSchemeChange() {
  const int index = cmbColorScheme->currentIndex();
  // Index -1 occurs while the list is cleared or empty, and is ignored.
  if (index < 0 || index >= static_cast<int>(GetColorSchemes().size())) return;
  ApplySchemeColors(GetColorSchemes()[static_cast<size_t>(index)]);
}

void TfmSettings::ApplySchemeColors(const TGraphColorScheme& scheme) {
  // Replaces all six button colours; nothing is stored until OK saves them.
  for (const TColorRow& row : kColorRows) (this->*row.Button)->SetButtonColor(scheme.*row.SchemeColor);
}

void TfmSettings::ColorChanged() {
  // Nothing to do: the colours are read from the buttons when the settings are saved.
}

}  // namespace echoplot
