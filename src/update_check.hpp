#pragma once
// The once-per-start update check: one HTTPS GET of the maker's update feed on its own thread,
// the feed record read strictly, validated in a fixed order and compared with the installed
// version; a newer release with an x64 asset and https URLs is handed to the notification.
// No timer, no retry, no download. Every failure ends the check with one log line and, for the
// unexpected and invalid ones, one failure report without error text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/framework/framework.hpp"
#include "platform/https_client.hpp"
#include "platform/toast.hpp"
#include "src/config/build_settings.hpp"
#include "src/semver.hpp"
#include "src/support/result.hpp"
#include "src/update_notify.hpp"
#include "src/url.hpp"

namespace brivon::update_check {

inline constexpr std::string_view UPDATE_FEED_URL = "https://" BRIVON_UPDATE_HOST "/api/apps/brivon/latest.json";
inline constexpr std::chrono::seconds UPDATE_REQUEST_TIMEOUT{10};
inline constexpr std::size_t MAX_UPDATE_RESPONSE_BYTES = 1'048'576;
inline constexpr std::string_view APP_VERSION = config::APP_VERSION;
inline constexpr std::uint32_t UPDATE_SCHEMA_VERSION = 1;
inline constexpr std::string_view UPDATE_SLUG = "brivon";
inline constexpr std::string_view UPDATE_PLATFORM = "windows";
inline constexpr std::string_view UPDATE_ARCHITECTURE = "x64";
inline constexpr std::string_view UPDATE_THREAD_NAME = "brivon-update-check";

// The feed: one JSON object (or the array of its values in this order) as the whole body.
//   {"schemaVersion": 1, "slug": "brivon", "version": "0.3.0", "platform": "windows",
//    "pageUrl": "https://…", "releases": [{"architecture": "x64", "downloadUrl": "https://…"}]}
// Every key is required; other keys are skipped; a known key given twice is an error.
struct ReleaseAsset {
  std::string architecture;
  std::string download_url;
  friend bool operator==(const ReleaseAsset&, const ReleaseAsset&) = default;
};

struct LatestRelease {
  std::uint32_t schema_version = 0;
  std::string slug;
  std::string version;
  std::string platform;
  std::string page_url;
  std::vector<ReleaseAsset> releases;
  friend bool operator==(const LatestRelease&, const LatestRelease&) = default;
};

class UpdateResponseError {
 public:
  enum class Kind : std::uint8_t {
    Malformed,
    UnsupportedSchemaVersion,
    SlugMismatch,
    PlatformMismatch,
    InvalidVersion,
    InvalidPageUrl,
    InvalidDownloadUrl,
  };
  explicit UpdateResponseError(Kind kind, std::string reader_text = {})
      : kind_(kind), reader_text_(std::move(reader_text)) {}
  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::string message() const;
  friend bool operator==(const UpdateResponseError&, const UpdateResponseError&) = default;

 private:
  Kind kind_;
  std::string reader_text_;  // Malformed only
};

// The outcome classes of a failed check, which decide the log level and the report.
struct Unavailable {
  std::string text;
};
struct Unexpected {
  std::string text;
};
struct Rejected {
  UpdateResponseError error;
};
using FetchError = std::variant<Unavailable, Unexpected>;

// Where and how the feed is fetched. Tests point it at a server of their own.
struct FetchOptions {
  std::string url = std::string(UPDATE_FEED_URL);
  platform::HttpsClientOptions client{.timeout = UPDATE_REQUEST_TIMEOUT, .extra_ca_file = {}};
};

// The body as text: read through a reader bounded at MAX_UPDATE_RESPONSE_BYTES + 1 bytes,
// then decoded as UTF-8 strictly (a byte-order mark stays).
[[nodiscard]] Result<std::string, FetchError> fetch_update_feed();
[[nodiscard]] Result<std::string, FetchError> fetch_update_feed(const FetchOptions& options);

// The record, or the reader's error text with its " at line {} column {}".
[[nodiscard]] Result<LatestRelease> parse_latest_release(std::string_view body);

// The update on offer; nothing when the release is not newer or has no x64 asset.
[[nodiscard]] Result<std::optional<AvailableUpdate>, UpdateResponseError> validate_latest_release(
    const LatestRelease& release, const semver::Version& installed);

// The first asset whose architecture equals the text byte for byte.
[[nodiscard]] const ReleaseAsset* find_release_asset(std::span<const ReleaseAsset> assets,
                                                     std::string_view architecture);

using url::is_https_url;

// What one check runs with; the program uses the defaults.
struct CheckEnvironment {
  FetchOptions fetch;
  std::string installed_version = std::string(APP_VERSION);
  std::shared_ptr<platform::Toast> toast;  // the system's when empty
  // Starts the worker body on a new detached thread; throws std::system_error when it cannot.
  std::function<void(std::function<void()>)> start_thread;
};

// One check, the body of the worker thread.
void run_update_check(std::shared_ptr<platform::framework::App> app);
void run_update_check(std::shared_ptr<platform::framework::App> app, const CheckEnvironment& environment);

// Starts the worker "brivon-update-check" and returns at once; never fails towards the caller.
void spawn_update_check(std::shared_ptr<platform::framework::App> app);
void spawn_update_check(std::shared_ptr<platform::framework::App> app, CheckEnvironment environment);

}  // namespace brivon::update_check
