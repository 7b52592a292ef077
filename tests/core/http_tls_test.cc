#include <gtest/gtest.h>
#include "fixtures/httplib_build.h"

#include <cstdlib>
#include <string>
#include <thread>

#include "fixtures/temp_dir.h"
#include "lib/core/async/run_until_done.h"
#include "lib/core/deployment.h"
#include "lib/core/http/http_stream.h"

namespace corvelo {
namespace {

// An HTTPS server on loopback with a certificate no authority vouches for: the client must
// refuse it, as it would a forged one.
TEST(HttpTlsTest, AnUntrustedCertificateIsRefusedAndATrustedOneAccepted) {
  testing::TempDir dir;
  const std::string cert = (dir / "cert.pem").string();
  const std::string key = (dir / "key.pem").string();
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key + "' -out '" + cert + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);

  httplib::SSLServer server(cert.c_str(), key.c_str());
  ASSERT_TRUE(server.is_valid());
  server.set_keep_alive_max_count(1);  // no kept-alive connection to hold up stop()
  int hits = 0;
  server.Get("/hello", [&hits](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("secret", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&server] { server.listen_after_bind(); });
  for (int i = 0; i < 500 && !server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(port) + "/hello";
  try {
    runUntilDone(fetchHttp(request));
    ADD_FAILURE() << "an untrusted certificate was accepted";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::Tls) << e.what();
    EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
  }
  EXPECT_EQ(hits, 0);

  // Trusting that very certificate lets the same request through: verification, not the
  // handshake, refused it above.
  request.caFile = cert;
  HttpResponse trusted = runUntilDone(fetchHttp(request));
  EXPECT_EQ(trusted.status, 200);
  EXPECT_EQ(trusted.body, "secret");

  // A deployment that names the certificate as a further trust anchor lets requests that name
  // none through too.
  request.caFile.reset();
  {
    ScopedDeployment deployment(Deployment::fromJson({{"trustAnchorsFile", cert}}));
    HttpResponse anchored = runUntilDone(fetchHttp(request));
    EXPECT_EQ(anchored.body, "secret");
  }
  server.stop();
  thread.join();
  EXPECT_EQ(hits, 2);
}

}  // namespace
}  // namespace corvelo
