#include "GUI/GUI.RouteView.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>

#include "Common/Common.Lang.h"
#include "Core/Core.DnsCache.h"
#include "Core/Core.HostManager.h"
#include "Core/Core.PingProvider.h"
#include "GUI/GUI.PlainText.h"
#include "GUI/GUI.TableView.h"
#include "NetUtil/NetUtil.h"

namespace echoplot {

using lumivex::PLumivexNode;
using lumivex::TColumnIndex;

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
QString Tr(const char* text) { return Q(Lang().Translate(text)); }

// What the empty list says while no route is shown.
constexpr const char* kRouteHint = "Select a host or type an address above to trace its route.";

int Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Hands Enter in the combo box (or its edit field) to the view; every other key goes on.
class TKeyFilter : public QObject {
 public:
  TKeyFilter(QObject* parent, std::function<bool(int, Qt::KeyboardModifiers)> handler)
      : QObject(parent), FHandler(std::move(handler)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    return FHandler(key->key(), key->modifiers() & ~Qt::KeypadModifier);
  }

 private:
  std::function<bool(int, Qt::KeyboardModifiers)> FHandler;
};

}  // namespace

// ---- dispatcher -----------------------------------------------------------------------------------------

TQtUIDispatcher::TQtUIDispatcher() : FContext(std::make_unique<QObject>()) {}

TQtUIDispatcher::~TQtUIDispatcher() = default;

void TQtUIDispatcher::Post(std::function<void()> call) {
  if (!QMetaObject::invokeMethod(FContext.get(), std::move(call), Qt::QueuedConnection))
    throw std::runtime_error("The call could not be queued for the user-interface thread");
}

// ---- construction ---------------------------------------------------------------------------------------

TRouteViewHelper::TRouteViewHelper(QWidget* parent, lumivex::TCustomImageList* images, TRouteViewServices services)
    : FServices(std::move(services)), FParent(parent) {
  FColorScheme = LoadCurrentColorScheme();
  FSparkline = std::make_unique<TSparklineRenderer>(FColorScheme.get());
  FSparkline->LineWidth = 1.5;
  FSparkline->Fill = true;

  auto* layout = qobject_cast<QBoxLayout*>(FParent->layout());
  if (layout == nullptr) {
    layout = new QVBoxLayout(FParent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }

  FTopPanel = new QWidget(FParent);
  FTopPanel->setObjectName(QStringLiteral("TopPanel"));
  FTopPanel->setFixedHeight(44);
  // The combo box sits 10 px from the top and the button is centred on it; the stretch below keeps
  // the row at the top of the 44 px panel.
  auto* column = new QVBoxLayout(FTopPanel);
  column->setContentsMargins(8, 10, 8, 0);
  column->setSpacing(0);
  auto* bar = new QHBoxLayout;
  bar->setSpacing(10);
  column->addLayout(bar);
  column->addStretch(1);

  FHostCombo = new QComboBox(FTopPanel);
  FHostCombo->setObjectName(QStringLiteral("HostCombo"));
  FHostCombo->setEditable(true);
  FHostCombo->setInsertPolicy(QComboBox::NoInsert);
  // No completion in place: typing "127.0.0.1" must not become a longer host's "127.0.0.11", which Enter
  // would then trace. Enter traces the text as typed; a host is taken only when chosen from the list.
  FHostCombo->setCompleter(nullptr);
  FHostCombo->lineEdit()->setPlaceholderText(Tr("Type address or select host"));
  QObject::connect(FHostCombo, &QComboBox::editTextChanged, FHostCombo, [this] { HostComboChange(); });
  QObject::connect(FHostCombo, &QComboBox::currentIndexChanged, FHostCombo, [this] { HostComboChange(); });
  // The box's own end of editing (on leaving it) would take an item that matches the text without
  // regard to case and trace it: what is traced would then depend on where the user clicks next.
  // Enter and the list decide alone.
  QObject::disconnect(FHostCombo->lineEdit(), &QLineEdit::editingFinished, FHostCombo, nullptr);
  FKeyFilter = new TKeyFilter(FHostCombo, [this](int key, Qt::KeyboardModifiers modifiers) {
    return HostComboKeyDown(key, modifiers);
  });
  FHostCombo->installEventFilter(FKeyFilter);
  FHostCombo->lineEdit()->installEventFilter(FKeyFilter);
  bar->addWidget(FHostCombo, 1, Qt::AlignVCenter);

  FRetraceButton = new QPushButton(Tr("Retrace"), FTopPanel);
  FRetraceButton->setObjectName(QStringLiteral("RetraceButton"));
  FRetraceButton->setMinimumSize(80, 25);
  QObject::connect(FRetraceButton, &QPushButton::clicked, FRetraceButton, [this] { RetraceClick(); });
  // One height for both (the button's minimum 25 is taller than a combo box in most styles): the button
  // is then centred on the combo box, which keeps its place 10 px from the top.
  const int rowHeight = std::max({25, FHostCombo->sizeHint().height(), FRetraceButton->sizeHint().height()});
  FHostCombo->setFixedHeight(rowHeight);
  FRetraceButton->setFixedHeight(rowHeight);
  bar->addWidget(FRetraceButton, 0, Qt::AlignVCenter);
  layout->addWidget(FTopPanel);

  FTree = lumivex::TBaseLumivexTree::Create<TLumivexStringTree>(FParent);
  FTree->setObjectName(QStringLiteral("RouteTree"));
  layout->addWidget(FTree, 1);
  ConfigureTree(FTree, tfSortHeader | tfCopyMenu | tfShowHeader);
  FTree->SetEmptyListMessage(Tr(kRouteHint));
  FTree->SetImages(images);
  // Above the list, on as many lines as it needs: the reason is long and names its remedy.
  FLocalErrorLabel = new QLabel(FParent);
  FLocalErrorLabel->setObjectName(QStringLiteral("RouteLocalError"));
  FLocalErrorLabel->setWordWrap(true);
  FLocalErrorLabel->setTextFormat(Qt::PlainText);
  FLocalErrorLabel->setContentsMargins(8, 4, 8, 8);
  FLocalErrorLabel->setVisible(false);
  MarkUserText(FLocalErrorLabel);  // translated when it is set; the system's reason inside stays
  layout->insertWidget(layout->indexOf(FTree), FLocalErrorLabel);
  BindTreeEvents(FTree, this);
  CreateColumns();
}

TRouteViewHelper::~TRouteViewHelper() {
  StopTrace();
  // The controls live on with the page: they must neither call back into this object nor point into the
  // route freed here.
  if (!FTree.isNull()) UnbindTreeEvents(FTree);
  if (!FHostCombo.isNull()) {
    QObject::disconnect(FHostCombo, nullptr, FHostCombo, nullptr);
    delete FKeyFilter.data();
  }
  if (!FRetraceButton.isNull()) QObject::disconnect(FRetraceButton, nullptr, FRetraceButton, nullptr);
}

void TRouteViewHelper::CreateColumns() {
  static constexpr TTreeColumnDef kColumns[] = {{"Hop", 80, 60},
                                                {"Address", 140, 80},
                                                {"Hostname", 240, 100},
                                                {"Latency", 70, 50, lumivex::taRightJustify},
                                                {"History", 120, 60}};
  AddTreeColumns(FTree, kColumns, kColHopHistory, kColHostname);
  FTree->Header()->Columns()->ColumnAt(kColHop)->SetMaxWidth(100);
}

TDnsCache& TRouteViewHelper::Names() const {
  return FServices.DnsCache != nullptr ? *FServices.DnsCache : DnsCache();
}

// Reverse names come as the resolver gives them; an internationalised one reads in Unicode.
std::string TRouteViewHelper::ReverseName(const std::string& address) const {
  return HostNameToUnicode(Names().Lookup(address));
}

THostManager& TRouteViewHelper::Hosts() const {
  return FServices.HostManager != nullptr ? *FServices.HostManager : HostManager();
}

// ---- tracing --------------------------------------------------------------------------------------------

void TRouteViewHelper::LoadThresholds() {
  FThresholdGood = 50;
  FThresholdDegraded = 200;
  if (FSelectedHostId <= 0) return;
  THostManager& hosts = Hosts();
  THostManagerLock lock(hosts);
  if (const THost* host = hosts.FindHostByID(FSelectedHostId)) {
    FThresholdGood = host->GetThresholdGood();
    FThresholdDegraded = host->GetThresholdDegraded();
  }
}

void TRouteViewHelper::StartTrace(const std::string& target, const std::string& resolvedAddress) {
  StopTrace();
  LoadThresholds();
  TIPAddr address;
  bool found = !resolvedAddress.empty() && TryStrToIPAddr(resolvedAddress, address);
  if (!found) found = TryStrToIPAddr(target, address);
  if (!found) {
    if (FServices.ResolveHost) {
      found = FServices.ResolveHost(target, address);
    } else {
      TPingProvider provider;
      found = provider.ResolveHost(target, address);
    }
  }
  // Nothing is traced: no route of an earlier target may stand under this one's name.
  if (!found) {
    ClearRoute();
    return;
  }
  auto tracer = std::make_unique<TRouteTracerThread>(address, target, FDispatcher, FServices.MakeTraceroute,
                                                     FServices.DnsCache);
  tracer->MaxHops = 30;
  tracer->Timeout = 3000;
  tracer->Interval = 2000;
  tracer->OnUpdate = [this](TRouteTracerThread* sender, std::unique_ptr<TRouteSnapshot> snapshot) {
    TracerUpdate(sender, std::move(snapshot));
  };
  try {
    if (FServices.StartThread)
      FServices.StartThread(*tracer);
    else
      tracer->Start();
  } catch (const std::system_error&) {
    // The system refused a thread (a process or pids limit): the view says so in place of the hops
    // and stays idle; choosing the host again, or Retrace, tries anew.
    ClearRoute();
    FRefusedTarget = target;
    FRefusedAddress = resolvedAddress;
    ShowNotice(Tr("The route cannot be traced: the system allows no more threads."));
    return;
  }
  FTracer = std::move(tracer);
  if (!FRefusedTarget.empty()) {  // the refusal of an earlier try no longer holds
    FRefusedTarget.clear();
    FRefusedAddress.clear();
    ShowNotice({});
  }
}

void TRouteViewHelper::StopTrace() {
  if (!FTracer) return;
  // Terminates and waits; deliveries of this tracer that are still queued are dropped from then on.
  FTracer.reset();
}

void TRouteViewHelper::Retrace() {
  if (FTracer)
    FTracer->RequestRetrace();
  else if (!FRefusedTarget.empty())
    StartTrace(std::string(FRefusedTarget), std::string(FRefusedAddress));  // the thread refused last time
}

void TRouteViewHelper::ClearRoute() {
  StopTrace();
  FRefusedTarget.clear();
  FRefusedAddress.clear();
  FTree->Clear();  // the nodes go before the route they point into
  FRoute.reset();
  ShowLocalError({});
}

void TRouteViewHelper::Reset() {
  ClearRoute();
  {
    const QSignalBlocker block(FHostCombo);
    FHostCombo->setCurrentIndex(-1);
  }
  FSelectedHostId = -1;
}

void TRouteViewHelper::ShowLocalError(const std::string& error) {
  ShowNotice(error.empty() ? QString() : LocalErrorText(error));
}

void TRouteViewHelper::ShowNotice(const QString& text) {
  // A trace that cannot be sent or started has no hops: the reason stands above the empty list, which
  // then says nothing else.
  if (FLocalErrorLabel->text() != text) FLocalErrorLabel->setText(text);
  FLocalErrorLabel->setVisible(!text.isEmpty());
  FTree->SetEmptyListMessage(text.isEmpty() ? Tr(kRouteHint) : QString());
}

void TRouteViewHelper::TracerUpdate(TRouteTracerThread* sender, std::unique_ptr<TRouteSnapshot> snapshot) {
  if (!snapshot || sender != FTracer.get()) return;  // a late delivery of a stopped tracer
  try {
    const size_t oldCount = FRoute ? FRoute->Hops.size() : 0;
    const size_t newCount = snapshot->Hops.size();
    // The old route is freed only after no node points into it any more.
    std::unique_ptr<TRouteSnapshot> old = std::move(FRoute);
    FRoute = std::move(snapshot);
    // The name resolver's thread, refused by the system, is asked for again every second; until it
    // runs, the Hostname column stays empty, and the view says why.
    if (FRoute->LocalError.empty() && !Names().ResolverRunning())
      ShowNotice(Tr("Host names cannot be looked up: the system allows no more threads."));
    else
      ShowLocalError(FRoute->LocalError);
    if (newCount >= oldCount) {
      size_t i = 0;
      for (PLumivexNode node = FTree->FirstNode(); node != nullptr; node = FTree->NextNodeInOrder(node), ++i)
        SetNodeObject(FTree, node, i < newCount ? &FRoute->Hops[i] : nullptr);
      if (newCount > oldCount) FTree->SetRootNodeCount(static_cast<uint32_t>(newCount));
      FTree->Invalidate();
    } else {
      const TTreeUpdateScope updates(FTree);
      FTree->RemoveAllNodes();
      FTree->SetRootNodeCount(static_cast<uint32_t>(newCount));
    }
  } catch (const std::exception& e) {
    qWarning("Route update failed: %s", e.what());
  }
}

// ---- host list --------------------------------------------------------------------------------------------

void TRouteViewHelper::RefreshHostList() {
  const int32_t remembered = FSelectedHostId;
  const THostSnapshotList hosts = Hosts().GetSnapshot();
  int index = -1;
  const QSignalBlocker block(FHostCombo);
  FHostCombo->clear();
  FHostIds.clear();
  for (const THostSnapshot& host : hosts) {
    if (host.HostID == remembered && index < 0) index = static_cast<int>(FHostIds.size());
    FHostCombo->addItem(Q(host.GetDisplayName()));
    FHostIds.push_back(host.HostID);
  }
  FHostCombo->setCurrentIndex(index);
}

void TRouteViewHelper::SelectHost(int32_t hostId) {
  RefreshHostList();
  for (size_t i = 0; i < FHostIds.size(); ++i)
    if (FHostIds[i] == hostId) {
      const QSignalBlocker block(FHostCombo);
      FHostCombo->setCurrentIndex(static_cast<int>(i));
      break;
    }
}

void TRouteViewHelper::FocusAddress() {
  FHostCombo->lineEdit()->selectAll();
  FHostCombo->setFocus();
}

void TRouteViewHelper::ApplyColorScheme() {
  std::unique_ptr<TGraphColorScheme> scheme = LoadCurrentColorScheme();
  FSparkline->ColorScheme = scheme.get();
  FColorScheme = std::move(scheme);
  FTree->Invalidate();
}

void TRouteViewHelper::HostComboChange() {
  const int index = FHostCombo->currentIndex();
  if (index < 0 || index >= static_cast<int>(FHostIds.size()) || FHostCombo->currentText() != FHostCombo->itemText(index))
    return;  // text typed, not an item chosen
  const int32_t id = FHostIds[static_cast<size_t>(index)];
  if (id == FSelectedHostId) return;  // the host already shown
  const THostSnapshotList hosts = Hosts().GetSnapshot();
  for (const THostSnapshot& host : hosts)
    if (host.HostID == id) {
      FSelectedHostId = id;
      StartTrace(host.Address, host.ResolvedAddress);
      break;
    }
}

bool TRouteViewHelper::HostComboKeyDown(int key, Qt::KeyboardModifiers modifiers) {
  if ((key != Qt::Key_Return && key != Qt::Key_Enter) || modifiers != Qt::NoModifier) return false;
  const QString text = TrimControlChars(FHostCombo->currentText());
  if (text.isEmpty()) return true;
  // The item index does not follow typed text (there is no completion): a listed host's name, typed
  // in full, is that host, as if chosen from the list.
  const int item = FHostCombo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (item >= 0 && item < static_cast<int>(FHostIds.size())) {
    {
      const QSignalBlocker block(FHostCombo);
      FHostCombo->setCurrentIndex(item);
    }
    HostComboChange();
    return true;
  }
  {
    // No item stands for the typed text, so that neither a later keystroke nor leaving the box
    // takes an earlier item for it.
    const QSignalBlocker block(FHostCombo);
    FHostCombo->setCurrentIndex(-1);
    FHostCombo->setEditText(text);
  }
  FSelectedHostId = -1;
  StartTrace(text.toStdString(), std::string());  // with the thresholds of no host
  return true;
}

// ---- tree events ---------------------------------------------------------------------------------------------

const TRouteHopSnapshot* TRouteViewHelper::HopOf(PLumivexNode node) const {
  return GetNodeObjectAs<const TRouteHopSnapshot>(FTree, node);
}

void TRouteViewHelper::TreeInitNode(PLumivexNode node) {
  if (FRoute && node->Index < FRoute->Hops.size()) SetNodeObject(FTree, node, &FRoute->Hops[node->Index]);
}

void TRouteViewHelper::TreeGetText(PLumivexNode node, TColumnIndex column, QString& text) {
  text.clear();
  const TRouteHopSnapshot* hop = HopOf(node);
  if (hop == nullptr || column < 0) return;
  switch (column) {
    case kColHop: text = QString::number(hop->HopNumber); break;
    case kColHopAddress: text = Q(hop->Address); break;
    case kColHostname:
      text = hop->Address.empty() ? Tr("Request timed out") : Q(ReverseName(hop->Address));
      break;
    case kColHopLatency: text = hop->LastLatency < 0 ? QString(QChar(0x2014)) : Q(FormatLatency(hop->LastLatency)); break;
    default: break;  // History is painted
  }
}

void TRouteViewHelper::TreeGetImageIndex(PLumivexNode node, lumivex::TVTImageKind kind, TColumnIndex column,
                                         int32_t& index) {
  index = -1;
  if (column != kColHop || (kind != lumivex::ikNormal && kind != lumivex::ikSelected)) return;
  const TRouteHopSnapshot* hop = HopOf(node);
  if (hop == nullptr) return;
  if (hop->Status == 2)
    index = 3;
  else if (hop->Status == 3)
    index = 2;
  else if (hop->LastLatency < 0)
    index = 3;
  else if (hop->LastLatency <= FThresholdGood)
    index = 0;
  else if (hop->LastLatency > FThresholdDegraded)
    index = 2;
  else
    index = 1;
}

void TRouteViewHelper::TreePaintText(QPainter* canvas, PLumivexNode node) {
  const TRouteHopSnapshot* hop = HopOf(node);
  if (hop != nullptr && hop->Status == 2 && !FTree->GetSelected(node)) canvas->setPen(QColor(128, 128, 128));
}

void TRouteViewHelper::TreeAfterCellPaint(QPainter* canvas, PLumivexNode node, TColumnIndex column,
                                          const QRect& cellRect) {
  const TRouteHopSnapshot* hop = HopOf(node);
  if (column != kColHopHistory || hop == nullptr || hop->Address.empty() || hop->Latencies.size() <= 1) return;
  PaintHistoryCell(*canvas, cellRect, FTree->DpiScale(), FHistoryBitmap, *FSparkline,
                   static_cast<int>(hop->Latencies.size()), [hop](int i) { return hop->Latencies[static_cast<size_t>(i)]; },
                   FValues);
}

int32_t TRouteViewHelper::TreeCompareNodes(PLumivexNode node1, PLumivexNode node2, TColumnIndex column) {
  const TRouteHopSnapshot* a = HopOf(node1);
  const TRouteHopSnapshot* b = HopOf(node2);
  if (a == nullptr || b == nullptr) return 0;
  switch (column) {
    case kColHopAddress: return CompareTextAsciiNoCase(a->Address, b->Address);
    case kColHostname: return CompareTextAsciiNoCase(ReverseName(a->Address), ReverseName(b->Address));
    case kColHopLatency: return Sign(int64_t{a->LastLatency} - b->LastLatency);
    default: return a->HopNumber - b->HopNumber;  // no column, Hop and History
  }
}

}  // namespace echoplot
