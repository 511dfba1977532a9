#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/config/assets.hpp"
#include "src/config/brotli_decoder.hpp"
#include "src/support/hash.hpp"

namespace brivon::config::testing {
EmbeddedAssetSet fixture_asset_set();
}

namespace brivon::config {
namespace {

namespace fs = std::filesystem;
const fs::path FIXTURE_DIR = BRIVON_CONFIG_FIXTURE_DIR;

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of the fixture front end, keyed as the pages request it.
std::vector<std::string> fixture_keys() {
  std::vector<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(FIXTURE_DIR)) {
    if (!entry.is_regular_file()) continue;
    std::string key(1, '/');
    key += fs::relative(entry.path(), FIXTURE_DIR).generic_string();
    keys.push_back(std::move(key));
  }
  std::ranges::sort(keys);
  return keys;
}

std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (i + 1 < bytes.size()) group |= std::uint32_t{bytes[i + 1]} << 8;
    if (i + 2 < bytes.size()) group |= bytes[i + 2];
    out += ALPHABET[(group >> 18) & 63];
    out += ALPHABET[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? ALPHABET[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? ALPHABET[group & 63] : '=';
  }
  return out;
}

std::string script_hash_of(const std::vector<std::uint8_t>& script) {
  const auto digest = support::sha256(std::string_view(reinterpret_cast<const char*>(script.data()), script.size()));
  std::string hash = fmt::format("'sha256-{}'", base64(digest));
  return hash;
}

TEST(EmbeddedAssets, EveryFileDecodesByteForByteWithItsContentType) {
  const EmbeddedAssetProvider provider(testing::fixture_asset_set());
  const auto keys = fixture_keys();
  ASSERT_EQ(keys.size(), 7u);
  EXPECT_EQ(provider.list(), keys);  // storage order is key order
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    auto asset = provider.get(key);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->bytes, read_file(FIXTURE_DIR / key.substr(1)));
    const std::string extension = fs::path(key).extension().string();
    const std::string expected_type = extension == ".html" ? "text/html"
                                      : extension == ".js" ? "text/javascript"
                                      : extension == ".css" ? "text/css"
                                                            : "image/png";
    EXPECT_EQ(asset->content_type, expected_type);
  }
}

TEST(EmbeddedAssets, EntriesCarryOneBrotliStreamPerFileWithItsDecodedLength) {
  const EmbeddedAssetProvider provider(testing::fixture_asset_set());
  ASSERT_EQ(provider.entries().size(), 7u);
  for (const EmbeddedAsset& asset : provider.entries()) {
    SCOPED_TRACE(std::string(asset.key));
    const auto file = read_file(FIXTURE_DIR / std::string(asset.key.substr(1)));
    EXPECT_EQ(asset.decoded_size, file.size());
    auto decoded = brotli_decode(asset.compressed, asset.decoded_size);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, file);
  }
}

TEST(BrotliDecode, EmptyFileAndLengthThatDoesNotMatchTheStream) {
  const std::vector<std::uint8_t> empty_file{0x3b};                 // an empty input, 22-bit window
  const std::vector<std::uint8_t> one_byte{0x0b, 0x00, 0x80, 0x61, 0x03};  // "a"
  EXPECT_EQ(brotli_decode(empty_file, 0), std::vector<std::uint8_t>{});
  EXPECT_EQ(brotli_decode(one_byte, 1), std::vector<std::uint8_t>{'a'});
  EXPECT_FALSE(brotli_decode(empty_file, 1).has_value());
  EXPECT_FALSE(brotli_decode(one_byte, 0).has_value());
  EXPECT_FALSE(brotli_decode(one_byte, 2).has_value());
  EXPECT_FALSE(brotli_decode({}, 0).has_value());
}

TEST(EmbeddedAssets, OnlyTheExactKeyMatches) {
  const EmbeddedAssetProvider provider(testing::fixture_asset_set());
  ASSERT_TRUE(provider.get("/index.html").has_value());
  for (std::string_view key : {"index.html", "/INDEX.HTML", "/Index.html", "\\index.html", "/index.html/", "/index.htm",
                               "/index.html ", "//index.html", "/assets\\main-Fx01main.js", "/main-Fx01main.js", "",
                               "/"}) {
    SCOPED_TRACE(std::string(key));
    EXPECT_FALSE(provider.get(key).has_value());
  }
  EXPECT_FALSE(provider.get(std::string_view("/index.html\0", 12)).has_value());
}

TEST(EmbeddedAssets, DamagedStreamAnswersNothingAndLeavesOtherAssetsAlone) {
  const EmbeddedAssetSet original = testing::fixture_asset_set();
  const EmbeddedAsset* target = find_asset(original, "/assets/status-Fx03stat.js");
  ASSERT_NE(target, nullptr);
  const std::vector<std::uint8_t> good(target->compressed.begin(), target->compressed.end());

  // Brotli carries no checksum: only damage the format itself shows can be caught, and a stored
  // length that disagrees with the stream.
  std::vector<std::uint8_t> bad_header = good;
  std::fill_n(bad_header.begin(), 8, std::uint8_t{0xFF});
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  const std::vector<std::uint8_t> empty;
  const std::vector<std::uint8_t> garbage(64, 0xFF);

  struct Damage {
    const char* name;
    const std::vector<std::uint8_t>& stream;
    std::size_t decoded_size;
  };
  const Damage cases[] = {
      {"bad header", bad_header, target->decoded_size},
      {"truncated", truncated, target->decoded_size},
      {"trailing byte", trailing, target->decoded_size},
      {"empty", empty, target->decoded_size},
      {"garbage", garbage, target->decoded_size},
      {"stored length one short", good, target->decoded_size - 1},
      {"stored length one long", good, target->decoded_size + 1},
      {"stored length zero", good, 0},
  };
  for (const Damage& damage : cases) {
    SCOPED_TRACE(damage.name);
    std::vector<EmbeddedAsset> assets(original.assets.begin(), original.assets.end());
    for (EmbeddedAsset& asset : assets) {
      if (asset.key == target->key) {
        asset.compressed = damage.stream;
        asset.decoded_size = damage.decoded_size;
      }
    }
    const EmbeddedAssetProvider provider(
        EmbeddedAssetSet{assets, original.lookup, original.lookup_seed, original.script_hashes});
    EXPECT_FALSE(provider.get(target->key).has_value());
    EXPECT_TRUE(provider.get("/index.html").has_value());
  }
}

TEST(EmbeddedAssets, ScriptHashesAreThoseOfTheDecodedScriptsInPageOrder) {
  const EmbeddedAssetProvider provider(testing::fixture_asset_set());
  std::vector<std::string> expected;
  for (std::string_view key : {"assets/flyout-Fx02flyo.js", "assets/main-Fx01main.js", "assets/status-Fx03stat.js"}) {
    expected.push_back(script_hash_of(read_file(FIXTURE_DIR / key)));
  }
  for (std::string_view page : {"/index.html", "/flyout.html", "/other.html"}) {
    SCOPED_TRACE(std::string(page));
    const auto hashes = provider.script_hashes(page);
    EXPECT_EQ(hashes, expected);
    for (const std::string& hash : hashes) EXPECT_EQ(hash.size(), 53u);
  }
}

TEST(EmbeddedAssets, EmptySetServesNothing) {
  const EmbeddedAssetProvider provider(EmbeddedAssetSet{});
  EXPECT_FALSE(provider.get("/index.html").has_value());
  EXPECT_TRUE(provider.list().empty());
  EXPECT_TRUE(provider.script_hashes("/index.html").empty());
}

// The program's own set holds exactly the pages' seven files, named as the front end's build
// names them, and the three script hashes.
TEST(EmbeddedAssets, CompiledSetHoldsTheSevenPageFiles) {
  const EmbeddedAssetProvider provider(compiled_asset_set());
  const std::vector<std::string> keys = provider.list();
  struct Expected {
    std::string_view prefix;
    std::string_view suffix;
  };
  const Expected expected[] = {
      {"/index.html", ""},         {"/flyout.html", ""},        {"/assets/main-", ".js"},
      {"/assets/flyout-", ".js"},  {"/assets/status-", ".js"},  {"/assets/status-", ".css"},
      {"/assets/app_icon-", ".png"},
  };
  for (const Expected& file : expected) {
    const auto matches = std::ranges::count_if(keys, [&](const std::string& key) {
      if (file.suffix.empty()) return key == file.prefix;
      return key.starts_with(file.prefix) && key.ends_with(file.suffix) &&
             key.size() > file.prefix.size() + file.suffix.size() &&
             key.find('/', file.prefix.size()) == std::string::npos;
    });
    EXPECT_EQ(matches, 1) << file.prefix << "*" << file.suffix;
  }
  EXPECT_EQ(keys.size(), std::size(expected));
  EXPECT_EQ(provider.script_hashes("/index.html").size(), 3u);
}

// The About link and the link opener's scope name one address: the pages were built with the
// program's own build settings.
TEST(EmbeddedAssets, CompiledMainPageLinksTheBuildsContactAddress) {
  const EmbeddedAssetProvider provider(compiled_asset_set());
  const auto page = provider.decoded("/index.html");
  ASSERT_TRUE(page.has_value());
  const std::string text(page->begin(), page->end());
  EXPECT_NE(text.find(fmt::format("href=\"mailto:{}\"", BRIVON_CONTACT_EMAIL)), std::string::npos);
}

// Every stored stream of the program's own set decodes.
TEST(EmbeddedAssets, CompiledSetDecodes) {
  const EmbeddedAssetProvider provider(compiled_asset_set());
  for (const std::string& key : provider.list()) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(key.starts_with("/"));
    EXPECT_TRUE(provider.get(key).has_value());
  }
  for (const std::string& hash : provider.script_hashes("/index.html")) {
    EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='") && hash.size() == 53u) << hash;
  }
}

}  // namespace
}  // namespace brivon::config
