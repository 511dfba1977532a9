#include "src/installation.hpp"

#include "platform/crypto.hpp"
#include "src/support/atomic_file.hpp"
#include "src/support/log.hpp"
#include "src/support/text.hpp"

namespace brivon::installation {
namespace {

constexpr std::string_view LOG_TARGET = "brivon::installation";

}  // namespace

std::string load_or_create_installation_id(const std::filesystem::path& path) {
  return load_or_create_installation_id(path, platform::files::system_file_system(),
                                        [](std::span<std::uint8_t> out) { return platform::crypto::random_bytes(out); });
}

std::string load_or_create_installation_id(const std::filesystem::path& path, platform::files::FileSystem& files,
                                           const support::RandomSource& random) {
  const auto shown = support::path_text(path);
  // Any read failure (a missing file above all) quietly makes a new identity.
  if (auto text = support::read_text_file(files, path)) {
    if (const auto uuid = support::parse_uuid(support::trim_white_space(*text))) {
      return support::uuid_to_string(*uuid);
    }
    log::warn(LOG_TARGET, "installation identity file {} is invalid; generating a new identity", shown);
  }

  const auto uuid = support::new_uuid_v4(random);
  if (!uuid) {
    // Without the system's random source there is no identity worth keeping; the nil UUID
    // stands in for this run and nothing is stored, so the next start tries again.
    log::warn(LOG_TARGET, "could not persist installation identity at {}: {}", shown,
              "the system's random source failed");
    return support::uuid_to_string(support::Uuid{});
  }
  auto identity = support::uuid_to_string(*uuid);
  auto temporary = path;
  temporary += ".tmp";
  if (auto stored = support::write_file_atomically(files, path, temporary, identity); !stored) {
    log::warn(LOG_TARGET, "could not persist installation identity at {}: {}", shown, stored.error().text);
  }
  return identity;
}

}  // namespace brivon::installation
