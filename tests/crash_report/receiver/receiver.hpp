#pragma once
// A loopback HTTP(S) server for the tests of the HTTPS layer and the crash-report client: it
// records every request and answers with a scripted status, headers and body. The Windows build
// has a plain-HTTP receiver of its own, with TLS from a Linux relay started through Wine; where
// that cannot run, start() with TLS files answers nothing and make_test_certificates fails, so
// the tests that need TLS skip.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brivon::testing {

struct ReceivedRequest {
  std::string method;
  std::string path;  // with the query, if any
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // When the request was read, and when its answer began to go out (after any hold or delay);
  // no answer yet while it waits.
  std::chrono::steady_clock::time_point received;
  std::optional<std::chrono::steady_clock::time_point> answered;
};

struct ScriptedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body = "{}";
};

struct TlsFiles {
  std::filesystem::path certificate;  // PEM chain of the server
  std::filesystem::path private_key;
};

class LoopbackReceiver {
 public:
  virtual ~LoopbackReceiver() = default;

  // Null when no receiver can run in this build.
  [[nodiscard]] static std::unique_ptr<LoopbackReceiver> start(const TlsFiles* tls = nullptr);

  [[nodiscard]] virtual int port() const = 0;
  [[nodiscard]] virtual std::vector<ReceivedRequest> requests() const = 0;
  // Waits until at least `count` requests arrived; false if they did not within `timeout`.
  virtual bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) = 0;
  // Answers every later request of `path` (every path when empty) this way.
  virtual void respond(ScriptedResponse response, std::string path = {}) = 0;
  // While held, handlers wait before answering (a receiver that accepts but never answers).
  virtual void hold(bool held) = 0;
  // Requests of `path` are answered only after this long (a slow server).
  virtual void delay(std::string path, std::chrono::milliseconds wait) = 0;
  // Answers requests of `path` with 200, headers and `first_piece` of a longer chunked body,
  // then stalls until released with hold(false) or the receiver stops.
  virtual void stall_body(std::string path, std::string first_piece) = 0;

  [[nodiscard]] std::string base_url() const;
  [[nodiscard]] std::string dsn(std::string_view key = "abc123", std::string_view project = "42") const;

 protected:
  bool tls_ = false;
};

// Makes a CA and a server certificate for 127.0.0.1 and localhost signed by it, with the
// openssl command; false when that fails.
bool make_test_certificates(const std::filesystem::path& folder, std::filesystem::path& ca_certificate, TlsFiles& server);

// A server certificate whose CA the system's store trusts, for the case without a CA of the
// test's own: under Wine, the one whose CA the tests' set-up trusted in the throw-away prefix.
// False, with the reason in `why`, where there is none (on Linux the system store is the
// machine's own, which the tests never change).
bool trusted_test_certificates(TlsFiles& server, std::string& why);

}  // namespace brivon::testing
