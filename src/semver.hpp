#pragma once
// Semantic Versioning 2.0.0 versions: the whole-text grammar, the canonical text, and a total
// order that follows the standard's precedence and then breaks the remaining ties on build
// metadata, so that two versions compare equal only when they are the same text.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/support/result.hpp"

namespace brivon::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // empty: no pre-release
  std::vector<std::string> build;        // empty: no build metadata

  // MAJOR.MINOR.PATCH[-pre-release][+build]; for every parsed text it is the text itself.
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const Version&, const Version&) = default;
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
};

// Parses a whole text as a version; the error names what is wrong and where.
[[nodiscard]] Result<Version> parse(std::string_view text);

}  // namespace brivon::semver
