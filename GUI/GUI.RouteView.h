#pragma once
// The route page: an address bar (an editable combo box listing the hosts, and a "Retrace" button) above
// a hop list. One route tracer runs for the chosen host or typed address; its route snapshots arrive on
// the user-interface thread and replace the route shown, one row per hop with its address, reverse name,
// latency, status image and latency sparkline.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QPointer>

#include "Core/Core.DnsCache.h"
#include "Core/Core.RouteTracer.h"
#include "GUI/GUI.ColorSchemes.h"
#include "GUI/GUI.CommonTree.h"
#include "GUI/GUI.Graphs.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace lumivex {
class TCustomImageList;
}

namespace echoplot {

class TDnsCache;
class THostManager;

// Posts calls to the thread that created it (the user-interface thread) through its event loop. A call
// still queued when the dispatcher is destroyed is dropped together with what it holds.
class TQtUIDispatcher : public TUIDispatcher {
 public:
  TQtUIDispatcher();
  ~TQtUIDispatcher() override;
  void Post(std::function<void()> call) override;  // throws std::runtime_error when it cannot queue

 private:
  std::unique_ptr<QObject> FContext;
};

// Columns of the hop list.
enum TRouteColumn : int { kColHop = 0, kColHopAddress = 1, kColHostname = 2, kColHopLatency = 3, kColHopHistory = 4 };

// What the route view works with; empty members mean the program's own (the process-wide host manager and
// name cache, the platform's probes and name resolution).
struct TRouteViewServices {
  THostManager* HostManager = nullptr;
  TTracerouteFactory MakeTraceroute;
  TDnsCache* DnsCache = nullptr;
  // Resolves a host name or address text as the ping provider does.
  std::function<bool(const std::string& text, TIPAddr& address)> ResolveHost;
  // Starts the tracer's thread (TThread::Start when empty); throws std::system_error when the system
  // refuses it.
  TThreadStarter StartThread;
};

class TRouteViewHelper final : private TTreeViewEvents {
 public:
  // Builds the address bar and the hop list on `parent` (the route page); `images` is the status image
  // list (not owned).
  TRouteViewHelper(QWidget* parent, lumivex::TCustomImageList* images, TRouteViewServices services = {});
  // Stops the tracer; the controls go with the page.
  ~TRouteViewHelper();
  TRouteViewHelper(const TRouteViewHelper&) = delete;
  TRouteViewHelper& operator=(const TRouteViewHelper&) = delete;

  // Traces a host name or address; `resolvedAddress` (may be empty) is used when it is an address. A name
  // that cannot be resolved starts nothing and leaves the list empty with its hint.
  void StartTrace(const std::string& target, const std::string& resolvedAddress);
  // Ends the running tracer (waits for it); the route shown stays.
  void StopTrace();
  // A new discovery of the running trace.
  void Retrace();
  // No tracer, no route, nothing chosen.
  void Reset();
  // Refills the combo box from the host manager's hosts.
  void RefreshHostList();
  // RefreshHostList, then selects the host's item.
  void SelectHost(int32_t hostId);
  // Selects the combo box's text and gives it the focus.
  void FocusAddress();
  // Takes the current colour scheme again and repaints.
  void ApplyColorScheme();

  int32_t SelectedHostId() const { return FSelectedHostId; }
  void SetSelectedHostId(int32_t id) { FSelectedHostId = id; }
  int32_t ThresholdGood() const { return FThresholdGood; }
  int32_t ThresholdDegraded() const { return FThresholdDegraded; }
  bool Tracing() const { return FTracer != nullptr; }
  TRouteTracerThread* Tracer() const { return FTracer.get(); }
  const TRouteSnapshot* Route() const { return FRoute.get(); }
  TLumivexStringTree* Tree() const { return FTree.data(); }
  // Why traces cannot be sent from this machine, or why the last trace could not start, in place of the
  // hops; hidden while neither.
  QLabel* LocalErrorLabel() const { return FLocalErrorLabel.data(); }
  QComboBox* HostCombo() const { return FHostCombo.data(); }
  QPushButton* RetraceButton() const { return FRetraceButton.data(); }
  QWidget* TopPanel() const { return FTopPanel.data(); }
  const std::vector<int32_t>& HostIds() const { return FHostIds; }

  // The tracer's update handler (user-interface thread): takes the snapshot and shows it.
  void TracerUpdate(TRouteTracerThread* sender, std::unique_ptr<TRouteSnapshot> snapshot);

 private:
  void ShowLocalError(const std::string& error);
  // Shows `text` (already in the program's language) in place of the hops; an empty one hides it.
  void ShowNotice(const QString& text);
  // No tracer and no route: the empty list with its hint. The box keeps its text.
  void ClearRoute();
  void LoadThresholds();
  const TRouteHopSnapshot* HopOf(lumivex::PLumivexNode node) const;
  TDnsCache& Names() const;
  // The reverse name of an address as the Hostname column shows it (empty while unknown).
  std::string ReverseName(const std::string& address) const;
  THostManager& Hosts() const;
  void CreateColumns();
  void HostComboChange();
  bool HostComboKeyDown(int key, Qt::KeyboardModifiers modifiers);
  void RetraceClick() { Retrace(); }
  // TTreeViewEvents
  void TreeInitNode(lumivex::PLumivexNode node) override;
  void TreeGetText(lumivex::PLumivexNode node, lumivex::TColumnIndex column, QString& text) override;
  void TreeGetImageIndex(lumivex::PLumivexNode node, lumivex::TVTImageKind kind, lumivex::TColumnIndex column,
                         int32_t& index) override;
  void TreePaintText(QPainter* canvas, lumivex::PLumivexNode node) override;
  void TreeAfterCellPaint(QPainter* canvas, lumivex::PLumivexNode node, lumivex::TColumnIndex column,
                          const QRect& cellRect) override;
  int32_t TreeCompareNodes(lumivex::PLumivexNode node1, lumivex::PLumivexNode node2,
                           lumivex::TColumnIndex column) override;

  TRouteViewServices FServices;
  QWidget* FParent;                       // the route page; not owned
  QPointer<TLumivexStringTree> FTree;     // child of the page
  std::unique_ptr<TGraphColorScheme> FColorScheme;  // shared with FSparkline
  std::unique_ptr<TSparklineRenderer> FSparkline;
  QImage FHistoryBitmap;                  // scratch bitmap for one History cell
  TQtUIDispatcher FDispatcher;            // outlives every tracer of this view
  std::unique_ptr<TRouteTracerThread> FTracer;
  std::unique_ptr<TRouteSnapshot> FRoute;  // the route shown
  std::string FRefusedTarget;             // the trace whose thread the system refused; Retrace tries it again
  std::string FRefusedAddress;
  int32_t FSelectedHostId = -1;           // -1: a typed address or nothing
  int32_t FThresholdGood = 50;            // milliseconds
  int32_t FThresholdDegraded = 200;       // milliseconds
  QPointer<QWidget> FTopPanel;            // child of the page
  QPointer<QComboBox> FHostCombo;         // child of the top panel
  QPointer<QPushButton> FRetraceButton;   // child of the top panel
  QPointer<QLabel> FLocalErrorLabel;      // child of the page; shown while traces cannot be sent
  std::vector<int32_t> FHostIds;          // host id of each combo item
  std::vector<int32_t> FValues;           // reused for the sparkline's latencies
  QPointer<QObject> FKeyFilter;           // child of the combo box
};

}  // namespace echoplot
