#include "src/config/assets.hpp"

#include <array>
#include <utility>

#include "src/config/brotli_decoder.hpp"

namespace brivon::config {
namespace {

struct ContentType {
  std::string_view extension;
  std::string_view type;
};

// The pages' scripts are modules: the web view runs them only with a script type.
constexpr std::array<ContentType, 4> CONTENT_TYPES = {{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".css", "text/css"},
    {".png", "image/png"},
}};

}  // namespace

std::uint32_t asset_key_hash(std::string_view key, std::uint32_t seed) {
  std::uint32_t hash = 2166136261u ^ seed;
  for (char c : key) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 16777619u;
  }
  return hash;
}

const EmbeddedAsset* find_asset(const EmbeddedAssetSet& set, std::string_view key) {
  if (set.lookup.empty()) return nullptr;
  const std::size_t slot = asset_key_hash(key, set.lookup_seed) & (set.lookup.size() - 1);
  const std::uint16_t entry = set.lookup[slot];
  if (entry == 0 || entry > set.assets.size()) return nullptr;
  const EmbeddedAsset& asset = set.assets[entry - 1];
  return asset.key == key ? &asset : nullptr;
}

std::string_view content_type_for(std::string_view key) {
  for (const ContentType& known : CONTENT_TYPES) {
    if (key.ends_with(known.extension)) return known.type;
  }
  return "application/octet-stream";
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetProvider::decoded(std::string_view key) const {
  const EmbeddedAsset* asset = find_asset(set_, key);
  if (asset == nullptr) return std::nullopt;
  return brotli_decode(asset->compressed, asset->decoded_size);
}

std::optional<platform::framework::Asset> EmbeddedAssetProvider::get(std::string_view key) const {
  auto bytes = decoded(key);
  if (!bytes) return std::nullopt;
  return platform::framework::Asset{.bytes = std::move(*bytes), .content_type = std::string(content_type_for(key))};
}

std::vector<std::string> EmbeddedAssetProvider::list() const {
  std::vector<std::string> keys;
  keys.reserve(set_.assets.size());
  for (const EmbeddedAsset& asset : set_.assets) keys.emplace_back(asset.key);
  return keys;
}

std::vector<std::string> EmbeddedAssetProvider::script_hashes(std::string_view /*page_path*/) const {
  // No page carries inline scripts, so every page gets just the three module hashes.
  return {set_.script_hashes.begin(), set_.script_hashes.end()};
}

}  // namespace brivon::config
