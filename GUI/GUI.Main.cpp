#include "GUI/GUI.Main.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <exception>
#include <utility>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QSvgRenderer>
#include <QTextLayout>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "Common/Common.Lang.h"
#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "General/General.SQLiteDB.h"
#include "GUI/GUI.AddHost.h"
#include "GUI/GUI.BackgroundJob.h"
#include "GUI/GUI.DetailPanel.h"
#include "GUI/GUI.FileErrors.h"
#include "GUI/GUI.ConfigImport.h"
#include "GUI/GUI.ConfigExport.h"
#include "GUI/GUI.HostImport.h"
#include "GUI/GUI.Notification.h"
#include "GUI/GUI.PlainText.h"
#include "GUI/GUI.RouteView.h"
#include "GUI/GUI.TableView.h"
#include "GUI/GUI.TilesView.h"
#include "Graphics/Graphics.StateSwitch.h"
#include "Lumivex/Lumivex.Header.h"
#include "Lumivex/Lumivex.ImageList.h"
#include "Platform/DarkMode.h"
#include "Platform/GuiThreads.h"
#include "Platform/OSUtil.h"
#include "Platform/TerminationSignals.h"
#include "Platform/TrayIcon.Linux.h"


namespace echoplot {
namespace {

QString Tr(const char* text) { return QString::fromStdString(Lang().Translate(text)); }

QString TrFormat(const char* pattern, std::initializer_list<TFormatArg> args) {
  return QString::fromStdString(TranslateFormat(pattern, args));
}

// A failure as the window tells it: a database failure names the database file, and one that met a
// replaced database file tells the replacement (DatabaseFailureText).
QString FailureText(const std::exception& e, THostManager& hosts) {
  return DatabaseFailureText(e, hosts.Db(), hosts.Db().GetFileName());
}

// Runs a command; a failure is reported in an error box and the program goes on (an exception must
// not travel through the event loop).
template <typename Command>
void RunGuarded(TfmMain* window, Command command) {
  try {
    command();
  } catch (const std::exception& e) {
    ShowPlainError(window, QStringLiteral("Echoplot"), window->CommandFailureText(e));
  }
}

// Runs a timer's handler; a failure is written to the log instead of a message box, which would
// stack up one box per tick while the timer goes on firing under it. The next tick tries again.
template <typename Handler>
void RunTimerGuarded(const char* name, Handler handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    qWarning("Echoplot: %s failed: %s", name, e.what());
  }
}

// A one-line label that shows as much of its text as fits, ending in "…"; the whole text is its tool
// tip. It asks for no width of its own, so that a long text never widens the window.
class TElidedLabel : public QLabel {
 public:
  explicit TElidedLabel(QWidget* parent) : QLabel(parent) { setWordWrap(false); }
  void SetFullText(const QString& text) {
    FFullText = text;
    setToolTip(text);
    Elide();
  }
  const QString& FullText() const { return FFullText; }
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    Elide();
  }

 private:
  void Elide() {
    const QString shown = fontMetrics().elidedText(FFullText, Qt::ElideRight, std::max(0, contentsRect().width()));
    if (text() != shown) setText(shown);
  }
  QString FFullText;
};

// A label whose emoji are drawn in colour. Qt takes the first font that has a glyph, and the text fonts
// have a plain "⚠" of their own: the status bar's "⚠️" came out black while "✅" and "❌" (which they
// lack) were colour. Here every pictographic symbol that the colour emoji font has is drawn in it,
// together with the variation selector after it. text() stays the plain text.
// With SetElidedText it shows a symbol and as much of a text as fits, with "…" where the text is cut,
// and the whole text as its tool tip.
class TEmojiLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize sizeHint() const override {
    return SizeFor(FElided ? FSymbol + FFullText : text());
  }
  QSize minimumSizeHint() const override {
    return FElided ? SizeFor(FSymbol + QChar(0x2026)) : sizeHint();
  }
  void SetElidedText(const QString& symbol, const QString& text) {
    FElided = true;
    FSymbol = symbol;
    FFullText = text;
    setToolTip(text);
    Elide();
    updateGeometry();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    if (FElided) Elide();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QTextLayout layout(text(), font());
    Lay(layout);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QTextLine line = layout.lineAt(0);
    qreal x = area.left();
    if (alignment() & Qt::AlignHCenter) x += (area.width() - line.naturalTextWidth()) / 2;
    else if (alignment() & Qt::AlignRight) x += area.width() - line.naturalTextWidth();
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    layout.draw(&painter, QPointF(x, area.top() + (area.height() - line.height()) / 2));
  }

 private:
  static const QString& EmojiFamily() {
    static const QString family = QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji"))
                                      ? QStringLiteral("Noto Color Emoji")
                                      : QString();
    return family;
  }
  void Lay(QTextLayout& layout) const {
    QList<QTextLayout::FormatRange> formats;
    const QString& family = EmojiFamily();
    if (!family.isEmpty()) {
      QFont emoji = font();
      emoji.setFamilies({family});
      const QFontMetrics metrics(emoji);
      const QString t = layout.text();
      for (qsizetype i = 0; i < t.size();) {
        const char32_t c = t.at(i).isHighSurrogate() && i + 1 < t.size() ? QChar::surrogateToUcs4(t[i], t[i + 1]) : t[i].unicode();
        qsizetype length = c > 0xFFFF ? 2 : 1;
        if (QChar::category(c) == QChar::Symbol_Other && c >= 0x2000 && metrics.inFontUcs4(c)) {
          if (i + length < t.size() && t[i + length].unicode() == 0xFE0F) ++length;
          QTextLayout::FormatRange range;
          range.start = static_cast<int>(i);
          range.length = static_cast<int>(length);
          range.format.setFont(emoji);
          formats << range;
        }
        i += length;
      }
    }
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) line.setLineWidth(1e6);
    layout.endLayout();
  }
  qreal NaturalWidth(const QString& text) const {
    QTextLayout layout(text, font());
    Lay(layout);
    return layout.lineCount() > 0 ? layout.lineAt(0).naturalTextWidth() : 0;
  }
  QSize SizeFor(const QString& text) const {
    const QMargins m = contentsMargins();
    return {static_cast<int>(std::ceil(NaturalWidth(text))) + m.left() + m.right() + 2 * margin(),
            QLabel::sizeHint().height()};
  }
  void Elide() {
    // The whole text whenever its width as laid out here (the width the label asks for) fits: measured
    // apart, the symbol rounded up and the text by the font's metrics came to a fraction of a pixel
    // more, and a label given exactly its width cut its text.
    const int width = contentsRect().width() - 2 * margin();
    QString shown = FSymbol + FFullText;
    if (std::ceil(NaturalWidth(shown)) > width) {
      const int room = width - static_cast<int>(std::ceil(NaturalWidth(FSymbol)));
      shown = FSymbol + fontMetrics().elidedText(FFullText, Qt::ElideRight, std::max(0, room));
    }
    if (text() != shown) setText(shown);
  }

  bool FElided = false;
  QString FSymbol;
  QString FFullText;
};

QIcon LoadActionImage(const char* alias) {
  QSvgRenderer document(QStringLiteral(":/main/") + QString::fromLatin1(alias));
  QIcon icon;
  for (int size : {16, 24, 32, 48}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    document.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

}  // namespace

TfmMain::TfmMain(THostManager& hostManager, QWidget* parent) : TfmMain(hostManager, TRouteViewServices{}, parent) {}

TfmMain::TfmMain(THostManager& hostManager, TRouteViewServices routeServices, QWidget* parent)
    : QMainWindow(parent), FHostManager(hostManager) {
  setObjectName(QStringLiteral("fmMain"));
  setWindowTitle(QStringLiteral("Echoplot"));
  setWindowIcon(LoadActionImage("MAIN_ICON"));
  setMinimumSize(600, 400);
  resize(800, 500);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(400, 250));
  FFirstShown = false;
  // Every window created from now on is translated when it is shown or hidden.
  qApp->installEventFilter(this);
  RestartApplication = [] { GetOSUtil().RestartApplication(); };
  // Whether the sound could be played is of no concern to the alert.
  PlayAlertSound = [](const QString& fileName) { GetOSUtil().PlaySoundFile(fileName); };

  FDarkMode = new TDarkMode(this);
  if (DarkModeRequested(Settings().GetInt("DARK_MODE", 2), GetOSUtil())) FDarkMode->Apply();

  FShowDetailPanel = true;
  FTileSize = Settings().GetInt("TILE_SIZE", 1);
  FExiting = false;
  Database();

  CreateActions();
  CreateMenus();
  CreateToolBar();
  CreatePages(std::move(routeServices));
  CreateStatusBar();

  FHostManager.LoadHosts();
  // The threads the window waits for are made before the ping threads can take the last ones (the
  // program entry has done so already; tests that build the window come here first).
  KeepGuiThreads();
  // So is what alert sounds need once: the first sound may come when the system has no room left.
  if (Settings().GetBool("ALERT_SOUNDS", false)) GetOSUtil().PrepareSound();
  // Hosts that the system's limits leave without a thread are marked and shown as not monitored.
  FHostManager.StartAll();

  FMaintenanceTimer = new QTimer(this);
  FMaintenanceTimer->setObjectName(QStringLiteral("tmMaintenance"));
  FMaintenanceTimer->setInterval(60000);
  connect(FMaintenanceTimer, &QTimer::timeout, this, [this] { RunTimerGuarded("maintenance", [this] { MaintenanceTimer(); }); });
  FMaintenanceTimer->start();

  tmRefresh = new QTimer(this);
  tmRefresh->setObjectName(QStringLiteral("tmRefresh"));
  tmRefresh->setInterval(1000);
  connect(tmRefresh, &QTimer::timeout, this, [this] { RunTimerGuarded("refresh", [this] { tmRefreshTimer(); }); });
  tmRefresh->start();
  SwitchView(kPageTable);

  RefreshViews();
  UpdateStatusBar();
  SetupTrayIcon();
  UpdateActions();
}

TfmMain::~TfmMain() {
  qApp->removeEventFilter(this);
  FHostManager.StopAll();
  FStatusCache.clear();
  // The table's rows go with its view, and the tree reports that as a selection change.
  FTableTree->OnChange = nullptr;
  FTableTree->OnDblClick = nullptr;
  FDetailPanel.reset();
  FRouteView.reset();  // stops its tracer
  FTilesView.reset();
  FTableView.reset();
}

// ---- construction ---------------------------------------------------------------------------------

QAction* TfmMain::MakeAction(const char* name, const char* caption, const char* hint, const char* image,
                             const QKeySequence& shortcut) {
  auto* action = new QAction(QString::fromUtf8(caption), this);
  action->setObjectName(QString::fromLatin1(name));
  // The hint is the tool tip only: as a status tip it would replace the status bar's counters while the
  // mouse is over the button or menu item.
  if (hint != nullptr) action->setToolTip(QString::fromUtf8(hint));
  if (image != nullptr) action->setIcon(LoadActionImage(image));
  if (!shortcut.isEmpty()) action->setShortcut(shortcut);
  addAction(action);  // shortcuts work without a menu or toolbar button
  return action;
}

void TfmMain::CreateActions() {
  acAddHost = MakeAction("acAddHost", "&Add", "Add a new host to monitor", "ACTION_ADD", QKeySequence(Qt::CTRL | Qt::Key_N));
  acAddSampleHosts = MakeAction("acAddSampleHosts", "Add &Sample Hosts", "Add a set of well-known hosts for monitoring",
                                nullptr, {});
  acImportHosts = MakeAction("acImportHosts", "&Import Hosts...", "Import hosts from a text file", nullptr, {});
  acExportConfig = MakeAction("acExportConfig", "&Export Configuration...", nullptr, nullptr, {});
  acImportConfig = MakeAction("acImportConfig", "Import &Configuration...", nullptr, nullptr, {});
  acSettings = MakeAction("acSettings", "Se&ttings", "Open settings", "ACTION_SETTINGS", QKeySequence(Qt::CTRL | Qt::Key_Comma));
  acExit = MakeAction("acExit", "E&xit", nullptr, nullptr, QKeySequence(Qt::CTRL | Qt::Key_Q));
  acTestNotification = MakeAction("acTestNotification", "", nullptr, nullptr,
                                  QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::ALT | Qt::Key_N));
  acViewTable = MakeAction("acViewTable", "&Table", "Table view", "ACTION_TABLE", QKeySequence(Qt::CTRL | Qt::Key_1));
  acViewTiles = MakeAction("acViewTiles", "T&iles", "Tile view", "ACTION_TILES", QKeySequence(Qt::CTRL | Qt::Key_2));
  acViewRoute = MakeAction("acViewRoute", "&Route", "Route view", "ACTION_ROUTE", QKeySequence(Qt::CTRL | Qt::Key_3));
  acShowDetailPanel = MakeAction("acShowDetailPanel", "&Charts", nullptr, "ACTION_CHARTS", QKeySequence(Qt::CTRL | Qt::Key_D));
  acRefresh = MakeAction("acRefresh", "Re&fresh", nullptr, nullptr, QKeySequence(Qt::Key_F5));
  acTileSizeSmall = MakeAction("acTileSizeSmall", "&Small", nullptr, nullptr, {});
  acTileSizeMedium = MakeAction("acTileSizeMedium", "&Medium", nullptr, nullptr, {});
  acTileSizeLarge = MakeAction("acTileSizeLarge", "&Large", nullptr, nullptr, {});
  acHostPause = MakeAction("acHostPause", "&Pause Monitoring", nullptr, nullptr, {});
  acHostResume = MakeAction("acHostResume", "&Resume Monitoring", nullptr, nullptr, {});
  acHostTrace = MakeAction("acHostTrace", "&Trace Route", nullptr, nullptr, {});
  acHostEdit = MakeAction("acHostEdit", "&Edit...", nullptr, nullptr, {});
  acHostDuplicate = MakeAction("acHostDuplicate", "&Duplicate", nullptr, nullptr, {});
  acHostRemove = MakeAction("acHostRemove", "Re&move", nullptr, nullptr, QKeySequence(Qt::Key_Delete));
  acHelpOnline = MakeAction("acHelpOnline", "Online &Help", nullptr, nullptr, QKeySequence(Qt::Key_F1));
  acAbout = MakeAction("acAbout", "&About Echoplot", nullptr, nullptr, {});

  // Group 1: the views; group 2: the tile sizes. Each ticks itself and unticks the others.
  auto* viewGroup = new QActionGroup(this);
  for (QAction* action : {acViewTable, acViewTiles, acViewRoute}) {
    action->setCheckable(true);
    viewGroup->addAction(action);
  }
  auto* sizeGroup = new QActionGroup(this);
  for (QAction* action : {acTileSizeSmall, acTileSizeMedium, acTileSizeLarge}) {
    action->setCheckable(true);
    sizeGroup->addAction(action);
  }
  acShowDetailPanel->setCheckable(true);


  const auto bind = [this](QAction* action, void (TfmMain::*handler)()) {
    connect(action, &QAction::triggered, this, [this, handler] {
      RunGuarded(this, [this, handler] { (this->*handler)(); });
      UpdateActions();
    });
  };
  bind(acAddHost, &TfmMain::acAddHostExecute);
  bind(acExit, &TfmMain::acExitExecute);
  bind(acAddSampleHosts, &TfmMain::acAddSampleHostsExecute);
  bind(acImportHosts, &TfmMain::acImportHostsExecute);
  bind(acExportConfig, &TfmMain::acExportConfigExecute);
  bind(acImportConfig, &TfmMain::acImportConfigExecute);
  bind(acSettings, &TfmMain::acSettingsExecute);
  bind(acHelpOnline, &TfmMain::acHelpOnlineExecute);
  bind(acAbout, &TfmMain::acAboutExecute);
  bind(acTestNotification, &TfmMain::acTestNotificationExecute);
  bind(acViewTable, &TfmMain::acViewTableExecute);
  bind(acViewTiles, &TfmMain::acViewTilesExecute);
  bind(acViewRoute, &TfmMain::acViewRouteExecute);
  bind(acShowDetailPanel, &TfmMain::acShowDetailPanelExecute);
  bind(acRefresh, &TfmMain::acRefreshExecute);
  connect(acTileSizeSmall, &QAction::triggered, this, [this] { SetTileSize(0); UpdateActions(); });
  connect(acTileSizeMedium, &QAction::triggered, this, [this] { SetTileSize(1); UpdateActions(); });
  connect(acTileSizeLarge, &QAction::triggered, this, [this] { SetTileSize(2); UpdateActions(); });
  bind(acHostPause, &TfmMain::acHostPauseExecute);
  bind(acHostResume, &TfmMain::acHostResumeExecute);
  bind(acHostEdit, &TfmMain::acHostEditExecute);
  bind(acHostDuplicate, &TfmMain::acHostDuplicateExecute);
  bind(acHostRemove, &TfmMain::acHostRemoveExecute);
  bind(acHostTrace, &TfmMain::acHostTraceExecute);

  pmiTrayShow = new QAction(QStringLiteral("&Show Echoplot"), this);
  pmiTrayShow->setObjectName(QStringLiteral("pmiTrayShow"));
  connect(pmiTrayShow, &QAction::triggered, this, [this] { ShowAndRaise(); });
  pmiTrayPauseAll = new QAction(QStringLiteral("&Pause All"), this);
  pmiTrayPauseAll->setObjectName(QStringLiteral("pmiTrayPauseAll"));
  bind(pmiTrayPauseAll, &TfmMain::pmiTrayPauseAllClick);
  pmiTrayExit = new QAction(QStringLiteral("E&xit"), this);
  pmiTrayExit->setObjectName(QStringLiteral("pmiTrayExit"));
  bind(pmiTrayExit, &TfmMain::acExitExecute);
}

void TfmMain::CreateMenus() {
  QMenuBar* mmMain = menuBar();
  mmMain->setObjectName(QStringLiteral("mmMain"));
  const auto menu = [this](QWidget* parent, const char* name, const char* caption) {
    auto* result = new QMenu(QString::fromUtf8(caption), parent);
    result->setObjectName(QString::fromLatin1(name));
    connect(result, &QMenu::aboutToShow, this, &TfmMain::UpdateActions);
    return result;
  };
  QMenu* mmiFile = menu(mmMain, "mmiFile", "&File");
  mmiFile->addActions({acAddHost, acAddSampleHosts, acImportHosts});
  mmiFile->addSeparator();
  mmiFile->addActions({acExportConfig, acImportConfig});
  mmiFile->addSeparator();
  mmiFile->addAction(acSettings);
  mmiFile->addSeparator();
  mmiFile->addAction(acExit);
  mmMain->addMenu(mmiFile);

  QMenu* mmiView = menu(mmMain, "mmiView", "&View");
  mmiView->addActions({acViewTable, acViewTiles, acViewRoute});
  mmiView->addSeparator();
  mmiView->addAction(acShowDetailPanel);
  mmiView->addSeparator();
  QMenu* mmiTileSize = menu(mmiView, "mmiTileSize", "Tile &Size");
  mmiTileSize->addActions({acTileSizeSmall, acTileSizeMedium, acTileSizeLarge});
  mmiView->addMenu(mmiTileSize);
  mmiView->addSeparator();
  mmiView->addAction(acRefresh);
  mmMain->addMenu(mmiView);

  QMenu* mmiHelp = menu(mmMain, "mmiHelp", "&Help");
  mmiHelp->addAction(acHelpOnline);
  mmiHelp->addSeparator();
  mmiHelp->addAction(acAbout);
  mmiHelp->addSeparator();
  mmiLanguage = menu(mmiHelp, "mmiLanguage", "&Language");  // filled on the first show
  mmiHelp->addMenu(mmiLanguage);
  mmMain->addMenu(mmiHelp);

  pmHost = menu(this, "pmHost", "");
  pmHost->addActions({acHostPause, acHostResume});
  pmHost->addSeparator();
  pmHost->addAction(acHostTrace);
  pmHost->addSeparator();
  pmHost->addActions({acHostEdit, acHostDuplicate});
  pmHost->addSeparator();
  pmHost->addAction(acHostRemove);

  pmTray = menu(this, "pmTray", "");
  pmTray->addAction(pmiTrayShow);
  pmTray->addSeparator();
  pmTray->addAction(pmiTrayPauseAll);
  pmTray->addSeparator();
  pmTray->addAction(pmiTrayExit);
}

void TfmMain::CreateToolBar() {
  tbMain = new QToolBar(this);
  tbMain->setObjectName(QStringLiteral("tbMain"));
  tbMain->setMovable(false);
  tbMain->setFloatable(false);
  tbMain->setIconSize(QSize(24, 24));
  tbMain->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  tbMain->setContentsMargins(0, 4, 0, 0);
  addToolBar(Qt::TopToolBarArea, tbMain);
  const auto button = [this](QAction* action, const char* name) {
    tbMain->addAction(action);
    QWidget* widget = tbMain->widgetForAction(action);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setMinimumSize(60, 48);
  };
  button(acAddHost, "tbtAddHost");
  tbMain->addSeparator();
  button(acViewTable, "tbtViewTable");
  button(acViewTiles, "tbtViewTiles");
  button(acViewRoute, "tbtViewRoute");
  tbMain->addSeparator();
  button(acShowDetailPanel, "tbtShowDetail");
  tbMain->addSeparator();
  button(acSettings, "tbtSettings");
}

void TfmMain::CreatePages(TRouteViewServices routeServices) {
  // pnMain splits the views from the detail panel; its handle is the splitter spDetail.
  pnMain = new QSplitter(Qt::Vertical, this);
  pnMain->setObjectName(QStringLiteral("pnMain"));
  pnMain->setChildrenCollapsible(false);
  pnMain->setHandleWidth(5);
  setCentralWidget(pnMain);

  nbViews = new QStackedWidget(pnMain);
  nbViews->setObjectName(QStringLiteral("nbViews"));
  pgTable = new QWidget(nbViews);
  pgTable->setObjectName(QStringLiteral("pgTable"));
  pgTiles = new QWidget(nbViews);
  pgTiles->setObjectName(QStringLiteral("pgTiles"));
  pgRoute = new QWidget(nbViews);
  pgRoute->setObjectName(QStringLiteral("pgRoute"));
  nbViews->addWidget(pgTable);
  nbViews->addWidget(pgTiles);
  nbViews->addWidget(pgRoute);

  pnDetail = new QWidget(pnMain);
  pnDetail->setObjectName(QStringLiteral("pnDetail"));
  // No smaller than its content (the graph has a minimum height), or the heat strip would cover the graph.
  auto* detailLayout = new QVBoxLayout(pnDetail);
  detailLayout->setContentsMargins(0, 4, 0, 0);
  pnMain->addWidget(nbViews);
  pnMain->addWidget(pnDetail);
  pnMain->setStretchFactor(0, 1);
  pnMain->setStretchFactor(1, 0);
  pnMain->setSizes({300, 200});
  spDetail = pnMain->handle(1);
  spDetail->setObjectName(QStringLiteral("spDetail"));

  FStatusImages = CreateStatusImageList();
  ilStatus = FStatusImages.get();

  // Table page: a top bar with the quick filter, then the host table.
  auto* tableLayout = new QVBoxLayout(pgTable);
  tableLayout->setContentsMargins(0, 0, 0, 0);
  tableLayout->setSpacing(0);
  auto* tableBar = new QWidget(pgTable);
  tableBar->setObjectName(QStringLiteral("pnTableTop"));
  tableBar->setFixedHeight(40);
  auto* tableBarLayout = new QHBoxLayout(tableBar);
  tableBarLayout->setContentsMargins(8, 8, 8, 8);
  FTableFilter = new QLineEdit(tableBar);
  FTableFilter->setObjectName(QStringLiteral("edTableFilter"));
  FTableFilter->setFixedWidth(250);
  FTableFilter->setPlaceholderText(Tr("Quick filter"));
  connect(FTableFilter, &QLineEdit::textChanged, this, [this] { RunGuarded(this, [this] { TableFilterChange(); }); });
  tableBarLayout->addWidget(FTableFilter);
  tableBarLayout->addStretch(1);
  tableLayout->addWidget(tableBar);
  FTableTree = lumivex::TBaseLumivexTree::Create<TLumivexStringTree>(pgTable);
  FTableTree->setObjectName(QStringLiteral("vstHosts"));
  tableLayout->addWidget(FTableTree, 1);
  FTableTree->PopupMenu = pmHost;
  FTableTree->OnDblClick = [this](QObject*) { RunGuarded(this, [this] { TableTreeDblClick(); }); };
  FTableTree->OnChange = [this](lumivex::TBaseLumivexTree*, lumivex::PLumivexNode) {
    RunGuarded(this, [this] { TableTreeChange(); });
  };
  FTableView = std::make_unique<TTableViewHelper>(FTableTree, ilStatus, FHostManager);
  // At the smallest window sizes the detail panel gives way first: the views keep room for the table's
  // top bar, its header, three rows and a horizontal scroll bar (the columns are wider than a narrow
  // window); a splitter otherwise shrinks the stretching side alone, down to a single row.
  nbViews->setMinimumHeight(tableBar->height() + FTableTree->Header()->Height() +
                            3 * static_cast<int>(FTableTree->DefaultNodeHeight()) + 2 * FTableTree->frameWidth() +
                            FTableTree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, FTableTree));

  // Tiles page: a top bar with the quick filter and the tile-size switch, then the tile board.
  auto* tilesLayout = new QVBoxLayout(pgTiles);
  tilesLayout->setContentsMargins(0, 0, 0, 0);
  tilesLayout->setSpacing(0);
  auto* topBar = new QWidget(pgTiles);
  topBar->setObjectName(QStringLiteral("pnTilesTop"));
  topBar->setFixedHeight(40);
  auto* barLayout = new QHBoxLayout(topBar);
  barLayout->setContentsMargins(8, 8, 8, 8);
  FTilesFilter = new QLineEdit(topBar);
  FTilesFilter->setObjectName(QStringLiteral("edTilesFilter"));
  FTilesFilter->setFixedWidth(250);
  FTilesFilter->setPlaceholderText(Tr("Quick filter"));
  connect(FTilesFilter, &QLineEdit::textChanged, this, [this] { TilesFilterChange(); });
  FTileSizeSwitch = new TStateSwitch(topBar);
  FTileSizeSwitch->setObjectName(QStringLiteral("swTileSize"));
  FTileSizeSwitch->SetBorderWidth(1);
  FTileSizeSwitch->SetItems({Tr("Small"), Tr("Medium"), Tr("Large")});
  FTileSizeSwitch->setFixedSize(std::max(320, FTileSizeSwitch->WidthForItems()), 24);
  if (FTileSize >= 0 && FTileSize <= 2) FTileSizeSwitch->SetItemIndex(FTileSize);
  connect(FTileSizeSwitch, &TStateSwitch::clicked, this, [this] {
    RunGuarded(this, [this] { TileSizeSwitchClick(); });
    UpdateActions();
  });
  barLayout->addWidget(FTilesFilter);
  barLayout->addStretch(1);
  barLayout->addWidget(FTileSizeSwitch);
  tilesLayout->addWidget(topBar);

  FTilesView = std::make_unique<TTilesViewHelper>(pgTiles, pmHost);
  FTilesView->OnSelectionChanged = [this] { TilesSelectionChanged(); };
  SetTileSize(FTileSize);

  routeServices.HostManager = &FHostManager;
  FRouteView = std::make_unique<TRouteViewHelper>(pgRoute, ilStatus, std::move(routeServices));

  TDetailPanelServices services;
  services.LoadHourlyHistory = [this](int32_t id, int32_t hours, std::vector<int32_t>& latencies,
                                      std::vector<TDateTime>& times, std::vector<double>& losses) {
    return FHostManager.LoadHourlyHistory(id, hours, latencies, times, losses);
  };
  FDetailPanel = std::make_unique<TDetailPanelHelper>(pnDetail, std::move(services));
}

void TfmMain::CreateStatusBar() {
  QStatusBar* sbMain = statusBar();
  sbMain->setObjectName(QStringLiteral("sbMain"));
  const char* texts[] = {"\u2705 0 online", "\u26A0\uFE0F 0 degraded", "\u274C 0 offline"};
  const int widths[] = {100, 120, 100};
  for (int i = 0; i < 3; ++i) {
    auto* panel = new TEmojiLabel(QString::fromUtf8(texts[i]), sbMain);
    panel->setObjectName(QStringLiteral("sbPanel%1").arg(i));
    // At least the usual width, wider when a translation or a count of thousands needs it: a
    // fixed width would cut "2999 online" to "299 online".
    panel->setMinimumWidth(widths[i]);
    sbMain->addWidget(panel);
    FStatusPanels.push_back(panel);
  }
  FNotMonitoredPanel = new TEmojiLabel(sbMain);  // its "⚠️" in colour like the counters' 
  FNotMonitoredPanel->setObjectName(QStringLiteral("sbNotMonitored"));
  FNotMonitoredPanel->setTextFormat(Qt::PlainText);
  FNotMonitoredPanel->setVisible(false);
  sbMain->addWidget(FNotMonitoredPanel);
  // Kept apart from the counters: it appears only while database writes fail.
  FWriteWarning = new TEmojiLabel(sbMain);
  FWriteWarning->setObjectName(QStringLiteral("sbWriteWarning"));
  FWriteWarning->setMaximumWidth(360);
  FWriteWarning->setVisible(false);
  sbMain->addPermanentWidget(FWriteWarning);
}

void TfmMain::ShowWriteFailure(const QString& reason) {
  const QString text = TrFormat("Saving to the database failed: %s", {reason.toStdString()});
  // SQLite's reasons can be long: the label shows what fits, the tool tip and the box all of it.
  FWriteWarning->setText(FWriteWarning->fontMetrics().elidedText(QStringLiteral("\u26A0\uFE0F ") + text,
                                                                 Qt::ElideRight, FWriteWarning->maximumWidth()));
  FWriteWarning->setToolTip(text);
  FWriteWarning->setVisible(true);
  if (FWriteFailureBoxShown) return;
  FWriteFailureBoxShown = true;
  // A file put in the database's place (a rename over it, a tool that writes a new file), another
  // program's write into it (a copy over it) or its removal: the program is its database's only
  // writer, so nothing it holds can be saved where the next start looks for it (TSQLiteDB::FileReplaced).
  TSQLiteDB& db = FHostManager.Db();
  const bool replaced = db.FileReplaced();
  const QString outlook = replaced       ? ReplacedDatabaseOutlook(db.FileReplacedForGood())
                          : db.ReadOnly() ? ReadOnlyDatabaseOutlook()
                                          : Tr("The data is kept and saved as soon as writing works again.");
  // A write refused because of the replacement has said so already.
  const QString message = reason == outlook ? text : text + QStringLiteral("\n\n") + outlook;
  // Not modal to the application: the timers and the views go on while it is open.
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Echoplot"), message, QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("WriteFailureBox"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box->show();
}

QString TfmMain::CommandFailureText(const std::exception& e) { return DatabaseCommandFailureText(e, FHostManager.Db()); }

void TfmMain::ClearWriteFailure() {
  FWriteWarning->setVisible(false);
  FWriteWarning->clear();
  FWriteFailureBoxShown = false;
}

// ---- show and close ---------------------------------------------------------------------------

void TfmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  try {
    FormVisibleChanging(this);
    if (!FFirstShown) {
      FFirstShown = true;
      BuildLanguageMenu();
    }
  } catch (const std::exception& e) {
    qWarning("Echoplot: the window could not be translated: %s", e.what());
  }
}

bool TfmMain::ClosesToTray() const {
  // The icon must still have a notification area to sit in: otherwise the hidden window could not be
  // reached any more.
  return Settings().GetBool("MINIMISE_TO_TRAY", false) && !FExiting && FTrayIcon != nullptr &&
         TTrayIcon::IsAvailable();
}

void TfmMain::closeEvent(QCloseEvent* event) {
  if (ClosesToTray()) {
    event->accept();  // the window hides; monitoring, alerts and the icon go on
    return;
  }
  if (FImportJob != nullptr || FConfigImportJob != nullptr || FExportJob != nullptr) {
    // The import is cancelled first; the window closes once its hosts are taken out again (or the
    // configuration is as it was). An export is dropped.
    if (FImportJob != nullptr) FImportJob->Cancel();
    if (FConfigImportJob != nullptr) FConfigImportJob->Cancel();
    if (FExportJob != nullptr) FExportJob->Cancel();
    FCloseAfterImport = true;
    event->ignore();
    return;
  }
  StopMonitoring();
  // The last chance to say that counters are lost: the program ends after this box. A termination
  // signal (which closes the windows too) must not wait for anyone; the log has the reason then.
  if (!FFinalWriteError.isEmpty() && !TerminationRequested()) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Echoplot"),
                    TrFormat("The hourly statistics could not be saved: %s", {FFinalWriteError.toStdString()}),
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("FinalWriteFailureBox"));
    box.setTextFormat(Qt::PlainText);  // the database's message may quote its file's name
    ExecUntilTerminated(box, QMessageBox::Cancel);
  }
  event->accept();
  emit Terminated();
}

void TfmMain::StopMonitoring() {
  if (FStopped) return;
  FStopped = true;
  tmRefresh->stop();
  FMaintenanceTimer->stop();
  try {
    FHostManager.FlushHourlyStats();
  } catch (const std::exception& e) {
    FFinalWriteError = CommandFailureText(e);
    qWarning("Echoplot: the hourly statistics could not be written: %s", e.what());
  }
  FHostManager.StopAll();
}

void SaveAtTermination(THostManager& manager) {
  TBackgroundJob::CancelAll();
  manager.FlushHourlyStats();
  const int sig = TerminationSignal();
  const char* name = sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "a signal";
  std::fprintf(stderr, "Echoplot: %s: the hourly statistics were written %.3f s after the signal.\n", name,
               SecondsSinceTerminationSignal());
}

void TfmMain::acExitExecute() {
  FExiting = true;
  close();
}

void TfmMain::ShowAndRaise() {
  show();
  if (windowState() & Qt::WindowMinimized) setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  raise();
  activateWindow();
}

void TfmMain::AppInstanceParamsReceived(TAppInstance* /*sender*/, const QStringList& /*params*/) { ShowAndRaise(); }

void TfmMain::TrayIconClick() { ShowAndRaise(); }

void TfmMain::ShowAtStart(bool startMinimised) {
  if (!startMinimised)
    show();
  else if (FTrayIcon == nullptr)
    showMinimized();
}

// ---- notification area ------------------------------------------------------------------------

void TfmMain::SetupTrayIcon() {
  if (!(Settings().GetBool("MINIMISE_TO_TRAY", false) || Settings().GetBool("START_MINIMISED", false))) return;
  if (!TTrayIcon::IsAvailable()) return;
  auto* icon = new TTrayIcon(this);
  FTrayIcon = icon;
  FTrayIcon->SetPopupMenu(pmTray);
  FTrayIcon->OnClick = [this](TCustomTrayIcon*) { TrayIconClick(); };
  FTrayIcon->SetVisible(true);
  UpdateTrayIconImage();
}

void TfmMain::UpdateTrayIconImage() {
  if (FTrayIcon == nullptr) return;
  QSvgRenderer document(QStringLiteral(":/main/MAIN_ICON"));
  const QSize size = FTrayIcon->GetIconSize();
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  document.render(&painter, QRectF(0, 0, size.width(), size.height()));
  painter.end();
  FTrayIcon->SetIcon(QIcon(QPixmap::fromImage(image)));
}

// ---- view state -------------------------------------------------------------------------------

int TfmMain::CurrentPage() const { return nbViews->currentIndex(); }

void TfmMain::SwitchView(int page) {
  if (page < kPageTable || page > kPageRoute) return;
  if (CurrentPage() == kPageRoute && page != kPageRoute) FRouteView->StopTrace();
  nbViews->setCurrentIndex(page);
  if (page == kPageRoute) {
    pnDetail->setVisible(false);
    spDetail->setVisible(false);
    FRouteView->RefreshHostList();
    if (FRouteView->SelectedHostId() == -1) FRouteView->Reset();
  } else {
    pnDetail->setVisible(FShowDetailPanel);
    spDetail->setVisible(FShowDetailPanel);
    UpdateDetailPanel();
  }
  UpdateActions();
}

void TfmMain::SetDetailPanelVisible(bool value) {
  FShowDetailPanel = value;
  pnDetail->setVisible(value);
  spDetail->setVisible(value);
}

void TfmMain::SetTileSize(int size) {
  FTileSize = size;
  if (size < 0 || size > 2) return;
  FTilesView->SetTileSize(size);
  if (FTileSizeSwitch->ItemIndex() != size) FTileSizeSwitch->SetItemIndex(size);
}

void TfmMain::TileSizeSwitchClick() {
  SetTileSize(FTileSizeSwitch->ItemIndex());
  Settings().SetInt("TILE_SIZE", FTileSizeSwitch->ItemIndex());
  Settings().Save();
}

void TfmMain::TilesFilterChange() {
  // A tile the filter hides is no longer selected: the panel and the commands follow at once, not at the
  // next tick.
  FTilesView->SetFilter(FTilesFilter->text());
  UpdateDetailPanel();
  UpdateActions();
}

void TfmMain::TableFilterChange() {
  FTableTree->ApplyTextFilter(FTableFilter->text());
  // The rows it hides let go of their selection; the tree reports that as a change, which updates the
  // panel and the commands.
  FTableView->DeselectHiddenRows();
}

void TfmMain::TableTreeDblClick() {
  if (HasSelectedHost()) acHostEdit->trigger();
}

void TfmMain::TableTreeChange() {
  // While the views take new lists the panel must not point into a list about to be replaced (it was
  // cleared; the refresh tick points it again).
  if (FRefreshingViews) return;
  // A range the control took may hold a row the filter hides (a Shift+click from a hidden row). It is let
  // go once the control's own operation has ended; the panel and the commands see shown rows only
  // meanwhile.
  if (!FHiddenRowsCheckPending && FTableView->HasHiddenSelection()) {
    FHiddenRowsCheckPending = true;
    QTimer::singleShot(0, this, [this] {
      FHiddenRowsCheckPending = false;
      RunGuarded(this, [this] { FTableView->DeselectHiddenRows(); });
    });
  }
  UpdateDetailPanel();
  UpdateActions();
}

void TfmMain::acViewRouteExecute() {
  SwitchView(kPageRoute);
  FRouteView->FocusAddress();
}

void TfmMain::acHostTraceExecute() {
  const THostSnapshot* selected = GetSelectedHost();
  if (selected == nullptr) return;
  // The snapshot belongs to a view's list: copy what the trace needs before the page switch.
  const int32_t id = selected->HostID;
  const std::string address = selected->Address;
  const std::string resolved = selected->ResolvedAddress;
  FRouteView->SelectHost(id);
  FRouteView->SetSelectedHostId(id);
  SwitchView(kPageRoute);
  FRouteView->StartTrace(address, resolved);
}

void TfmMain::TilesSelectionChanged() {
  UpdateDetailPanel();
  UpdateActions();
}

const THostSnapshot* TfmMain::GetSelectedHost() const {
  switch (CurrentPage()) {
    case kPageTable: return FTableView->GetSelectedHost();
    case kPageTiles: return FTilesView->GetSelectedHost();
    default: {
      const THostSnapshot* host = FTableView->GetSelectedHost();
      return host != nullptr ? host : FTilesView->GetSelectedHost();
    }
  }
}

std::vector<int32_t> TfmMain::GetSelectedHostIds() const {
  if (CurrentPage() == kPageTable) return FTableView->GetSelectedHostIds();
  if (CurrentPage() == kPageTiles) return FTilesView->GetSelectedHostIds();
  return {};
}

QString TfmMain::StatusPanelText(int index) const {
  return index >= 0 && index < static_cast<int>(FStatusPanels.size()) ? FStatusPanels[index]->text() : QString();
}

void TfmMain::UpdateActions() {
  acViewTable->setChecked(CurrentPage() == kPageTable);
  acViewTiles->setChecked(CurrentPage() == kPageTiles);
  acViewRoute->setChecked(CurrentPage() == kPageRoute);
  acShowDetailPanel->setChecked(FShowDetailPanel);
  acTileSizeSmall->setChecked(FTileSize == 0);
  acTileSizeMedium->setChecked(FTileSize == 1);
  acTileSizeLarge->setChecked(FTileSize == 2);
  const bool selected = HasSelectedHost();
  acHostPause->setEnabled(selected);
  acHostResume->setEnabled(selected);
  acHostRemove->setEnabled(selected);
  const bool single = GetSelectedHostIds().size() == 1;
  acHostEdit->setEnabled(single);
  acHostDuplicate->setEnabled(single);
  acHostTrace->setEnabled(single);
}

// ---- refresh ----------------------------------------------------------------------------------

void TfmMain::RetryLeftWithoutThread() {
  // The host manager keeps the retry's schedule: it waits longer after refusals it cannot explain.
  if (FLeftWithoutThread > 0) FHostManager.RetryLeftWithoutThread();
}

void TfmMain::SetThreadRetryInterval(std::chrono::milliseconds interval) {
  FHostManager.SetThreadRetryInterval(interval);
}

void TfmMain::tmRefreshTimer() {
  RetryLeftWithoutThread();  // before the copy, so that the tick shows the hosts it started
  // One pass over the hosts under the lock for the whole tick: the alerts and both views read the
  // same list.
  THostSnapshotList snapshots = FHostManager.GetSnapshot();
  ProcessStatusChanges(snapshots);
  RefreshViews(std::move(snapshots));
  UpdateDetailPanel();
  UpdateStatusBar();
  UpdateProbeError();
  UpdateActions();
}

void TfmMain::MaintenanceTimer() {
  try {
    FHostManager.PerformMaintenance();
  } catch (const std::exception& e) {
    // The counters stay in the hosts for the next try (the host manager gives them back).
    qWarning("Echoplot: maintenance failed: %s", e.what());
    ShowWriteFailure(FailureText(e, FHostManager));
    return;
  }
  ClearWriteFailure();
}

void TfmMain::ProcessStatusChanges(const THostSnapshotList& snapshots) {
  const bool notifications = Settings().GetBool("ALERT_NOTIFICATIONS", true);
  const bool sounds = Settings().GetBool("ALERT_SOUNDS", false);
  if (!notifications && !sounds) {
    for (const THostSnapshot& snapshot : snapshots)
      if (!snapshot.Paused && snapshot.Status != hsNone) FStatusCache[snapshot.HostID] = snapshot.Status;
    return;
  }
  const bool onOffline = Settings().GetBool("ALERT_ON_OFFLINE", true);
  const bool onDegraded = Settings().GetBool("ALERT_ON_DEGRADED", true);
  const bool onRecovery = Settings().GetBool("ALERT_ON_RECOVERY", false);
  std::vector<TStatusChangeInfo> changes;
  for (const THostSnapshot& snapshot : snapshots) {
    if (snapshot.Paused || snapshot.Status == hsNone) continue;
    const auto cached = FStatusCache.find(snapshot.HostID);
    if (cached == FStatusCache.end()) {
      FStatusCache.emplace(snapshot.HostID, snapshot.Status);  // a host's first status is only remembered
      continue;
    }
    const THostStatus previous = cached->second;
    cached->second = snapshot.Status;
    if (previous == hsNone || previous == snapshot.Status) continue;
    if (onOffline && snapshot.Status == hsOffline)
      changes.push_back({snapshot.GetDisplayName(), sckOffline});
    else if (onDegraded && snapshot.Status == hsDegraded && previous == hsOnline)
      changes.push_back({snapshot.GetDisplayName(), sckDegraded});
    else if (onRecovery && snapshot.Status == hsOnline && (previous == hsDegraded || previous == hsOffline))
      changes.push_back({snapshot.GetDisplayName(), sckRecovery});
  }
  if (changes.empty()) return;
  if (sounds) {
    const std::string file = Settings().GetString("ALERT_SOUND_FILE", "");
    if (!file.empty() && PlayAlertSound) PlayAlertSound(QString::fromStdString(file));  // at most one per tick
  }
  if (notifications) TfmNotification::ShowChanges(changes);
}

void TfmMain::RefreshViews() { RefreshViews(FHostManager.GetSnapshot()); }

void TfmMain::RefreshViews(THostSnapshotList snapshots) {
  // The panel points into a view's list, which is replaced now.
  FDetailPanel->ClearHost();
  FRefreshingViews = true;
  struct TDone {
    bool& Flag;
    ~TDone() { Flag = false; }
  } done{FRefreshingViews};
  UpdateNotMonitored(snapshots);
  // Both views read the one list and never change it.
  auto shared = std::make_shared<const THostSnapshotList>(std::move(snapshots));
  FTableView->UpdateSnapshot(shared);
  if (!FTableFilter->text().isEmpty()) {
    FTableTree->ApplyTextFilter(FTableFilter->text());
    FTableView->DeselectHiddenRows();  // a row whose texts no longer match
  }
  FTilesView->UpdateSnapshot(std::move(shared));
}

void TfmMain::UpdateNotMonitored(const THostSnapshotList& snapshots) {
  const auto count = std::count_if(snapshots.begin(), snapshots.end(),
                                   [](const THostSnapshot& host) { return host.NotMonitored; });
  FLeftWithoutThread = count;
  // The only place that says why: what fits, with "…" where it is cut, and all of it as the tool tip.
  if (count > 0)
    static_cast<TEmojiLabel*>(FNotMonitoredPanel)
        ->SetElidedText(QStringLiteral("\u26A0\uFE0F "),
                        TrFormat("%d host(s) not monitored: the system allows no more threads", {static_cast<int>(count)}));
  FNotMonitoredPanel->setVisible(count > 0);
}

void TfmMain::UpdateDetailPanel() {
  const THostSnapshot* host = nullptr;
  switch (CurrentPage()) {
    case kPageTable:
      host = FTableView->GetSelectedHost();
      break;
    case kPageTiles:
      host = FTilesView->GetSelectedHost();
      break;
    case kPageRoute:
      host = GetSelectedHost();
      break;
    default:
      break;
  }
  FDetailPanel->SetHost(host);
}

void TfmMain::UpdateStatusBar() {
  int32_t total = 0, online = 0, degraded = 0, offline = 0;
  FHostManager.GetStatusCounts(total, online, degraded, offline);
  FStatusPanels[0]->setText(TrFormat("\u2705 %d online", {online}));
  FStatusPanels[1]->setText(TrFormat("\u26A0\uFE0F %d degraded", {degraded}));
  FStatusPanels[2]->setText(TrFormat("\u274C %d offline", {offline}));
}

void TfmMain::UpdateProbeError() {
  const std::string error = FHostManager.ProbeError();
  if (error.empty() && !FProbeErrorPanel) return;
  if (!FProbeErrorPanel) {
    auto* panel = new TElidedLabel(statusBar());
    panel->setObjectName(QStringLiteral("sbProbeError"));
    FProbeErrorPanel = panel;
    statusBar()->addWidget(FProbeErrorPanel, 1);
  }
  // The engine's text in the language in force (the system's reason inside it as the system gave it);
  // it names the remedy. The panel shows what fits, its tool tip and the box all of it.
  const QString text = LocalErrorText(error);
  static_cast<TElidedLabel*>(FProbeErrorPanel)->SetFullText(text);
  FProbeErrorPanel->setVisible(!error.empty());
  if (error.empty() || FProbeErrorShown) return;
  FProbeErrorShown = true;
  // Not modal: the refresh tick must not wait inside its own handler for the user.
  auto* box = new QMessageBox(QMessageBox::Warning, QApplication::applicationDisplayName(), text, QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("dlgProbeError"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

// ---- commands ---------------------------------------------------------------------------------

void TfmMain::acAddHostExecute() {
  if (TfmAddHost::ExecuteAdd(this, FHostManager) != nullptr) {
    RefreshViews();
    UpdateStatusBar();
  }
}

void TfmMain::acHostEditExecute() {
  const THostSnapshot* selected = GetSelectedHost();
  if (selected == nullptr) return;
  // The snapshot belongs to a view's list, which the refresh ticks replace while the dialog is open.
  const int32_t id = selected->HostID;
  THost* host = nullptr;
  {
    THostManagerLock lock(FHostManager);
    host = FHostManager.FindHostByID(id);
  }
  if (host != nullptr && TfmAddHost::ExecuteEdit(this, FHostManager, host)) {
    RefreshViews();
    UpdateStatusBar();
  }
}

void TfmMain::acHostDuplicateExecute() {
  const THostSnapshot* selected = GetSelectedHost();
  if (selected == nullptr) return;
  const int32_t id = selected->HostID;
  THost* host = nullptr;
  {
    THostManagerLock lock(FHostManager);
    host = FHostManager.FindHostByID(id);
  }
  if (host == nullptr) return;
  TfmAddHost::ExecuteDuplicate(this, FHostManager, host);
  RefreshViews();
  UpdateStatusBar();
}

void TfmMain::acHostRemoveExecute() {
  const std::vector<int32_t> ids = GetSelectedHostIds();
  if (ids.empty()) return;
  const QString question = ids.size() == 1 ? Tr("Remove the selected host?")
                                           : TrFormat("Remove %d selected hosts?", {static_cast<int>(ids.size())});
  QMessageBox box(QMessageBox::Question, Tr("Remove Host"), question, QMessageBox::Yes | QMessageBox::No, this);
  box.setObjectName(QStringLiteral("RemoveHostQuestion"));
  if (box.exec() != QMessageBox::Yes) return;
  for (int32_t id : ids) {
    FHostManager.RemoveHost(id);
    FStatusCache.erase(id);
  }
  RefreshViews();
  UpdateStatusBar();
}

void TfmMain::SavePaused(THost* host, bool paused) {
  const bool stored = host->Paused;
  host->Paused = paused;
  try {
    FHostManager.SaveHost(host);
  } catch (...) {
    host->Paused = stored;  // the window shows what is stored
    throw;
  }
}

void TfmMain::PauseHosts(const std::vector<int32_t>& ids) {
  THostManagerLock lock(FHostManager);
  for (int32_t id : ids) {
    THost* host = FHostManager.FindHostByID(id);
    if (host == nullptr || host->Paused) continue;
    SavePaused(host, true);
    FHostManager.StopHostThread(id);
  }
}

void TfmMain::ResumeHosts(const std::vector<int32_t>& ids, const QString& title) {
  int64_t left = 0;
  {
    THostManagerLock lock(FHostManager);
    for (int32_t id : ids) {
      THost* host = FHostManager.FindHostByID(id);
      // A host that is not paused is skipped, unless it was left without a thread: a resume asks for
      // its thread again.
      if (host == nullptr || !(host->Paused || host->LeftWithoutThread())) continue;
      // Stored as resumed before its thread is asked for: a host without room stays resumed and not
      // monitored (so it is drawn), and the retry or the next start gives it its thread.
      if (host->Paused) SavePaused(host, false);
      if (!FHostManager.StartHostThreadIfRoom(host)) ++left;
    }
  }
  if (left > 0) {
    RefreshViews();  // the box waits for the user: the hosts are shown as they are meanwhile
    UpdateStatusBar();
    ShowThreadsRefused(this, title, left);
  }
}

void TfmMain::acHostPauseExecute() {
  const std::vector<int32_t> ids = GetSelectedHostIds();
  if (ids.empty()) return;
  PauseHosts(ids);
  RefreshViews();
}

void TfmMain::acHostResumeExecute() {
  const std::vector<int32_t> ids = GetSelectedHostIds();
  if (ids.empty()) return;
  ResumeHosts(ids, acHostResume->text().remove(QLatin1Char('&')));
  RefreshViews();
}

void TfmMain::pmiTrayPauseAllClick() {
  bool allPaused = true;
  std::vector<int32_t> ids;
  {
    THostManagerLock lock(FHostManager);
    for (int32_t i = 0; i < FHostManager.GetCount(); ++i) {
      ids.push_back(FHostManager.GetHost(i)->ID);
      allPaused = allPaused && FHostManager.GetHost(i)->Paused;
    }
    // Pausing takes every host, those already paused included; stopping a thread releases the lock
    // for a while, so the hosts are looked up by id each time.
    if (!allPaused)
      for (int32_t id : ids) {
        THost* host = FHostManager.FindHostByID(id);
        if (host == nullptr) continue;
        SavePaused(host, true);
        FHostManager.StopHostThread(id);
      }
  }
  if (allPaused) ResumeHosts(ids, Tr("&Resume All").remove(QLatin1Char('&')));
  pmiTrayPauseAll->setText(allPaused ? Tr("&Pause All") : Tr("&Resume All"));
  RefreshViews();
}

void TfmMain::acRefreshExecute() {
  RefreshViews();
  UpdateStatusBar();
  if (CurrentPage() == kPageRoute) FRouteView->Retrace();
}

void TfmMain::acTestNotificationExecute() {
  TfmNotification::ShowChanges({{"test-host-1.example.com", sckOffline},
                                {"test-host-2.example.com", sckDegraded},
                                {"test-host-3.example.com", sckRecovery}});
}

}  // namespace echoplot
