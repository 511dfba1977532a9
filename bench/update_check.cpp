// The feed reading and validation of a 1 MiB answer (an ordinary record padded with keys the
// reader skips) against a plain well-formedness parse of the same bytes by rapidjson alone.
#include <benchmark/benchmark.h>

#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>

#include <fmt/format.h>

#include "src/semver.hpp"
#include "src/update_check.hpp"

namespace {

std::string one_mebibyte_feed() {
  std::string body =
      R"({"schemaVersion":1,"slug":"brivon","version":"0.3.0","platform":"windows","pageUrl":"https://example.com/brivon",)"
      R"("releases":[{"architecture":"arm64","downloadUrl":"https://example.com/a.msi"},)"
      R"({"architecture":"x64","downloadUrl":"https://example.com/b.msi"}])";
  constexpr std::size_t target = 1'048'576;
  for (int i = 0; body.size() < target - 200; ++i) {
    body += fmt::format(R"(,"note{}":{{"text":"padding \u00e9 {}","list":[1,2.5,true,null,"x"]}})", i, i);
  }
  body += "}";
  body.resize(target, ' ');
  return body;
}

const std::string& feed() {
  static const std::string body = one_mebibyte_feed();
  return body;
}

void BM_ParseAndValidateFeed(benchmark::State& state) {
  const auto installed = *brivon::semver::parse("0.2.1");
  for (auto _ : state) {
    auto release = brivon::update_check::parse_latest_release(feed());
    if (!release) {
      state.SkipWithError(release.error().c_str());
      return;
    }
    auto outcome = brivon::update_check::validate_latest_release(*release, installed);
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * feed().size()));
}
BENCHMARK(BM_ParseAndValidateFeed);

void BM_RapidjsonWellFormedness(benchmark::State& state) {
  for (auto _ : state) {
    rapidjson::Reader reader;
    rapidjson::StringStream stream(feed().c_str());
    rapidjson::BaseReaderHandler<> handler;
    auto result = reader.Parse<rapidjson::kParseValidateEncodingFlag>(stream, handler);
    if (result.IsError()) {
      state.SkipWithError("rapidjson rejected the feed");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * feed().size()));
}
BENCHMARK(BM_RapidjsonWellFormedness);

}  // namespace
