/*
 * Checks for a newer release. fetch_update_feed downloads the feed with a size cap and rejects
 * bodies that are too large or not UTF-8. check parses the body into LatestRelease through a JSON
 * record reader and validates it against the installed version; a newer update is then published
 * and toasted. Network and HTTP trouble (Unavailable) is only logged, while unexpected failures
 * and invalid responses are logged and also reported as fixed telemetry messages. run_update_check
 * keeps any exception inside the check, and spawn_update_check runs it on a named worker thread,
 * either detached or through the environment's own starter.
 */
#include "src/update_check.hpp"

#include <exception>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/thread.hpp"
#include "src/support/json_record.hpp"
#include "src/support/log.hpp"
#include "src/support/system_error.hpp"
#include "src/telemetry.hpp"

namespace brivon::update_check {
namespace {

namespace json = support::json;

// The offset of the first byte that does not start a well-formed UTF-8 sequence, if any.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  // Walks one sequence at a time. A lead byte outside the accepted ranges (80–C1, F5–FF) leaves
  // length at 0, and its offset is returned. Example: "A\xC3(" fails at offset 1, because "(" is
  // not a continuation byte.
  std::size_t i = 0;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  // Bounds-checked, so a sequence cut short by the end of the text counts as invalid at its lead
  // byte.
  const auto continuation = [&](std::size_t at, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return at < bytes.size() && byte(at) >= low && byte(at) <= high;
  };
  while (i < bytes.size()) {
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = continuation(i + 1) ? 2 : 0;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      // No overlong forms (E0 A0..) and no surrogates (ED ..9F).
      const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
      const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
      length = continuation(i + 1, low, high) && continuation(i + 2) ? 3 : 0;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      // No overlong forms (F0 90..) and nothing above U+10FFFF (F4 ..8F).
      const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
      const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
      length = continuation(i + 1, low, high) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
    }
    if (length == 0) return i;
    i += length;
  }
  return std::nullopt;
}

// Built on the first call and reused afterwards. Every field is marked Required, so a missing key
// makes the document fail to read.
const json::ValueReader<LatestRelease>& latest_release_reader() {
  static const json::ValueReader<LatestRelease> reader = [] {
    using json::Presence;
    auto asset = json::Record<ReleaseAsset>("ReleaseAsset")
                     .field("architecture", &ReleaseAsset::architecture, json::string(), Presence::Required)
                     .field("downloadUrl", &ReleaseAsset::download_url, json::string(), Presence::Required);
    auto release =
        json::Record<LatestRelease>("LatestRelease")
            .field("schemaVersion", &LatestRelease::schema_version, json::unsigned_integer<std::uint32_t>(),
                   Presence::Required)
            .field("slug", &LatestRelease::slug, json::string(), Presence::Required)
            .field("version", &LatestRelease::version, json::string(), Presence::Required)
            .field("platform", &LatestRelease::platform, json::string(), Presence::Required)
            .field("pageUrl", &LatestRelease::page_url, json::string(), Presence::Required)
            .field("releases", &LatestRelease::releases, json::array_of(json::record(std::move(asset))),
                   Presence::Required);
    return json::record(std::move(release));
  }();
  return reader;
}

// Without a toast in the environment, the platform's system toast is used.
platform::Toast& toast_of(const CheckEnvironment& environment) {
  return environment.toast ? *environment.toast : *platform::system_toast();
}

void report(platform::framework::App& app, std::string_view message) {
  // Does nothing when the app holds no Telemetry state; report_failure also checks transport_on()
  // by itself.
  if (const auto reporting = app.state<telemetry::Telemetry>()) {
    reporting->report_failure(telemetry::OP_UPDATE_CHECK, std::nullopt, message);
  }
}

void check(platform::framework::App& app, const CheckEnvironment& environment) {
  auto body = fetch_update_feed(environment.fetch);
  if (!body) {
    // An unreachable feed is only logged at info level. Every other fetch failure is logged as a
    // warning and reported with the fixed message, without its text.
    if (const auto* unavailable = std::get_if<Unavailable>(&body.error())) {
      log::info(LOG_TARGET, "update check unavailable: {}", unavailable->text);
    } else {
      log::warn(LOG_TARGET, "update check failed unexpectedly: {}", std::get<Unexpected>(body.error()).text);
      report(app, telemetry::UPDATE_CHECK_FAILED);
    }
    return;
  }

  const auto installed = semver::parse(environment.installed_version);
  // A malformed installed version is reported as a failure of the check, not as an invalid
  // response.
  if (!installed) {
    log::warn(LOG_TARGET, "installed application version is invalid: {}", installed.error());
    report(app, telemetry::UPDATE_CHECK_FAILED);
    return;
  }

  // Parse failures and validation failures end up in one result, so they share one log line and
  // the UPDATE_CHECK_INVALID report. The reader's text appears only in the log.
  Result<std::optional<AvailableUpdate>, UpdateResponseError> outcome = std::nullopt;
  if (auto release = parse_latest_release(*body); !release) {
    outcome = std::unexpected(UpdateResponseError(UpdateResponseError::Kind::Malformed, std::move(release.error())));
  } else {
    outcome = validate_latest_release(*release, *installed);
  }
  if (!outcome) {
    log::warn(LOG_TARGET, "update response was rejected: {}", outcome.error().message());
    report(app, telemetry::UPDATE_CHECK_INVALID);
    return;
  }
  // A valid response with no newer release, or with no matching asset, ends the check quietly.
  if (!*outcome) return;

  publish_available_update(app, **outcome);
  toast_update_once(app, **outcome, toast_of(environment));
}

}  // namespace

// Only Malformed carries the reader's text. The line after the switch covers a kind value outside
// the enumerators.
std::string UpdateResponseError::message() const {
  switch (kind_) {
    case Kind::Malformed:
      return fmt::format("malformed update response: {}", reader_text_);
    case Kind::UnsupportedSchemaVersion:
      return "unsupported update schema version";
    case Kind::SlugMismatch:
      return "update response slug does not match this application";
    case Kind::PlatformMismatch:
      return "update response platform does not match this application";
    case Kind::InvalidVersion:
      return "invalid release version";
    case Kind::InvalidPageUrl:
      return "invalid release page URL";
    case Kind::InvalidDownloadUrl:
      return "invalid release download URL";
  }
  return "invalid update response";
}

Result<std::string, FetchError> fetch_update_feed() { return fetch_update_feed(FetchOptions{}); }

Result<std::string, FetchError> fetch_update_feed(const FetchOptions& options) {
  auto client = platform::HttpsClient::create(options.client);
  // A client that cannot be created counts as Unexpected and is reported, unlike failures of the
  // request itself.
  if (!client) return std::unexpected(Unexpected{std::move(client.error())});

  // No header of our own; the limit is applied while reading, so a larger or endless answer
  // costs at most one byte more than is accepted.
  platform::HttpsRequestOptions request;
  // The extra byte tells an answer longer than the limit apart from one exactly at it: a body of
  // MAX_UPDATE_RESPONSE_BYTES + 1 bytes fails the size check below.
  request.max_body_bytes = MAX_UPDATE_RESPONSE_BYTES + 1;
  auto response = client->get(options.url, request);
  if (!response) return std::unexpected(Unavailable{std::move(response.error())});
  // An HTTP error status is treated as Unavailable, just like a network failure.
  if (auto status = response->error_for_status(); !status) {
    return std::unexpected(Unavailable{std::move(status.error())});
  }
  auto body = std::move(*response).read_body();
  if (!body) return std::unexpected(Unavailable{std::move(body.error())});

  // Oversized and non-UTF-8 bodies count as Unexpected, so they are reported, while transport
  // failures are not.
  if (body->size() > MAX_UPDATE_RESPONSE_BYTES) {
    return std::unexpected(Unexpected{"update response exceeded size limit"});
  }
  // Checked before any JSON parsing. Only the byte offset goes into the error text, never the
  // bytes themselves.
  if (const auto bad = first_invalid_utf8(*body)) {
    return std::unexpected(Unexpected{fmt::format("invalid utf-8 sequence at byte offset {}", *bad)});
  }
  return std::move(*body);
}

Result<LatestRelease> parse_latest_release(std::string_view body) {
  auto read = json::read_document(body, latest_release_reader());
  // The reader's error text becomes the text of the Malformed error.
  if (!read) return std::unexpected(read.error().text());
  return std::move(*read);
}

// Returns the first asset whose architecture matches exactly. The pointer points into `assets` and
// is valid only while they live.
const ReleaseAsset* find_release_asset(std::span<const ReleaseAsset> assets, std::string_view architecture) {
  for (const auto& asset : assets) {
    if (asset.architecture == architecture) return &asset;
  }
  return nullptr;
}

Result<std::optional<AvailableUpdate>, UpdateResponseError> validate_latest_release(const LatestRelease& release,
                                                                                      const semver::Version& installed) {
  using Kind = UpdateResponseError::Kind;
  // The order decides which error is returned: the identity fields first, then the version, and
  // the URLs only for a release that would actually be offered.
  if (release.schema_version != UPDATE_SCHEMA_VERSION) return std::unexpected(UpdateResponseError(Kind::UnsupportedSchemaVersion));
  if (release.slug != UPDATE_SLUG) return std::unexpected(UpdateResponseError(Kind::SlugMismatch));
  if (release.platform != UPDATE_PLATFORM) return std::unexpected(UpdateResponseError(Kind::PlatformMismatch));
  const auto version = semver::parse(release.version);
  if (!version) return std::unexpected(UpdateResponseError(Kind::InvalidVersion));
  // An older or equal release, or one without an x64 asset, is never rejected for its URLs.
  if (!(*version > installed)) return std::nullopt;
  const ReleaseAsset* asset = find_release_asset(release.releases, UPDATE_ARCHITECTURE);
  if (asset == nullptr) return std::nullopt;
  if (!is_https_url(release.page_url)) return std::unexpected(UpdateResponseError(Kind::InvalidPageUrl));
  if (!is_https_url(asset->download_url)) return std::unexpected(UpdateResponseError(Kind::InvalidDownloadUrl));
  // The version is rewritten through to_string. The download URL is checked but not carried; only
  // the page URL goes with the update.
  return AvailableUpdate{version->to_string(), release.page_url};
}

void run_update_check(std::shared_ptr<platform::framework::App> app) { run_update_check(std::move(app), {}); }

void run_update_check(std::shared_ptr<platform::framework::App> app, const CheckEnvironment& environment) {
  // A null app returns at once, with nothing logged or reported.
  if (!app) return;
  // The thread's outer edge: a failure that escapes must end the check, not the program.
  try {
    check(*app, environment);
  } catch (const std::exception& e) {
    log::warn(LOG_TARGET, "update check failed unexpectedly: {}", e.what());
    // The exception text goes only to the log; the report carries the fixed message.
    report(*app, telemetry::UPDATE_CHECK_FAILED);
  } catch (...) {
    log::warn(LOG_TARGET, "update check failed unexpectedly: {}", "unknown failure");
    report(*app, telemetry::UPDATE_CHECK_FAILED);
  }
}

void spawn_update_check(std::shared_ptr<platform::framework::App> app) { spawn_update_check(std::move(app), {}); }

void spawn_update_check(std::shared_ptr<platform::framework::App> app, CheckEnvironment environment) {
  if (!app) return;
  // An environment can supply its own starter, for example to run the worker inline. The default
  // starts a std::thread and detaches it.
  auto start = environment.start_thread;
  if (!start) {
    start = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
  }
  // The worker owns its copy of the handle and of the environment; nobody joins it.
  auto worker = [app, environment = std::move(environment)]() mutable {
    platform::thread::set_current_name(UPDATE_THREAD_NAME);
    run_update_check(std::move(app), environment);
  };
  try {
    start(std::move(worker));
  } catch (const std::system_error& e) {
    log::warn(LOG_TARGET, "could not start update check worker: {}", support::thread_error_text(e));
    report(*app, telemetry::UPDATE_CHECK_FAILED);
  }
}

}  // namespace brivon::update_check
