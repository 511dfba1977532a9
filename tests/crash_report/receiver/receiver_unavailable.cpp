// The Windows build has no loopback receiver; the tests that need one skip.
#include "tests/crash_report/receiver/receiver.hpp"

#include <fmt/format.h>

namespace brivon::testing {

std::unique_ptr<LoopbackReceiver> LoopbackReceiver::start(const TlsFiles*) {
  return nullptr;
}

std::string LoopbackReceiver::base_url() const {
  return fmt::format("http://127.0.0.1:{}", port());
}

std::string LoopbackReceiver::dsn(std::string_view key, std::string_view project) const {
  return fmt::format("http://{}@127.0.0.1:{}/{}", key, port(), project);
}

bool make_test_certificates(const std::filesystem::path&, std::filesystem::path&, TlsFiles&) {
  return false;
}

}  // namespace brivon::testing
