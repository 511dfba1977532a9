// fuzz dictionary: json.dict
// The update feed's body: read strictly, then validated against the installed version. An
// update on offer always carries a newer version and https URLs.
#include "fuzz_support.hpp"
#include "src/semver.hpp"
#include "src/update_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivon;
  static const semver::Version installed = *semver::parse("0.2.1");
  auto release = update_check::parse_latest_release(fuzz::text_of(data, size));
  if (!release) return 0;
  auto offered = update_check::validate_latest_release(*release, installed);
  if (!offered) {
    (void)offered.error().message();
    return 0;
  }
  if (!*offered) return 0;
  const auto& update = **offered;
  auto version = semver::parse(update.version);
  fuzz::require(version.has_value() && *version > installed, "an offered version is newer");
  fuzz::require(url::is_https_url(update.page_url), "an offered page is https");
  const auto* asset = update_check::find_release_asset(release->releases, "x64");
  fuzz::require(asset != nullptr && url::is_https_url(asset->download_url), "an offered release has an https x64 asset");
  return 0;
}
