// The route view with a scripted traceroute: nothing is sent anywhere. The fake route (addresses are
// only data):
//
//   TTL 1  127.0.0.11  router, 30 ms        "gw.example"
//   TTL 2  -           no reply
//   TTL 3  127.0.0.13  router, 250 ms       (no name)
//   TTL 4  127.0.0.14  unreachable, 5 ms    "xn--bcher-kva.example" (bücher.example)
//   TTL 5  127.0.0.5   target, 120 ms
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include "Common/Common.Lang.h"
#include "Core/Core.DnsCache.h"
#include "Core/Core.HostManager.h"
#include "GUI/GUI.RouteView.h"
#include "GUI/GUI.TableView.h"
#include "Lumivex/Lumivex.ImageList.h"
#include "shared/wait_for.h"
#include "support/fakes.h"
#include "support/host_rig.h"

namespace echoplot {
namespace {

using lumivex::PLumivexNode;
using namespace std::chrono_literals;

struct THopScript {
  std::string Address;
  uint8_t Kind;
  int32_t RoundTrip;  // milliseconds
};

// The route every fake traceroute of a test answers from, and the gate its probes pass: with Permits
// -1 every probe answers at once, else each probe takes one permit and waits for one when none is left.
struct TFakeRoute {
  std::mutex Lock;
  std::condition_variable Changed;
  std::map<int, THopScript> Hops = {{1, {"127.0.0.11", rkTTLExpired, 30}},
                                    {3, {"127.0.0.13", rkTTLExpired, 250}},
                                    {4, {"127.0.0.14", rkUnreachable, 5}},
                                    {5, {"127.0.0.5", rkEchoReply, 120}}};
  int Permits = -1;     // guarded by Lock
  int Probes = 0;       // guarded by Lock
  int Waiting = 0;      // probes waiting for a permit; guarded by Lock
  std::string LocalError;  // guarded by Lock; while set no probe leaves this machine
  std::atomic<int> Alive{0};  // traceroute objects in existence

  void Allow(int count) {
    std::lock_guard<std::mutex> lock(Lock);
    Permits += count;
    Changed.notify_all();
  }
};

class TFakeTraceroute : public TTraceroute {
 public:
  explicit TFakeTraceroute(std::shared_ptr<TFakeRoute> route) : FRoute(std::move(route)) { ++FRoute->Alive; }
  ~TFakeTraceroute() override { --FRoute->Alive; }

  bool Probe(const TIPAddr&, uint8_t ttl, int32_t, TTraceHopReply& reply) override {
    THopScript script;
    bool answers = false;
    {
      std::unique_lock<std::mutex> lock(FRoute->Lock);
      // A stopped tracer's pending probe returns at once, like a real one woken by its cancel event.
      while (FRoute->Permits == 0) {
        TCancelEvent* cancel = ThreadCancelEvent();
        if (cancel != nullptr && cancel->IsSet()) return false;
        ++FRoute->Waiting;
        FRoute->Changed.wait_for(lock, 5ms);
        --FRoute->Waiting;
      }
      if (FRoute->Permits > 0) --FRoute->Permits;
      ++FRoute->Probes;
      FLocalError = FRoute->LocalError;
      if (!FLocalError.empty()) return false;
      const auto it = FRoute->Hops.find(ttl);
      if (it != FRoute->Hops.end()) {
        script = it->second;
        answers = true;
      }
    }
    reply.TTL = ttl;
    if (!answers) return false;
    TryStrToIPAddr(script.Address, reply.Address);
    reply.ReplyKind = script.Kind;
    reply.RoundTripTime = script.RoundTrip;
    return true;
  }
  std::string LastLocalError() const override { return FLocalError; }

 private:
  std::shared_ptr<TFakeRoute> FRoute;
  std::string FLocalError;  // of the last Probe
};

// Reverse names from a table; lookups wait while Hold is set.
struct TFakeNames {
  std::mutex Lock;
  std::condition_variable Changed;
  std::map<std::string, std::string> Names = {
      {"127.0.0.11", "gw.example"}, {"127.0.0.14", "xn--bcher-kva.example"}, {"127.0.0.5", "target.example"}};
  bool Hold = false;  // guarded by Lock

  void Release() {
    std::lock_guard<std::mutex> lock(Lock);
    Hold = false;
    Changed.notify_all();
  }
};

class TFakeHostInfo : public THostInfo {
 public:
  explicit TFakeHostInfo(std::shared_ptr<TFakeNames> names) : FNames(std::move(names)) {}
  bool ReverseLookup(const TIPAddr& address, std::string& name, bool) override {
    std::unique_lock<std::mutex> lock(FNames->Lock);
    FNames->Changed.wait(lock, [this] { return !FNames->Hold; });
    const auto it = FNames->Names.find(IPAddrToStr(address));
    name = it != FNames->Names.end() ? it->second : std::string();
    return !name.empty();
  }
  bool Resolve(const std::string&, TAddrType, TIPAddrList&) override { return false; }

 private:
  std::shared_ptr<TFakeNames> FNames;
};

class RouteView : public ::testing::Test {
 protected:
  RouteView() {
    {
      THostManagerLock lock(*Rig.Manager);
      Target = Rig.Manager->AddHost("127.0.0.5", "target");
      Target->UseCustomSettings = true;
      Target->ThresholdGood = 10;
      Target->ThresholdDegraded = 20;
      Other = Rig.Manager->AddHost("127.0.0.6", "other");
    }
    Page.resize(800, 400);
    MakeView();
    Page.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&Page));
  }
  void MakeView() {
    TRouteViewServices services;
    services.HostManager = Rig.Manager.get();
    services.MakeTraceroute = [route = Route] { return std::make_unique<TFakeTraceroute>(route); };
    services.DnsCache = Names.get();
    services.ResolveHost = [](const std::string& text, TIPAddr& address) {
      return text == "router.example" && TryStrToIPAddr("127.0.0.5", address);
    };
    services.StartThread = [this](TThread& thread) { Start(thread); };
    View = std::make_unique<TRouteViewHelper>(&Page, Images.get(), services);
  }
  // Starts a thread unless the test has the system refuse it (a process limit).
  void Start(TThread& thread) {
    if (RefuseThreads.load()) throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
    thread.Start();
  }
  ~RouteView() override {
    View.reset();
    Route->Allow(1000);
    NameTable->Release();
  }
  // Waits (without running the event loop) until a probe waits for a permit.
  void WaitForBlockedProbe() {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_support::kMustHappenMs);
         std::chrono::steady_clock::now() < end;) {
      {
        std::lock_guard<std::mutex> lock(Route->Lock);
        if (Route->Waiting > 0) return;
      }
      std::this_thread::sleep_for(2ms);
    }
    ADD_FAILURE() << "no probe waits";
  }

  TLumivexStringTree* Tree() const { return View->Tree(); }
  std::vector<PLumivexNode> Nodes() const {
    std::vector<PLumivexNode> nodes;
    for (PLumivexNode node = Tree()->FirstNode(); node; node = Tree()->NextNodeInOrder(node)) nodes.push_back(node);
    return nodes;
  }
  QString Cell(int row, int column) const { return Tree()->CellText(Nodes()[static_cast<size_t>(row)], column); }
  int ImageOf(int row) const {
    bool ghosted = false;
    int32_t index = -99;
    Tree()->OnGetImageIndex(Tree(), Nodes()[static_cast<size_t>(row)], lumivex::ikNormal, 0, ghosted, index);
    return index;
  }
  QColor PenAfterPaintText(int row) const {
    QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setPen(QColor(1, 2, 3));
    Tree()->OnPaintText(Tree(), &painter, Nodes()[static_cast<size_t>(row)], 1, lumivex::ttNormal);
    return painter.pen().color();
  }
  void TypeAndEnter(const QString& text) {
    View->HostCombo()->setEditText(text);
    QTest::keyClick(View->HostCombo()->lineEdit(), Qt::Key_Return);
  }
  // A route of hops with the given statuses and last latencies, for feeding the view directly.
  static std::unique_ptr<TRouteSnapshot> Snapshot(std::initializer_list<std::pair<uint8_t, int32_t>> hops) {
    auto route = std::make_unique<TRouteSnapshot>();
    int number = 0;
    for (const auto& [status, latency] : hops) {
      TRouteHopSnapshot hop;
      hop.HopNumber = ++number;
      hop.Status = status;
      hop.Address = status == 2 ? std::string() : "127.0.1." + std::to_string(number);
      hop.LastLatency = latency;
      hop.Latencies = {latency, latency};
      route->Hops.push_back(hop);
    }
    return route;
  }

  std::atomic<bool> RefuseThreads{false};  // the system refuses the tracer's thread (a process limit)
  test::TFakeColorSource Colors;
  test::THostRig Rig;
  THost* Target = nullptr;
  THost* Other = nullptr;
  std::shared_ptr<TFakeRoute> Route = std::make_shared<TFakeRoute>();
  std::shared_ptr<TFakeNames> NameTable = std::make_shared<TFakeNames>();
  std::unique_ptr<TDnsCache> Names =
      std::make_unique<TDnsCache>([table = NameTable] { return std::make_unique<TFakeHostInfo>(table); });
  std::unique_ptr<lumivex::TCustomImageList> Images = CreateStatusImageList();
  QWidget Page;
  std::unique_ptr<TRouteViewHelper> View;
};

TEST_F(RouteView, AddressBarAndHopListSetUp) {
  EXPECT_TRUE(View->HostCombo()->isEditable());
  EXPECT_EQ(View->HostCombo()->lineEdit()->placeholderText(), QStringLiteral("Type address or select host"));
  EXPECT_EQ(View->RetraceButton()->text(), QStringLiteral("Retrace"));
  EXPECT_GE(View->RetraceButton()->width(), 80);
  EXPECT_GE(View->RetraceButton()->height(), 25);
  EXPECT_EQ(View->TopPanel()->height(), 44);
  // The combo box ends 10 pixels left of the button, which sits 8 pixels from the panel's right side.
  EXPECT_EQ(View->RetraceButton()->geometry().left() - View->HostCombo()->geometry().right() - 1, 10);
  EXPECT_EQ(View->TopPanel()->width() - View->RetraceButton()->geometry().right() - 1, 8);
  EXPECT_EQ(View->HostCombo()->geometry().left(), 8);
  EXPECT_EQ(View->HostCombo()->geometry().top(), 10);
  // The button is centred on the combo box (twice the centre, so odd height differences stay exact).
  const QRect combo = View->HostCombo()->geometry(), button = View->RetraceButton()->geometry();
  EXPECT_LE(std::abs((combo.top() * 2 + combo.height()) - (button.top() * 2 + button.height())), 1)
      << "combo " << combo.top() << "+" << combo.height() << ", button " << button.top() << "+" << button.height();

  const struct {
    const char* Caption;
    int Width, MinWidth;
  } expected[] = {{"Hop", 80, 60}, {"Address", 140, 80}, {"Hostname", 240, 100}, {"Latency", 70, 50}, {"History", 120, 60}};
  auto* columns = Tree()->Header()->Columns();
  ASSERT_EQ(columns->Count(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(columns->ColumnAt(i)->Text(), QString::fromLatin1(expected[i].Caption));
    EXPECT_GE(columns->ColumnAt(i)->Width(), expected[i].Width) << i;
    EXPECT_EQ(columns->ColumnAt(i)->MinWidth(), expected[i].MinWidth) << i;
    EXPECT_EQ(columns->ColumnAt(i)->Options().Contains(lumivex::coAllowClick), i != kColHopHistory) << i;
  }
  EXPECT_LE(columns->ColumnAt(kColHop)->Width(), 100);
  EXPECT_EQ(columns->ColumnAt(kColHopLatency)->Alignment(), lumivex::taRightJustify);
  EXPECT_EQ(Tree()->Header()->AutoSizeIndex(), kColHostname);
  EXPECT_EQ(Tree()->Flags(), 0x46);
  EXPECT_TRUE(Tree()->Header()->Options().Contains(lumivex::hoHeaderClickAutoSort));
  EXPECT_EQ(Tree()->EmptyListMessage(), QStringLiteral("Select a host or type an address above to trace its route."));
  EXPECT_EQ(Tree()->Images(), Images.get());
  EXPECT_EQ(View->SelectedHostId(), -1);
  EXPECT_FALSE(View->Tracing());
}

TEST_F(RouteView, TypedAddressTracesWithDefaultThresholdsAndShowsEveryHop) {
  View->RefreshHostList();
  TypeAndEnter(QStringLiteral("  127.0.0.5\t"));
  ASSERT_TRUE(View->Tracing());
  // A host with that address has thresholds 10 / 20: a typed address still uses 50 / 200.
  EXPECT_EQ(View->ThresholdGood(), 50);
  EXPECT_EQ(View->ThresholdDegraded(), 200);
  EXPECT_EQ(View->SelectedHostId(), -1);
  EXPECT_EQ(View->HostCombo()->count(), 2);  // Enter added no item
  ASSERT_EQ_WITHIN(Tree()->RootNodeCount(), 5u, 5000);
  EXPECT_EQ(View->Route()->Target, "127.0.0.5");

  const struct {
    const char* Why;
    const char* Hop;
    const char* Address;
    const char* Latency;
    int Image;
    bool Grey;
  } rows[] = {
      {"router at 30 ms: green", "1", "127.0.0.11", "30 ms", 0, false},
      {"no reply: grey", "2", "", "\u2014", 3, true},
      {"router at 250 ms: red", "3", "127.0.0.13", "250 ms", 2, false},
      {"unreachable: red whatever the latency", "4", "127.0.0.14", "5 ms", 2, false},
      {"target at 120 ms: yellow", "5", "127.0.0.5", "120 ms", 1, false},
  };
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Cell(i, kColHop), QString::fromUtf8(rows[i].Hop)) << rows[i].Why;
    EXPECT_EQ(Cell(i, kColHopAddress), QString::fromUtf8(rows[i].Address)) << rows[i].Why;
    EXPECT_EQ(Cell(i, kColHopLatency), QString::fromUtf8(rows[i].Latency)) << rows[i].Why;
    EXPECT_EQ(Cell(i, kColHopHistory), QString()) << rows[i].Why;
    EXPECT_EQ(ImageOf(i), rows[i].Image) << rows[i].Why;
    EXPECT_EQ(PenAfterPaintText(i) == QColor(128, 128, 128), rows[i].Grey) << rows[i].Why;
  }
  EXPECT_EQ(Cell(1, kColHostname), QStringLiteral("Request timed out"));
  ASSERT_EQ_WITHIN(Cell(0, kColHostname), QStringLiteral("gw.example"), 5000);
  ASSERT_EQ_WITHIN(Cell(4, kColHostname), QStringLiteral("target.example"), 5000);
  EXPECT_EQ(Cell(2, kColHostname), QString());  // looked up, no name
}

TEST_F(RouteView, TracesThatCannotBeSentShowTheReasonInsteadOfTimeOuts) {
  const std::string reason = FormatPlaceholders(kIcmpNotPermittedText, {SystemErrorText(EPERM)});
  {
    std::lock_guard<std::mutex> lock(Route->Lock);
    Route->LocalError = reason;
  }
  Lang().SetLanguage("German");
  TypeAndEnter(QStringLiteral("127.0.0.5"));
  ASSERT_TRUE_WITHIN(View->LocalErrorLabel()->isVisibleTo(&Page), 5000);
  // The reason in the language in force, the system's reason inside it too; no rows.
  const QString text = View->LocalErrorLabel()->text();
  EXPECT_TRUE(text.startsWith(QStringLiteral("ICMP-Echo ist nicht erlaubt (Die Operation ist nicht erlaubt)")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("net.ipv4.ping_group_range")));
  QTest::qWait(50);
  EXPECT_EQ(Tree()->RootNodeCount(), 0u) << "not thirty \"Request timed out\" rows";
  EXPECT_TRUE(Tree()->EmptyListMessage().isEmpty()) << "the hint to choose a host would be beside the point";
  Lang().SetLanguage("English");

  // Permission granted while the view is open: the next pass shows the route and the reason goes.
  {
    std::lock_guard<std::mutex> lock(Route->Lock);
    Route->LocalError.clear();
  }
  ASSERT_EQ_WITHIN(Tree()->RootNodeCount(), 5u, 10000);
  EXPECT_FALSE(View->LocalErrorLabel()->isVisibleTo(&Page));
  View->Reset();
  EXPECT_EQ(Tree()->EmptyListMessage(), QStringLiteral("Select a host or type an address above to trace its route."));
}

// The system refuses the tracer's thread (a process or pids limit): the view says so in place of the
// hops, in the program's language, instead of an empty list with its hint; Retrace tries again once
// the system allows it, for a chosen host and a typed address alike.
TEST_F(RouteView, ATracerThreadTheSystemRefusesIsToldInTheViewAndRetraceTriesAgain) {
  View->RefreshHostList();
  const struct {
    const char* Why;
    const char* Language;
    std::function<void()> Choose;
    const char* Said;
  } cases[] = {
      {"a chosen host, English", "English", [this] { View->HostCombo()->setCurrentIndex(0); },
       "The route cannot be traced: the system allows no more threads."},
      {"a typed address, German", "German", [this] { TypeAndEnter(QStringLiteral("127.0.0.5")); },
       "Die Route kann nicht verfolgt werden: Das System erlaubt keine weiteren Threads."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    View->Reset();
    Lang().SetLanguage(c.Language);
    RefuseThreads = true;
    c.Choose();
    EXPECT_FALSE(View->Tracing());
    EXPECT_TRUE(View->LocalErrorLabel()->isVisibleTo(&Page));
    EXPECT_EQ(View->LocalErrorLabel()->text().toStdString(), c.Said);
    EXPECT_TRUE(Tree()->EmptyListMessage().isEmpty()) << "the hint to choose a host would be beside the point";
    EXPECT_EQ(Tree()->RootNodeCount(), 0u);
    RefuseThreads = false;
    View->RetraceButton()->click();
    EXPECT_TRUE(View->Tracing());
    EXPECT_FALSE(View->LocalErrorLabel()->isVisibleTo(&Page)) << "the refusal no longer holds";
    ASSERT_EQ_WITHIN(Tree()->RootNodeCount(), 5u, 10000);
    EXPECT_FALSE(View->LocalErrorLabel()->isVisibleTo(&Page));
    Lang().SetLanguage("English");
  }
  // A trace that ran after a refusal, once stopped, is what Retrace would take up: not the refused one.
  View->StopTrace();
  View->RetraceButton()->click();
  EXPECT_FALSE(View->Tracing());
}

// The name resolver's thread refused: the hops show without names, and the view says why; once the
// system allows the thread (it is asked for again every second), the names come and the notice goes.
TEST_F(RouteView, ANameResolverTheSystemRefusesIsToldAndTriedAgain) {
  View.reset();
  std::atomic<bool> refuseNames{true};  // only the resolver is refused: the tracer runs
  Names = std::make_unique<TDnsCache>([table = NameTable] { return std::make_unique<TFakeHostInfo>(table); },
                                      [&refuseNames](TThread& thread) {
                                        if (refuseNames.load())
                                          throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
                                        thread.Start();
                                      });
  MakeView();
  Lang().SetLanguage("German");
  TypeAndEnter(QStringLiteral("127.0.0.5"));
  ASSERT_EQ_WITHIN(Tree()->RootNodeCount(), 5u, 10000);
  EXPECT_TRUE(View->LocalErrorLabel()->isVisibleTo(&Page));
  EXPECT_EQ(View->LocalErrorLabel()->text().toStdString(),
            "Hostnamen können nicht nachgeschlagen werden: Das System erlaubt keine weiteren Threads.");
  EXPECT_EQ(Cell(0, kColHostname), QString());
  Lang().SetLanguage("English");
  refuseNames = false;
  ASSERT_EQ_WITHIN(Cell(0, kColHostname), QStringLiteral("gw.example"), 30000);
  ASSERT_TRUE_WITHIN(!View->LocalErrorLabel()->isVisibleTo(&Page), 30000);
  View.reset();  // before the resolver's starter, which names this test's flag, goes
  Names.reset();
}

// A name that does not resolve traces nothing, and the route of the name before must not stand
// under it: the list is empty with its hint, as after Reset, and the box keeps the text.
TEST_F(RouteView, EnterWithOnlySpacesDoesNothingAndAnUnresolvableNameEmptiesTheList) {
  TypeAndEnter(QStringLiteral("   "));
  EXPECT_FALSE(View->Tracing());

  TypeAndEnter(QStringLiteral("router.example"));  // a name the resolver knows
  ASSERT_TRUE(View->Tracing());
  ASSERT_EQ_WITHIN(Tree()->RootNodeCount(), 5u, 5000);
  TypeAndEnter(QStringLiteral("nowhere.invalid"));
  EXPECT_FALSE(View->Tracing());
  EXPECT_EQ(Tree()->RootNodeCount(), 0u);
  EXPECT_EQ(View->Route(), nullptr);
  EXPECT_EQ(Tree()->EmptyListMessage(), QStringLiteral("Select a host or type an address above to trace its route."));
  EXPECT_EQ(View->HostCombo()->currentText(), QStringLiteral("nowhere.invalid"));
}

// Typed key by key: the box keeps what was typed even when it begins another host's entry.
TEST_F(RouteView, TypingTheStartOfAnotherHostsAddressTracesWhatWasTyped) {
  int32_t shorter = 0;
  {
    THostManagerLock lock(*Rig.Manager);
    // The longer address first: a completion in place would pick it.
    Rig.Manager->AddHost("127.0.0.11", "");
    shorter = Rig.Manager->AddHost("127.0.0.1", "")->ID;
  }
  View->RefreshHostList();
  QLineEdit* edit = View->HostCombo()->lineEdit();
  edit->setFocus();
  edit->clear();
  QTest::keyClicks(edit, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(View->HostCombo()->currentText(), QStringLiteral("127.0.0.1"));
  EXPECT_FALSE(View->Tracing()) << "typing alone traces nothing";
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_TRUE(View->Tracing());
  // The whole text of the host listed as "127.0.0.1" is that host, as if chosen; never 127.0.0.11.
  EXPECT_EQ(View->SelectedHostId(), shorter);
  ASSERT_EQ_WITHIN(Tree()->RootNodeCount(), 5u, 5000);
  EXPECT_EQ(View->Route()->Target, "127.0.0.1");
}

TEST_F(RouteView, ChoosingAHostTracesWithItsThresholdsAndChoosingItAgainDoesNothing) {
  View->RefreshHostList();
  ASSERT_EQ(View->HostIds(), (std::vector<int32_t>{Target->ID, Other->ID}));
  EXPECT_EQ(View->HostCombo()->itemText(0), QStringLiteral("target"));
  EXPECT_EQ(View->HostCombo()->currentIndex(), -1);

  View->HostCombo()->setCurrentIndex(0);  // as choosing from the list does
  ASSERT_TRUE(View->Tracing());
  EXPECT_EQ(View->SelectedHostId(), Target->ID);
  EXPECT_EQ(View->ThresholdGood(), 10);
  EXPECT_EQ(View->ThresholdDegraded(), 20);
  ASSERT_EQ_WITHIN(Tree()->RootNodeCount(), 5u, 5000);
  EXPECT_EQ(ImageOf(0), 2);  // 30 ms is above this host's 20 ms
  TRouteTracerThread* tracer = View->Tracer();
  const TRouteSnapshot* route = View->Route();

  // Typing is not choosing; choosing the host shown again neither restarts nor resets the trace.
  View->HostCombo()->setEditText(QStringLiteral("targ"));
  View->HostCombo()->setEditText(QStringLiteral("target"));
  EXPECT_EQ(View->Tracer(), tracer);
  EXPECT_EQ(Tree()->RootNodeCount(), 5u);
  EXPECT_TRUE(View->Route() != nullptr);
  (void)route;

  // A list refresh keeps the chosen host's item.
  View->RefreshHostList();
  EXPECT_EQ(View->HostCombo()->currentIndex(), 0);
  EXPECT_EQ(View->Tracer(), tracer);

  View->HostCombo()->setCurrentIndex(1);
  EXPECT_NE(View->Tracer(), nullptr);
  EXPECT_EQ(View->SelectedHostId(), Other->ID);
  EXPECT_EQ(View->ThresholdGood(), 50);  // "other" has no thresholds of its own
}

TEST_F(RouteView, SelectHostDoesNotStartATraceByItself) {
  View->SelectHost(Other->ID);
  EXPECT_EQ(View->HostCombo()->currentIndex(), 1);
  EXPECT_FALSE(View->Tracing());
  // The trace command then sets the host and starts the trace.
  View->SetSelectedHostId(Other->ID);
  View->StartTrace("127.0.0.6", "");
  EXPECT_TRUE(View->Tracing());
}

TEST_F(RouteView, DiscoveryGrowsOneRowPerSnapshotAndKeepsTheSelection) {
  Route->Permits = 2;
  TypeAndEnter(QStringLiteral("127.0.0.5"));
  ASSERT_EQ_WITHIN(Tree()->RootNodeCount(), 2u, 5000);
  const std::vector<PLumivexNode> first = Nodes();
  Tree()->SetSelected(first[0], true);
  Route->Allow(1);
  ASSERT_EQ_WITHIN(Tree()->RootNodeCount(), 3u, 5000);
  const std::vector<PLumivexNode> grown = Nodes();
  EXPECT_EQ(grown[0], first[0]);
  EXPECT_EQ(grown[1], first[1]);
  EXPECT_TRUE(Tree()->GetSelected(grown[0]));
  EXPECT_EQ(Cell(2, kColHopAddress), QStringLiteral("127.0.0.13"));
}

TEST_F(RouteView, MonitoringPassesKeepTheRowsAndOnlyRepaint) {
  TypeAndEnter(QStringLiteral("127.0.0.5"));
  ASSERT_EQ_WITHIN(Tree()->RootNodeCount(), 5u, 5000);
  const std::vector<PLumivexNode> rows = Nodes();
  Tree()->SetSelected(rows[2], true);
  ASSERT_TRUE_WITHIN(View->Route()->Hops[0].Latencies.size() >= 2, 5000);  // a monitoring pass arrived
  EXPECT_EQ(Nodes(), rows);
  EXPECT_TRUE(Tree()->GetSelected(rows[2]));
  EXPECT_EQ(GetNodeObjectAs<const TRouteHopSnapshot>(Tree(), rows[4]), &View->Route()->Hops[4]);
}

TEST_F(RouteView, RetraceShrinksTheListToOneHopThenItGrowsAgain) {
  Route->Permits = 5;
  TypeAndEnter(QStringLiteral("127.0.0.5"));
  ASSERT_EQ_WITHIN(Tree()->RootNodeCount(), 5u, 5000);
  WaitForBlockedProbe();  // the first monitoring probe
  QTest::mouseClick(View->RetraceButton(), Qt::LeftButton);
  Route->Allow(2);  // that probe, then hop 1 of the new discovery
  ASSERT_EQ_WITHIN(Tree()->RootNodeCount(), 1u, 5000);
  EXPECT_EQ(Cell(0, kColHopAddress), QStringLiteral("127.0.0.11"));
  Route->Allow(4);
  ASSERT_EQ_WITHIN(Tree()->RootNodeCount(), 5u, 5000);
}

TEST_F(RouteView, ReverseNameShowsOnceTheCacheHasIt) {
  NameTable->Hold = true;
  TypeAndEnter(QStringLiteral("127.0.0.5"));
  ASSERT_EQ_WITHIN(Tree()->RootNodeCount(), 5u, 5000);
  EXPECT_EQ(Cell(0, kColHostname), QString());
  NameTable->Release();
  ASSERT_EQ_WITHIN(Cell(0, kColHostname), QStringLiteral("gw.example"), 5000);
  // An internationalised name reads in Unicode, as everywhere else.
  ASSERT_EQ_WITHIN(Cell(3, kColHostname), QString::fromUtf8("b\xC3\xBC" "cher.example"), 5000);
}

TEST_F(RouteView, StopKeepsTheRouteResetClearsEverything) {
  View->RefreshHostList();
  View->HostCombo()->setCurrentIndex(0);
  ASSERT_EQ_WITHIN(Tree()->RootNodeCount(), 5u, 5000);
  View->StopTrace();
  EXPECT_FALSE(View->Tracing());
  EXPECT_EQ(Tree()->RootNodeCount(), 5u);
  View->Retrace();  // without a tracer: nothing

  View->Reset();
  EXPECT_FALSE(View->Tracing());
  EXPECT_EQ(Tree()->RootNodeCount(), 0u);
  EXPECT_EQ(View->Route(), nullptr);
  EXPECT_EQ(View->HostCombo()->currentIndex(), -1);
  EXPECT_EQ(View->SelectedHostId(), -1);
}

TEST_F(RouteView, SnapshotsRebindGrowOrRebuildTheRows) {
  View->TracerUpdate(nullptr, Snapshot({{1, 10}}));
  EXPECT_EQ(Tree()->RootNodeCount(), 1u);
  const PLumivexNode first = Nodes()[0];
  View->TracerUpdate(nullptr, Snapshot({{1, 11}, {2, -1}, {0, 40}}));
  EXPECT_EQ(Nodes()[0], first);
  EXPECT_EQ(Cell(0, kColHopLatency), QStringLiteral("11 ms"));
  EXPECT_EQ(Cell(2, kColHopLatency), QStringLiteral("40 ms"));
  View->TracerUpdate(nullptr, Snapshot({{1, 12}, {2, -1}, {0, 41}}));
  EXPECT_EQ(Nodes()[0], first);
  EXPECT_EQ(Cell(2, kColHopLatency), QStringLiteral("41 ms"));
  View->TracerUpdate(nullptr, Snapshot({{1, 13}}));
  ASSERT_EQ(Tree()->RootNodeCount(), 1u);
  EXPECT_EQ(Cell(0, kColHopLatency), QStringLiteral("13 ms"));
  // Every row refers into the route shown.
  for (PLumivexNode node : Nodes())
    EXPECT_EQ(GetNodeObjectAs<const TRouteHopSnapshot>(Tree(), node), &View->Route()->Hops[node->Index]);
}

TEST_F(RouteView, ARightClickOnAHopOpensTheCopyMenu) {
  View->TracerUpdate(nullptr, Snapshot({{1, 10}, {1, 20}}));
  Tree()->repaint();
  const QRect row = Tree()->NodeDisplayRect(Nodes()[0], kColHopAddress, false, false);
  ASSERT_FALSE(row.isEmpty());
  const QPoint at = row.center() - QPoint(0, Tree()->HeaderHeightShown());
  QTest::mouseClick(Tree()->viewport(), Qt::RightButton, Qt::NoModifier, at);
  ASSERT_TRUE(Tree()->CopyMenuBuilt());
  ASSERT_TRUE_WITHIN(Tree()->CopyMenu()->isVisible(), 5000);
  Tree()->CopyMenu()->close();
}

TEST_F(RouteView, HopImagesByStatusAndThresholds) {
  View->TracerUpdate(nullptr, Snapshot({{1, 50}, {1, 51}, {1, 200}, {1, 201}, {0, -1}, {3, 1}, {2, 1}}));
  const int expected[] = {0, 1, 1, 2, 3, 2, 3};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(ImageOf(i), expected[i]) << i;
  // Only column 0, normal and selected images.
  bool ghosted = false;
  int32_t index = 0;
  Tree()->OnGetImageIndex(Tree(), Nodes()[0], lumivex::ikNormal, 1, ghosted, index);
  EXPECT_EQ(index, -1);
  Tree()->OnGetImageIndex(Tree(), Nodes()[0], lumivex::ikState, 0, ghosted, index);
  EXPECT_EQ(index, -1);
  // A hop without reply is grey, except while selected.
  EXPECT_EQ(PenAfterPaintText(6), QColor(128, 128, 128));
  Tree()->SetSelected(Nodes()[6], true);
  EXPECT_EQ(PenAfterPaintText(6), QColor(1, 2, 3));
}

TEST_F(RouteView, ComparisonsPerColumn) {
  auto route = Snapshot({{1, 30}, {1, 20}, {1, 20}});
  route->Hops[0].Address = "127.0.0.11";  // "gw.example"
  route->Hops[1].Address = "127.0.0.5";   // "target.example"
  route->Hops[2].Address = "127.0.0.14";  // "xn--bcher-kva.example", shown as "bücher.example"
  for (const char* address : {"127.0.0.11", "127.0.0.5", "127.0.0.14"}) Names->Request(address);
  ASSERT_TRUE_WITHIN(!Names->Lookup("127.0.0.5").empty() && !Names->Lookup("127.0.0.14").empty(), 5000);
  View->TracerUpdate(nullptr, std::move(route));
  const std::vector<PLumivexNode> n = Nodes();
  auto compare = [&](int column) { return Tree()->CompareNodePair(n[0], n[1], column); };
  EXPECT_EQ(compare(-1), -1);
  EXPECT_EQ(compare(kColHop), -1);
  EXPECT_LT(compare(kColHopAddress), 0);  // "127.0.0.11" against "127.0.0.5": '1' < '5'
  EXPECT_LT(compare(kColHostname), 0);    // "gw.example" < "target.example"
  // Names sort as they are shown: "bücher.example" before "gw.example", though its ASCII form
  // "xn--bcher-kva.example" comes after it.
  EXPECT_LT(Tree()->CompareNodePair(n[2], n[0], kColHostname), 0);
  EXPECT_EQ(compare(kColHopLatency), 1);
  EXPECT_EQ(compare(kColHopHistory), -1);
}

TEST_F(RouteView, DestroyingTheViewStopsTheTracerAndDropsQueuedSnapshots) {
  Route->Permits = 3;
  TypeAndEnter(QStringLiteral("127.0.0.5"));
  // The tracer uses its permits and waits in the next probe; the snapshots it queued meanwhile do not
  // reach the view, because the event loop does not run.
  WaitForBlockedProbe();
  EXPECT_EQ(Tree()->RootNodeCount(), 0u);
  EXPECT_EQ(Route->Alive.load(), 1);
  const auto start = std::chrono::steady_clock::now();
  View.reset();
  // The waiting probe was ended, not waited for (it waits for ever); the bound is for a machine at load 50.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  EXPECT_EQ(Route->Alive.load(), 0);
  QTest::qWait(50);  // the queued deliveries run now and find no tracer
}

TEST(QtUIDispatcher, RunsPostsOnTheUserInterfaceThreadInOrderAndDropsThemWhenDestroyed) {
  auto dispatcher = std::make_unique<TQtUIDispatcher>();
  std::vector<int> seen;
  const std::thread::id ui = std::this_thread::get_id();
  bool onUiThread = true;
  std::thread poster([&] {
    for (int i = 0; i < 5; ++i)
      dispatcher->Post([&seen, &onUiThread, ui, i] {
        onUiThread = onUiThread && std::this_thread::get_id() == ui;
        seen.push_back(i);
      });
  });
  poster.join();
  EXPECT_TRUE(seen.empty());  // nothing runs before the event loop does
  ASSERT_EQ_WITHIN(seen.size(), 5u, 5000);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(onUiThread);

  auto held = std::make_shared<int>(1);
  dispatcher->Post([held, &seen] { seen.push_back(99); });
  EXPECT_EQ(held.use_count(), 2);
  dispatcher.reset();
  EXPECT_EQ(held.use_count(), 1);  // the dropped call freed what it held
  QTest::qWait(20);
  EXPECT_EQ(seen.size(), 5u);
}

}  // namespace
}  // namespace echoplot
