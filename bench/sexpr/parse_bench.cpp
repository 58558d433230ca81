// Parsing 1 MB of messages shaped like those of the legacy channels, against a plain scan of the
// same bytes that classifies every byte once. The ratio of the two times is the figure of merit.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sexpr/parser.h"
#include "sexpr/writer.h"
#include "support/ratio_main.h"

namespace {

using namespace kestrano::sexpr;

constexpr std::size_t kTotalBytes = 1 << 20;
constexpr int kLargeBlobs = 5;
constexpr std::size_t kLargeBlobSize = 10 * 1024;

struct Corpus {
  std::string bytes;  // all messages back to back
  std::vector<std::string_view> messages;
};

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Messages of the legacy channels: replies, window and screen lists, settings, drawing commands,
// thumbnail requests, and now and then a thumbnail with a 10 KB picture.
Corpus make_corpus() {
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* titles[] = {"Inbox - Mail",
                          "Quarterly report.xlsx - Spreadsheet",
                          "C:\\Users\\customer\\Documents",
                          "Meeting notes \"draft\" - Editor",
                          "Kundenportal \xe2\x80\x93 Browser",
                          "Settings",
                          "Downloads",
                          "Terminal"};
  std::string picture(kLargeBlobSize, '\0');
  for (auto& c : picture)
    c = static_cast<char>(rng());

  std::vector<std::string> messages;
  std::size_t total = 0;
  int large = 0;
  while (total < kTotalBytes) {
    BufferSink out;
    IoResult written;
    const int kind = pick(100);
    if (large < kLargeBlobs && kind == 0) {
      ++large;
      written = write_list(out, [&](ListState& l) {
        l.word("thumbnail");
        l.list([&](ListState& m) { m.word("window").integer(132456).blob(as_bytes(picture)); });
      });
    } else if (kind < 20) {
      static const char* channels[] = {"ctl", "settings", "draw", "thumbnail"};
      written = write_list(out, [&](ListState& l) { l.words("ok", channels[pick(4)]); });
    } else if (kind < 25) {
      written =
          write_list(out, [&](ListState& l) { l.words("err", "ctl").quoted("Invalid Window ID"); });
    } else if (kind < 50) {
      written = write_list(out, [&](ListState& l) {
        l.words("ctl", "windows");
        const int n = 3 + pick(10);
        for (int i = 0; i < n; ++i) {
          l.list([&](ListState& m) {
            m.integer(131072 + 2 * pick(5000));
            if (pick(3))
              m.quoted(titles[pick(8)]);
          });
        }
      });
    } else if (kind < 60) {
      written = write_list(out, [&](ListState& l) {
        l.words("ctl", "screens");
        l.list([&](ListState& m) { m.integer(65537).quoted("Display 1"); });
        l.list([&](ListState& m) { m.integer(65539).quoted("Display 2"); });
      });
    } else if (kind < 65) {
      written = write_list(out, [&](ListState& l) {
        l.word("settings");
        l.list([&](ListState& m) {
          m.word("livekit-token")
              .quoted("eyJhbGciOiJIUzI1NiJ9.eyJ2aWRlbyI6eyJyb29tIjoiMTIzNDU2Nzg5In19.c2lnbmF0dXJl");
        });
        l.list([&](ListState& m) { m.word("livekit-url").quoted("wss://media.example.net"); });
      });
    } else if (kind < 80) {
      written = write_list(out, [&](ListState& l) {
        l.words("draw", "highlighter").word("start");
        l.list(
            [&](ListState& m) { m.word("color").integer(255).integer(0).integer(0).integer(128); });
        l.list([&](ListState& m) { m.word("width").integer(5); });
        l.list([&](ListState& m) { m.word("fade").integer(1500); });
      });
    } else if (kind < 90) {
      written = write_list(out, [&](ListState& l) {
        l.words("ctl", "share").word("window").integer(131072 + 2 * pick(5000));
      });
    } else {
      written = write_list(out, [&](ListState& l) {
        l.word("thumbnail");
        l.list([&](ListState& m) { m.word("window").integer(132456).integer(200).integer(150); });
        l.list([&](ListState& m) { m.word("screen").integer(65537).integer(320).integer(200); });
      });
    }
    if (!written)
      std::abort();
    total += out.view().size();
    messages.emplace_back(out.view());
  }

  Corpus corpus;
  corpus.bytes.reserve(total);
  std::vector<std::size_t> offsets;
  for (const auto& m : messages) {
    offsets.push_back(corpus.bytes.size());
    corpus.bytes += m;
  }
  for (std::size_t i = 0; i < messages.size(); ++i) {
    corpus.messages.emplace_back(corpus.bytes.data() + offsets[i], messages[i].size());
  }
  return corpus;
}

const Corpus& corpus() {
  static const Corpus c = make_corpus();
  return c;
}

// Reads a list to its end, touching every item; returns false on an error.
bool walk(SexprParser& parser, std::size_t& checksum) {
  for (;;) {
    auto item = parser.next_item();
    if (!item)
      return false;
    switch (item->kind()) {
      case SexprItem::Kind::EndOfList:
        return true;
      case SexprItem::Kind::TextItem:
        checksum += item->text().size();
        break;
      case SexprItem::Kind::BlobItem:
        checksum += item->blob().size();
        break;
      case SexprItem::Kind::SubExpr:
        if (!walk(item->sub_expr(), checksum))
          return false;
        break;
    }
  }
}

void BM_ParseMessages(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    std::size_t checksum = 0;
    for (std::string_view message : c.messages) {
      auto parser = message_parser(message);
      if (!parser || !walk(*parser, checksum))
        state.SkipWithError("message did not parse");
    }
    benchmark::DoNotOptimize(checksum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes.size()));
  state.counters["messages"] = static_cast<double>(c.messages.size());
}
BENCHMARK(BM_ParseMessages)->Unit(benchmark::kMicrosecond);

// The reference: one pass over the same bytes that classifies every byte and counts the classes.
void BM_ScanBytes(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    std::array<std::size_t, 8> counts{};
    for (char b : c.bytes)
      ++counts[static_cast<std::size_t>(byte_class(static_cast<std::uint8_t>(b)))];
    benchmark::DoNotOptimize(counts);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes.size()));
}
BENCHMARK(BM_ScanBytes)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  using kestrano::bench::Ratio;
  return kestrano::bench::ratio_main(
      argc, argv, {Ratio("parse / scan", {"BM_ParseMessages"}, {"BM_ScanBytes"}).of_cpu_time()});
}
