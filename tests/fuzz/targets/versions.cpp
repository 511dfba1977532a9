// Semantic versions: a text that parses is its own canonical form, reads back equal, and sorts
// equal only to itself.
#include "fuzz_support.hpp"
#include "src/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivon;
  const auto [first, second] = fuzz::split_at_nul(fuzz::text_of(data, size));
  auto a = semver::parse(first);
  auto b = semver::parse(second);
  if (a) {
    fuzz::require(a->to_string() == first, "a parsed version prints as its text");
    fuzz::require((*a <=> *a) == 0, "a version equals itself");
  }
  if (a && b) {
    fuzz::require(((*a <=> *b) == 0) == (first == second), "versions compare equal only when their texts are");
    fuzz::require((*a < *b) == (*b > *a), "the order is antisymmetric");
  }
  return 0;
}
