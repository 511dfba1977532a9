// The TLS half of the Windows tests' loopback receiver: a small Linux program that the Windows
// test executables start through Wine (which runs a Unix program like a Windows one). MinGW has
// no TLS server library, so the receiver itself speaks plain HTTP over Winsock and this program
// sits in front of it: it takes TLS connections on a loopback port of its own, with the test's
// certificate, and passes the plain bytes on to the receiver's port and back. It also makes the
// tests' certificates, with the openssl command, as the Linux receiver does.
//
//   tls_relay serve <control port> <certificate.pem> <key.pem> <receiver port>
//   tls_relay certificates <control port>|- <folder>
//
// Both first connect to 127.0.0.1:<control port>, where the test listens. `serve` writes the
// port it listens on ("<port>\n") and relays until that connection ends: the receiver closed
// it, or the test process ended. `certificates` writes "ok\n" or "failed\n" when it is done
// (with "-", started from a shell, it answers with its exit status alone). Wine gives the
// starter no handle of a Unix process, so that connection is all there is.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) {
      if (sent < 0 && errno == EINTR) continue;
      return false;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool ssl_write_all(SSL* ssl, const char* data, std::size_t size) {
  while (size > 0) {
    const int sent = SSL_write(ssl, data, static_cast<int>(size));
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

std::string quoted(const std::string& path) {
  std::string out = "'";
  for (const char c : path) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The same certificates as the Linux receiver's: a CA, and a server certificate for 127.0.0.1
// and localhost signed by it. Wine's certificate policy matches the host only against the DNS
// names of the subject alternative names, not their IP addresses, hence 127.0.0.1 as both.
bool make_certificates(const std::string& folder) {
  const std::string extensions = folder + "/server.ext";
  std::FILE* file = std::fopen(extensions.c_str(), "w");
  if (file == nullptr) return false;
  std::fputs("subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n", file);
  std::fclose(file);
  const std::string ca_key = quoted(folder + "/ca.key");
  const std::string ca = quoted(folder + "/ca.pem");
  const std::string key = quoted(folder + "/server.key");
  const std::string request = quoted(folder + "/server.csr");
  const std::string certificate = quoted(folder + "/server.pem");
  const std::string commands =
      "( openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=BrivonTestCA -keyout " + ca_key + " -out " + ca +
      " && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + key + " -out " + request +
      " && openssl x509 -req -in " + request + " -CA " + ca + " -CAkey " + ca_key + " -CAcreateserial -days 2 -extfile " +
      quoted(extensions) + " -out " + certificate + " ) >/dev/null 2>&1";
  return std::system(commands.c_str()) == 0;
}

// One TLS connection, relayed until the receiver has answered and closed its side.
void relay(SSL_CTX* context, int client, int receiver_port) {
  timeval handshake_limit{10, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &handshake_limit, sizeof handshake_limit);
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, client);
  if (SSL_accept(ssl) != 1) return;  // e.g. a client that refused the certificate
  timeval none{0, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  const int receiver = connect_loopback(receiver_port);
  if (receiver < 0) return;
  bool client_open = true;
  char buffer[16384];
  for (;;) {
    pollfd fds[2] = {{client, static_cast<short>(client_open ? POLLIN : 0), 0}, {receiver, POLLIN, 0}};
    if (SSL_pending(ssl) == 0 && ::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (client_open && (SSL_pending(ssl) > 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)) {
      const int got = SSL_read(ssl, buffer, sizeof buffer);
      if (got > 0) {
        if (!write_all(receiver, buffer, static_cast<std::size_t>(got))) break;
      } else if (SSL_get_error(ssl, got) != SSL_ERROR_WANT_READ) {
        client_open = false;  // the client is done sending (or gone): pass that on
        ::shutdown(receiver, SHUT_WR);
      }
    }
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t got = ::recv(receiver, buffer, sizeof buffer, 0);
      if (got <= 0) break;  // the receiver answered and closed
      if (!ssl_write_all(ssl, buffer, static_cast<std::size_t>(got))) break;
    }
  }
  SSL_shutdown(ssl);
  ::close(receiver);
}

int serve(int control, const char* certificate, const char* key, int receiver_port) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, certificate) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, key, SSL_FILETYPE_PEM) != 1) {
    write_all(control, "failed\n", 7);
    return 1;
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, SOMAXCONN) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    write_all(control, "failed\n", 7);
    return 1;
  }
  const std::string port = std::to_string(ntohs(address.sin_port)) + "\n";
  if (!write_all(control, port.data(), port.size())) return 1;
  ::signal(SIGCHLD, SIG_IGN);  // no zombies: nobody waits for the connections' processes
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {control, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (fds[1].revents != 0) return 0;  // the test is done with this receiver (or gone)
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    // A process per connection, so that a held or stalled answer holds up no other.
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(listener);
      ::close(control);
      relay(context, client, receiver_port);
      ::_exit(0);
    }
    ::close(client);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc < 3) {
    std::fprintf(stderr, "usage: tls_relay serve|certificates <control port> ...\n");
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "certificates" && argc == 4 && std::strcmp(argv[2], "-") == 0) return make_certificates(argv[3]) ? 0 : 1;
  // Started through Wine, the relay holds the test's output and whatever else Wine left open:
  // CTest would wait for that output to close as long as a relay runs. It needs none of them.
  if (const int null = ::open("/dev/null", O_RDWR); null >= 0) {
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
  }
  ::close_range(3, ~0U, 0);
  const int control = connect_loopback(std::atoi(argv[2]));
  if (control < 0) return 1;
  if (mode == "certificates" && argc == 4) {
    const bool made = make_certificates(argv[3]);
    write_all(control, made ? "ok\n" : "failed\n", made ? 3 : 7);
    return made ? 0 : 1;
  }
  if (mode == "serve" && argc == 6) return serve(control, argv[3], argv[4], std::atoi(argv[5]));
  write_all(control, "failed\n", 7);
  return 2;
}
