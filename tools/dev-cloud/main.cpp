// zelvane-dev-cloud: the organisation's cloud (lookup, downloads, branding, update) over HTTPS
// for tests and the demo, with a loopback control API that sets faults and replaces the
// organisations. Everything runs on one I/O thread.

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <fmt/format.h>

#include "cloud_front.h"
#include "cloud_options.h"
#include "control_api.h"
#include "dev_certificates.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace zelvane;
using namespace zelvane::devcloud;

// Returns the exit status 1 for a failed start, so that callers can report and return in one
// statement. Command line errors exit with 2 instead.
int Fail(const std::string& text) {
  std::fprintf(stderr, "zelvane-dev-cloud: %s\n", text.c_str());
  return 1;
}

// The files the HTTPS listener presents, and the CA file a client should trust (DIR/ca.pem:
// made here, or a copy of the given certificate chain).
common::Result<CertificateFiles> Certificates(const CloudOptions& options, const asio::ip::address& listen) {
  // The directory must exist already; Run creates it before calling this.
  const fs::path dir = options.state_dir;
  if (options.cert.empty()) return MakeDevelopmentCertificates(dir, listen.to_string());
  std::error_code error;
  // Overwriting lets a second start with the same state directory succeed. Only the chain is
  // copied: the listener goes on reading the certificate and key from the paths given.
  fs::copy_file(options.cert, dir / "ca.pem", fs::copy_options::overwrite_existing, error);
  if (error) return common::MakeError("failed to copy " + options.cert + ": " + error.message());
  return CertificateFiles{dir / "ca.pem", options.cert, options.key};
}

// Loads and checks the inputs before it creates the state directory, so a bad address,
// organisations file or signing key leaves nothing on disk. Then it writes the key and certificate
// files, binds both listeners, prints their addresses and blocks in io.run() until a signal
// arrives.
int Run(const CloudOptions& options) {
  boost::system::error_code address_error;
  const auto listen = asio::ip::make_address(options.listen, address_error);
  if (address_error) return Fail("--listen needs an IP address");
  auto organisations = Organisations::Load(options.organisations);
  if (!organisations) return Fail(organisations.GetError().Text());
  auto signer = UpdateSigner::Load(options.signing_key);
  if (!signer) return Fail(signer.GetError().Text());

  std::error_code dir_error;
  fs::create_directories(options.state_dir, dir_error);
  if (dir_error) return Fail("failed to create " + options.state_dir + ": " + dir_error.message());
  const fs::path public_key = fs::path(options.state_dir) / "update-signing-public.pem";
  // Has to happen here, because the signer is moved into the service further down.
  if (auto error = signer->WritePublicKey(public_key)) return Fail(error.Text());
  auto certificates = Certificates(options, listen);
  if (!certificates) return Fail(certificates.GetError().Text());

  asio::ssl::context tls(asio::ssl::context::tls_server);
  try {
    tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    tls.use_certificate_chain_file(certificates->cert.string());
    tls.use_private_key_file(certificates->key.string(), asio::ssl::context::pem);
  } catch (const boost::system::system_error& error) {
    return Fail("failed to load the server certificate: " + std::string(error.what()));
  }

  // Declared after `tls` and so destroyed before it: coroutines still suspended at the end hold a
  // reference to that context.
  asio::io_context io;
  FaultTable faults;
  RequestLog log;
  std::uint16_t port = 0;
  std::uint16_t control_port = 0;
  // The base URL names the bound port, so the service is made once the listener is bound.
  std::unique_ptr<CloudService> service;
  std::unique_ptr<CloudFront> front;
  // Parses the whole text before touching the service, so a document with an error leaves the
  // current organisations in place. Without a base directory, "installer_file" is refused.
  ControlApi control(faults, log, [&](std::string_view text) -> common::Error {
    auto replaced = Organisations::Parse(text, std::nullopt);
    if (!replaced) return replaced.GetError();
    service->ReplaceOrganisations(std::move(*replaced));
    return {};
  });
  try {
    // `front` is still null here. The lambda captures the pointer by reference and runs only
    // inside io.run(), by which time `front` has been set.
    port = StartServer(io, {listen, options.port}, &tls, [&](const HttpRequest& request) { return front->Handle(request); },
                       {});
    const std::string host = listen.is_v6() ? "[" + listen.to_string() + "]" : listen.to_string();
    service = std::make_unique<CloudService>(fmt::format("https://{}:{}", host, port), std::move(*organisations),
                                             std::move(*signer));
    front = std::make_unique<CloudFront>(*service, faults, log);
    // Listens on loopback whatever --listen says, and without TLS. The body limit is raised from
    // the default 1 MiB because an organisations document can carry whole installers as text.
    control_port = StartServer(
        io, {asio::ip::address_v4::loopback(), options.control_port}, nullptr,
        [&](const HttpRequest& request) { return Answer{.reply = control.Handle(request)}; },
        {.max_body = 16 * 1024 * 1024});
  } catch (const boost::system::system_error& error) {
    return Fail("failed to listen: " + std::string(error.what()));
  }

  const std::string base = service->BaseUrl();
  // One line of NAME=value pairs, printed once both ports are bound and flushed at once, so a
  // script waiting for it can connect straight away. Connections made before io.run() wait in the
  // listen queue.
  std::cout << fmt::format(
                   "ZELVANE_LOOKUP_URLS={0}/primary,{0}/secondary ZELVANE_UPDATE_URLS={0}/main,{0}/backup "
                   "ZELVANE_CA_FILE={1} ZELVANE_UPDATE_SIGNING_KEY_FILE={2} "
                   "ZELVANE_DEV_CLOUD_CONTROL=http://127.0.0.1:{3}",
                   base, fs::absolute(certificates->ca).string(), fs::absolute(public_key).string(), control_port)
            << std::endl;

  asio::signal_set stop(io, SIGINT, SIGTERM);
  // The accept loops always have an operation pending, so run() would not return by itself; stop()
  // ends it, and the process exits with 0.
  stop.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
  io.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Help counts only as the sole argument; next to others it goes to the option parser.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << CloudUsage();
    return 0;
  }
  auto options = ParseCloudOptions(args, ZELVANE_DEV_CLOUD_SIGNING_KEY);
  if (!options) {
    std::fprintf(stderr, "zelvane-dev-cloud: %s\n%s", options.GetError().Text().c_str(), CloudUsage().c_str());
    return 2;
  }
  return Run(*options);
}
