// The title filter's costs, on both builds (the same engine, PCRE2 with JIT, on each):
// - one test of a 500-entry list against a 255-character title that no entry matches, so that
//   every entry is tried: the list is a third plain titles, a third prefixes ("Application 12 -
//   *") and a third stars on both sides ("*Secret report 12*"). Its reference is the least any
//   matcher does, one search of each entry's text in the title (std::string_view::find).
// - the verdict of a title under lists of 16,000 entries each (support/title_lists.h), for a title
//   that begins as every entry does ("Title 15999 - Editor"): the first one, which tests the title
//   against both lists, part by part, beside the next ones, which the filter remembers, and the
//   verdict under a filter without lists. The first verdict is meant to stay within a few
//   milliseconds. (The frame tick's benchmark shows what the remembered verdicts make of a tick.)
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "capture/title_filter.h"
#include "support/ratio_main.h"
#include "support/title_lists.h"

namespace {

using namespace kestrano::capture;

std::vector<std::string> five_hundred_entries() {
  std::vector<std::string> entries;
  for (int i = 0; i < 500; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 3) {
      case 0:
        entries.push_back("Customer file " + n + ".pdf - Viewer");
        break;
      case 1:
        entries.push_back("Application " + n + " - *");
        break;
      default:
        entries.push_back("*Secret report " + n + "*");
        break;
    }
  }
  return entries;
}

// 255 characters: a document's path and name in a word processor's title.
std::string long_title() {
  std::string title = "Quarterly report - Customer file draft ";
  while (title.size() < 240)
    title += "section " + std::to_string(title.size()) + " ";
  title.resize(240);
  title += " - Word Processor";
  return title.substr(0, 255);
}

void BM_Regex500Entries(benchmark::State& state) {
  const auto regex = wildcards_to_regex(join_wildcard_patterns(five_hundred_entries()));
  if (!regex || !regex->has_value()) {
    state.SkipWithError("the list does not compile");
    return;
  }
  const std::string title = long_title();
  for (auto _ : state) {
    const Regex::Outcome outcome = (*regex)->test(title);
    if (outcome != Regex::Outcome::NoMatch) {
      state.SkipWithError("the title matches");
      return;
    }
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_Regex500Entries)->Unit(benchmark::kMicrosecond);

void BM_Reference500Searches(benchmark::State& state) {
  std::vector<std::string> texts;
  for (std::string entry : five_hundred_entries()) {
    std::erase(entry, '*');
    texts.push_back(entry);
  }
  const std::string title = long_title();
  for (auto _ : state) {
    bool found = false;
    for (const std::string& text : texts)
      found = found || std::string_view(title).find(text) != std::string_view::npos;
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_Reference500Searches)->Unit(benchmark::kMicrosecond);

// A title that each entry of the long lists matches up to its number, and none as a whole.
const std::string kListTitle = "Title 15999 - Editor";

// The first verdict of a title under the 16,000 entries.
void BM_FirstVerdict16000Entries(benchmark::State& state) {
  const auto filter = kestrano::bench::sixteen_thousand_entries();
  if (!filter) {
    state.SkipWithError("the lists do not compile");
    return;
  }
  const std::string& title = kListTitle;
  for (auto _ : state) {
    // A fresh copy of the compiled lists with nothing decided yet.
    const ApplicationFilter fresh(filter->blocklist(), filter->allowlist());
    benchmark::DoNotOptimize(fresh.classify(title));
  }
}
BENCHMARK(BM_FirstVerdict16000Entries)->Unit(benchmark::kMicrosecond);

void BM_KnownVerdict16000Entries(benchmark::State& state) {
  const auto filter = kestrano::bench::sixteen_thousand_entries();
  if (!filter) {
    state.SkipWithError("the lists do not compile");
    return;
  }
  const std::string& title = kListTitle;
  if (filter->classify(title) != FilterVerdict::Allowed) {
    state.SkipWithError("the title is not allowed");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(filter->classify(title));
}
BENCHMARK(BM_KnownVerdict16000Entries)->Unit(benchmark::kMicrosecond);

void BM_VerdictWithoutLists(benchmark::State& state) {
  const ApplicationFilter filter;
  const std::string title = long_title();
  for (auto _ : state)
    benchmark::DoNotOptimize(filter.classify(title));
}
BENCHMARK(BM_VerdictWithoutLists)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  using kestrano::bench::Ratio;
  return kestrano::bench::ratio_main(
      argc, argv,
      {Ratio("500-entry list against a 255-character title / 500 plain searches",
             {"BM_Regex500Entries"}, {"BM_Reference500Searches"})
           .of_cpu_time(),
       Ratio("first verdict of a title under 16,000 entries / the remembered one",
             {"BM_FirstVerdict16000Entries"}, {"BM_KnownVerdict16000Entries"})
           .of_cpu_time()});
}
