#pragma once
// The front end's build output compiled into the program: one Brotli stream per file, found by
// its key ("/index.html", "/assets/main-....js") through a lookup table made at build time, and
// the provider the window framework asks for the files.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/context.hpp"

namespace brivon::config {

struct EmbeddedAsset {
  std::string_view key;
  std::span<const std::uint8_t> compressed;  // one complete Brotli stream
  std::size_t decoded_size = 0;              // the file's length, so decoding needs one buffer and one pass
};

// Read-only tables, all of them in the executable's read-only data.
struct EmbeddedAssetSet {
  std::span<const EmbeddedAsset> assets;
  // Slot -> asset index + 1 (0: empty). The size is a power of two and the seed was chosen by the
  // generator so that every key has a slot of its own: a lookup is one probe.
  std::span<const std::uint16_t> lookup;
  std::uint32_t lookup_seed = 0;
  // "'sha256-<Base64>'" of the flyout page script, the main page script and the shared module.
  std::span<const std::string_view> script_hashes;
};

// The set generated from ui/dist when the program was built (empty when there was none).
[[nodiscard]] EmbeddedAssetSet compiled_asset_set();

// The slot hash the generator uses (FNV-1a, 32 bits, basis mixed with the seed).
[[nodiscard]] std::uint32_t asset_key_hash(std::string_view key, std::uint32_t seed);

// The entry whose key equals `key` byte for byte, or null.
[[nodiscard]] const EmbeddedAsset* find_asset(const EmbeddedAssetSet& set, std::string_view key);

// Content type served for a key, by its extension.
[[nodiscard]] std::string_view content_type_for(std::string_view key);

class EmbeddedAssetProvider final : public platform::framework::AssetProvider {
 public:
  explicit EmbeddedAssetProvider(EmbeddedAssetSet set) : set_(set) {}

  // Decoded afresh on every call; nothing for an unknown key or a stream that fails to decode.
  [[nodiscard]] std::optional<platform::framework::Asset> get(std::string_view key) const override;
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> decoded(std::string_view key) const;
  // Every key, in table order.
  [[nodiscard]] std::vector<std::string> list() const override;
  // Every asset with its compressed bytes, in table order.
  [[nodiscard]] std::span<const EmbeddedAsset> entries() const { return set_.assets; }
  // The three script hashes, then the page's inline-script hashes (the pages have none).
  [[nodiscard]] std::vector<std::string> script_hashes(std::string_view page_path) const;

 private:
  EmbeddedAssetSet set_;
};

}  // namespace brivon::config
