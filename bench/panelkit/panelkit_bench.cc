// A console list page: a table of N rows, each of five cells, the last one
// holding an item form that posts the row's index. Rendering reuses one
// buffer; the baseline appends the same bytes, line by line, to a buffer.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "panelkit/elements/elements.h"
#include "panelkit/tk/menu.h"
#include "panelkit/tk/paginator.h"

namespace {

namespace elements = vorn::elements;
namespace tk = vorn::tk;

// Compares the cost of drawing a console page with that of merely copying its bytes. ListPage
// builds the element tree of a table with a paginator under it, and the three benchmarks use it
// differently: BM_Render builds it once and times the rendering, BM_BuildAndRender does both in
// each iteration, and BM_PlainAppends renders once beforehand and times only the appending of the
// finished lines.
elements::El ListPage(int64_t rows) {
  tk::Menu menu = tk::NewMenu("/ctl");
  std::vector<elements::El> body;
  body.reserve(rows);
  for (int64_t i = 0; i < rows; ++i) {
    std::string n = std::to_string(i);
    // The name cell has letters outside ASCII and an ampersand, which HTML text must escape, so
    // rendering is not just a copy of plain ASCII.
    body.push_back(elements::Tr({
        elements::Td({elements::Text(n)}),
        elements::Td({elements::Text("user" + n + "@example.com")}),
        elements::Td({elements::Text("Пользователь " + n + " & Co")}),
        elements::Td({elements::Text("1024")}),
        elements::Td({menu.Item("edit_user", "Изменить",
                                "btn btn-outline-secondary btn-sm",
                                {{"idx", n}, {"mail_domain", "example.com"}})}),
    }));
  }
  // Turns a page number and a class into a menu item: page 3 becomes an item labelled 3 with the
  // field page=3.
  auto page_item = [&menu](int64_t page, const std::string& cls) {
    return menu.Item("list", std::to_string(page), cls,
                     {{"page", std::to_string(page)}});
  };
  return elements::Div(
      {},
      {elements::Table({{"class", "table w-auto"},
                        {"style", "margin-left: auto; margin-right: auto;"}},
                       {elements::Tbody(std::move(body))}),
       tk::Paginator(20, 5, page_item)});
}

void BM_Render(benchmark::State& state) {
  elements::El page = ListPage(state.range(0));
  std::string buffer;
  for (auto _ : state) {
    // Clearing keeps the capacity, so after the first iteration the buffer need not grow again.
    buffer.clear();
    page.AppendHtml(buffer, 0);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * buffer.size());
  state.counters["page_bytes"] = buffer.size();
}

void BM_BuildAndRender(benchmark::State& state) {
  std::string buffer;
  for (auto _ : state) {
    buffer.clear();
    // The tree is also destroyed within the iteration, so the difference from BM_Render is the
    // cost of making and freeing it.
    ListPage(state.range(0)).AppendHtml(buffer, 0);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * buffer.size());
}

// The rendered page's bytes, appended a line at a time.
void BM_PlainAppends(benchmark::State& state) {
  std::istringstream text(ListPage(state.range(0)).Html(0));
  std::vector<std::string> lines;
  // getline drops the newline, and the timed loop puts it back. A last line without one would gain
  // a byte.
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  std::string buffer;
  for (auto _ : state) {
    buffer.clear();
    for (const auto& line : lines) {
      buffer += line;
      buffer += '\n';
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * buffer.size());
}

BENCHMARK(BM_Render)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildAndRender)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainAppends)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
