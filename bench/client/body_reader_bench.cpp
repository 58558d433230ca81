// Decoding a session-features body with long title lists, against the JSON library's own parse of
// the same text into its document type (the reference). The ratio of the two times is the figure
// of merit: what the record rules and the duplicate-key check cost on top of parsing.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "client/api/body_reader.h"
#include "support/ratio_main.h"

namespace {

namespace api = kestrano::client::api;

// About 16 KB: 300 patterns per list, unknown keys beside the records.
std::string features_body() {
  std::string allow, block;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    if (i) {
      allow += ',';
      block += ',';
    }
    allow.append("\"Customer portal ").append(n).append(" - *\"");
    block.append("\"*Banking ").append(n).append("*\"");
  }
  return R"({"success":true,"message":"Feature flags","data":{"applicationFilter":{"allowlist":[)" +
         allow + R"(],"blocklist":[)" + block +
         R"(]},"marker":{"color":[255,0,0,128],"displayMs":1500,"fadeMs":3000,"width":10},)"
         R"("viewerPointer":true,"extra":{"a":[1,2,3],"b":null}},"request_id":null})";
}

void BM_DecodeFeatures(benchmark::State& state) {
  const std::string body = features_body();
  for (auto _ : state) {
    auto decoded = api::decode_api_response<api::SessionFeatures>(body);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeFeatures);

void BM_ReferenceJsonParse(benchmark::State& state) {
  const std::string body = features_body();
  for (auto _ : state) {
    auto document = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReferenceJsonParse);

}  // namespace

int main(int argc, char** argv) {
  using kestrano::bench::Ratio;
  return kestrano::bench::ratio_main(
      argc, argv,
      {Ratio("decode / JSON parse", {"BM_DecodeFeatures"}, {"BM_ReferenceJsonParse"})
           .of_cpu_time()});
}
