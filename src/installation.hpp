#pragma once
// The installation identity: a random UUID kept in the file "installation-id" in the
// application's data folder, used as the user id of crash and usage reports. Never fails: an
// unreadable or invalid file gives a new identity, which is used even when it cannot be stored.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "src/support/uuid.hpp"

namespace brivon::installation {

inline constexpr std::string_view FILE_NAME = "installation-id";

// The identity in the file at `path` as a lower-case hyphenated UUID, or a new version-4 one,
// stored there atomically (through "installation-id.tmp").
[[nodiscard]] std::string load_or_create_installation_id(const std::filesystem::path& path);
// The same over another file layer and random source (tests).
[[nodiscard]] std::string load_or_create_installation_id(const std::filesystem::path& path,
                                                         platform::files::FileSystem& files,
                                                         const support::RandomSource& random);

}  // namespace brivon::installation
