#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "Common/Common.Types.h"
#include "GUI/GUI.DetailPanel.h"
#include "Graphics/Graphics.StateSwitch.h"
#include "support/bidi.h"
#include "support/fakes.h"
#include "support/snapshots.h"

namespace echoplot {
namespace {

using test::MakeSnapshot;
using test::THostParams;

// A panel on a 600 x 200 page with a fake clock and a fake hourly store that counts its reads.
class DetailPanel : public ::testing::Test {
 protected:
  DetailPanel() {
    Page.resize(600, 200);
    TDetailPanelServices services;
    services.Now = [this] { return Clock; };
    services.LoadHourlyHistory = [this](int32_t id, int32_t hours, std::vector<int32_t>& latencies,
                                        std::vector<TDateTime>& times, std::vector<double>& losses) {
      Reads.push_back({id, hours});
      latencies.clear();
      times.clear();
      losses.clear();
      if (!HasRows) return false;
      for (int h = hours - 1; h >= 0; --h) {
        times.push_back(HourStartOf(Clock) - h / 24.0);
        latencies.push_back(h % 5 == 0 ? -1 : 20);
        losses.push_back(h % 5 == 0 ? 100.0 : 0.0);
      }
      return true;
    };
    Panel = std::make_unique<TDetailPanelHelper>(&Page, services);
    Page.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&Page));
  }

  void SelectRange(int index) {
    TStateSwitch* sw = Panel->RangeSwitch();
    sw->grab();  // the switch's segments exist after a paint
    QTest::mouseClick(sw, Qt::LeftButton, {}, sw->ItemRects()[static_cast<size_t>(index)].center());
    ASSERT_EQ(Panel->RangeIndex(), index);
  }
  // One refresh tick as the main window makes it: drop the reference, then point at the new list.
  void Tick(const THostSnapshot* host, double seconds = 1) {
    Clock += seconds / 86400.0;
    Panel->ClearHost();
    Panel->SetHost(host);
  }

  test::TFakeColorSource Colors;
  QWidget Page;
  TDateTime Clock = EncodeDateTime(2026, 12, 13, 14, 30, 0);
  bool HasRows = true;
  std::vector<std::pair<int32_t, int32_t>> Reads;  // host id, hours
  std::unique_ptr<TDetailPanelHelper> Panel;
};

TEST_F(DetailPanel, NoHostSelected) {
  EXPECT_EQ(Panel->DotStatus(), hsNone);
  EXPECT_EQ(Panel->HostTitle(), "No host selected");
  EXPECT_EQ(Panel->GraphMessage(), "No data available");
  EXPECT_TRUE(Panel->HeatCells().empty());
  // The message is drawn in the text colour on the background, in the middle of the graph.
  const QImage image = Panel->GraphControl()->grab().toImage();
  const QColor text = ColorToQColor(FindColorScheme("Citrus")->TextColor);
  int lit = 0;
  for (int x = 0; x < image.width(); ++x) lit += image.pixelColor(x, image.height() / 2) == text;
  EXPECT_GT(lit, 0);
}

TEST_F(DetailPanel, TitleIsNameWithAddressOrTheAddressAlone) {
  const THostSnapshot named = MakeSnapshot({1, "192.168.1.1", "Gateway", hsDegraded, {10, 12}});
  Panel->SetHost(&named);
  EXPECT_EQ(Panel->HostTitle(), "Gateway (192.168.1.1)");
  EXPECT_EQ(Panel->DotStatus(), hsDegraded);
  EXPECT_TRUE(Panel->GraphMessage().isEmpty());
  const THostSnapshot plain = MakeSnapshot({2, "192.168.1.2", "", hsOnline});
  Panel->SetHost(&plain);
  EXPECT_EQ(Panel->HostTitle(), "192.168.1.2");
  EXPECT_EQ(Panel->GraphMessage(), "No data available") << "no results yet";
}

TEST_F(DetailPanel, DirectionMarksInANameStayInsideIt) {
  // An override that is never closed would turn the address after it around ("4.0.9.01").
  const THostSnapshot host = MakeSnapshot({1, "10.9.0.4", "\u202Eevil", hsOnline});
  Panel->SetHost(&host);
  auto* label = Page.findChild<QLabel*>(QStringLiteral("HostLabel"));
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(test::ReadsLeftToRight(label->text(), QStringLiteral("10.9.0.4"), label->font()))
      << label->text().toStdString();
  const THostSnapshot hebrew = MakeSnapshot({2, "10.9.0.5", "\u05E9\u05DC\u05D5\u05DD", hsOnline});
  Panel->SetHost(&hebrew);
  EXPECT_TRUE(test::ReadsLeftToRight(label->text(), QStringLiteral("10.9.0.5"), label->font()));
}

TEST_F(DetailPanel, TheTitleElidesTheNameAndKeepsTheAddress) {
  auto* label = Page.findChild<QLabel*>(QStringLiteral("HostLabel"));
  ASSERT_NE(label, nullptr);
  const QString marks = QStringLiteral("a") + QString(1000, QChar(0x0301));
  const QString address = QStringLiteral("\u206810.9.0.4\u2069)");
  for (const QString& name : {QString(60000, QLatin1Char('W')), marks, QString(200, QChar(0x4E2D))}) {
    const THostSnapshot host = MakeSnapshot({1, "10.9.0.4", name.toStdString(), hsOnline});
    for (int width : {600, 420}) {
      Page.resize(width, 200);
      Panel->SetHost(&host);
      QApplication::processEvents();
      EXPECT_TRUE(label->text().endsWith(address)) << "width " << width << ": " << label->text().left(40).toStdString();
      EXPECT_LE(label->geometry().right(), Panel->RangeSwitch()->x()) << "width " << width;
      EXPECT_LE(label->height(), 32) << "one line of the bar";
    }
  }
  EXPECT_TRUE(label->text().contains(QChar(0x2026))) << "a name too long for the room is elided";
}

TEST_F(DetailPanel, LongRangesReadTheDatabaseAtMostOnceAMinutePerHost) {
  const THostSnapshot host = MakeSnapshot({7, "10.0.0.7"});
  Panel->SetHost(&host);
  EXPECT_TRUE(Reads.empty()) << "short ranges read nothing";
  SelectRange(3);
  ASSERT_EQ(Reads.size(), 1u);
  EXPECT_EQ(Reads[0], std::make_pair(7, 24));
  // Ticks within the minute, each with ClearHost first: no further read.
  for (int i = 0; i < 58; ++i) Tick(&host);
  EXPECT_EQ(Reads.size(), 1u);
  EXPECT_TRUE(Panel->HasHourly());
  Tick(&host, 2);  // 60 s after the read
  EXPECT_EQ(Reads.size(), 2u);
  // Another host reads at once; the 7-day range reads 168 hours.
  const THostSnapshot other = MakeSnapshot({8, "10.0.0.8"});
  Tick(&other);
  EXPECT_EQ(Reads.size(), 3u);
  SelectRange(4);
  ASSERT_EQ(Reads.size(), 4u);
  EXPECT_EQ(Reads[3], std::make_pair(8, 168));
  // No selection drops the statistics; the next selection reads again.
  Tick(nullptr);
  EXPECT_FALSE(Panel->HasHourly());
  Tick(&other);
  EXPECT_EQ(Reads.size(), 5u);
}

TEST_F(DetailPanel, HostWithoutHourlyRowsShowsNoData) {
  HasRows = false;
  const THostSnapshot host = MakeSnapshot({3, "10.0.0.3", "", hsOnline, {10, 11, 12}});
  Panel->SetHost(&host);
  SelectRange(3);
  EXPECT_FALSE(Panel->HasHourly());
  EXPECT_EQ(Panel->GraphMessage(), "No data available");
  EXPECT_TRUE(Panel->HeatCells().empty());
}

TEST_F(DetailPanel, HourlyCellsPerHourAndPerDay) {
  const THostSnapshot host = MakeSnapshot({4, "10.0.0.4"});
  Panel->SetHost(&host);
  SelectRange(3);
  std::vector<uint8_t> cells = Panel->HeatCells();
  ASSERT_EQ(cells.size(), 24u);
  // Rows of the fake: every fifth hour back from now without a success (loss 100 %).
  for (int h = 23; h >= 0; --h) EXPECT_EQ(cells[static_cast<size_t>(23 - h)], h % 5 == 0 ? cqBad : cqExcellent) << h;
  SelectRange(4);
  cells = Panel->HeatCells();
  ASSERT_EQ(cells.size(), 7u);
  // 168 rows reach back into the day before the first cell's day; each day has some failed hours:
  // loss of at least 1 in 5 hours makes every day cqBad (loss >= 5 %).
  for (uint8_t cell : cells) EXPECT_EQ(cell, cqBad);
}

TEST_F(DetailPanel, MinuteCellsOfTheShortRanges) {
  // Five minutes of one result per second, half a second off the minute marks (result i lies in
  // minute i / 60), the last one just before now: minute 1 has one failure in 60 (1.7 %),
  // minute 2 three (5 %), minute 3 all failed.
  std::vector<int32_t> latencies(300, 20);
  latencies[70] = -1;
  for (int i : {130, 140, 150}) latencies[static_cast<size_t>(i)] = -1;
  for (int i = 180; i < 240; ++i) latencies[static_cast<size_t>(i)] = -1;
  THostParams params{5, "10.0.0.5", "", hsOnline, latencies, Clock - 0.5 / 86400.0};
  THostSnapshot host = MakeSnapshot(params);
  host.ThresholdGood = 50;
  host.ThresholdDegraded = 200;
  host.ThresholdCritical = 500;
  Panel->SetHost(&host);
  EXPECT_EQ(Panel->HeatCells(), (std::vector<uint8_t>{cqExcellent, cqFair, cqBad, cqBad, cqExcellent}));
  // "1h": the minutes before the first result have no data.
  SelectRange(2);
  const std::vector<uint8_t> hour = Panel->HeatCells();
  ASSERT_EQ(hour.size(), 60u);
  EXPECT_EQ(hour[0], kHeatNoData);
  EXPECT_EQ(hour[54], kHeatNoData);
  EXPECT_EQ(hour[59], cqExcellent);
}

// Loopback and most LAN hosts answer in 0 ms; a steady latency packs its results into one pixel row too.
TEST_F(DetailPanel, ASteadyLatencyIsDrawnInEveryShortRange) {
  // Columns that hold a pixel of the line: the scheme's greys have no colour, the line's orange has, and
  // the faint fill under it little.
  const auto lineColumns = [](const QImage& image) {
    int count = 0;
    for (int x = 0; x < image.width(); ++x)
      for (int y = 0; y < image.height(); ++y) {
        const QColor c = image.pixelColor(x, y);
        if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 60) {
          ++count;
          break;
        }
      }
    return count;
  };
  for (const int32_t latency : {0, 5}) {
    for (const int minutes : {2, 8}) {
      const THostSnapshot host =
          MakeSnapshot({1, "127.0.0.1", "", hsOnline, std::vector<int32_t>(minutes * 60, latency), Clock});
      Panel->SetHost(&host);
      for (int range = 0; range < 3; ++range) {
        SelectRange(range);
        const QImage image = Panel->GraphControl()->grab().toImage();
        const int rangeMinutes = range == 0 ? 5 : range == 1 ? 30 : 60;
        // The line spans the results' share of the plot's width (600 less 80 pixels of margins).
        const int span = 520 * std::min(minutes, rangeMinutes) / rangeMinutes;
        EXPECT_GE(lineColumns(image), span * 3 / 4)
            << latency << " ms for " << minutes << " min, range " << rangeMinutes << " min";
      }
    }
  }
}

TEST_F(DetailPanel, RangeSwitchOffersTheFiveRanges) {
  EXPECT_EQ(Panel->RangeSwitch()->Items(), (QStringList{"5m", "30m", "1h", "24h", "7d"}));
  EXPECT_EQ(Panel->RangeSwitch()->size(), QSize(200, 24));
  EXPECT_EQ(Panel->RangeSwitch()->geometry().right(), Page.width() - 8 - 1);
  const int minutes[] = {5, 30, 60, 1440, 10080};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(TDetailPanelHelper::RangeMinutesOf(i), minutes[i]);
}

}  // namespace
}  // namespace echoplot
