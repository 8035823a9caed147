// The host table's rebuild with every row selected, as when hosts are added, removed or imported while all rows
// are selected: the table takes a list with one host more, rebuilds its rows and selects the remembered ones again.
// Offscreen, on a shown 1000 x 700 table. Prints one line per size:
//   table_rebuild hosts=N selected=N ms_p50=X ms_min=Y us_per_row=Z      (us_per_row from the median)
// Options: --hosts a,b,c (default 1000,10000,20000)  --repeats n (default 5)
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include "Core/Core.Snapshot.h"
#include "GUI/GUI.ColorSchemes.h"
#include "bench/gui/BenchGui.h"
#include "GUI/GUI.TableView.h"
#include "Lumivex/Lumivex.ImageList.h"

using namespace echoplot;
using benchgui::ParseList;
using benchgui::TBenchColors;

namespace {

std::unique_ptr<THostSnapshotList> MakeList(int hosts) {
  auto list = std::make_unique<THostSnapshotList>();
  list->reserve(static_cast<size_t>(hosts));
  for (int i = 0; i < hosts; ++i) {
    THostSnapshot s;
    s.HostID = i + 1;
    s.SortOrder = i;
    s.Address = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    s.DisplayName = "host-" + std::to_string(i + 1);
    s.Status = hsOnline;
    s.LastLatency = 10 + i % 90;
    list->push_back(std::move(s));
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> hosts = {1000, 10000, 20000};
  int repeats = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--hosts") == 0) hosts = ParseList(argv[i + 1]);
    else if (std::strcmp(argv[i], "--repeats") == 0) repeats = std::max(1, std::atoi(argv[i + 1]));
  }
  QApplication app(argc, argv);
  TBenchColors colors;
  SetColorSchemeSource(&colors);
  const std::unique_ptr<lumivex::TCustomImageList> images = CreateStatusImageList();
  int failures = 0;
  for (int n : hosts) {
    QWidget page;
    page.resize(1000, 700);
    auto* tree = lumivex::TBaseLumivexTree::Create<TLumivexStringTree>(&page);
    tree->setGeometry(0, 0, 1000, 700);
    TTableViewHelper view(tree, images.get());
    page.show();
    QApplication::processEvents();
    std::vector<double> ms;
    int restored = 0;
    for (int r = 0; r < repeats; ++r) {
      view.UpdateSnapshot(MakeList(n));  // the rows as they stood
      tree->SelectAll(false);
      QApplication::processEvents();
      std::unique_ptr<THostSnapshotList> grown = MakeList(n + 1);  // built before the clock starts
      QElapsedTimer timer;
      timer.start();
      view.UpdateSnapshot(std::move(grown));
      ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
      restored = tree->SelectedCount();
      if (restored != n) ++failures;
      QApplication::processEvents();
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    std::printf("table_rebuild hosts=%d selected=%d ms_p50=%.3f ms_min=%.3f us_per_row=%.3f\n", n, restored, median,
                ms.front(), median * 1000.0 / n);
    std::fflush(stdout);
  }
  if (failures > 0) std::fprintf(stderr, "table_rebuild: %d rebuilds did not restore every selected row\n", failures);
  return failures == 0 ? 0 : 1;
}
