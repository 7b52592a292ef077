#include "http_test_routes.h"

#include <string>

using namespace std::chrono_literals;

namespace corvelo::testing {

// Letters only, from 'a' + (i*7 + i/251) % 26: index 0 gives 'a', 1 gives 'h', and 4 gives 'c' (28
// % 26 = 2), so tests can rebuild an expected body of any size.
std::string pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return out;
}

// cpp-httplib compresses text answers for clients that accept it, holding back small pieces;
// streamed routes use a type it leaves alone.
constexpr const char* kUncompressed = "application/octet-stream";

void originRoutes(httplib::Server& s, HttpTestServer& self) {
  s.Get("/hello", [&self](const httplib::Request&, httplib::Response& res) {
    // Only this route counts hits, which tests use to see whether a request reached the origin.
    ++self.hits;
    res.set_header("X-Test", "one");
    res.set_content("hello", "text/plain");
  });
  // Joins method, X-Echo header (empty when absent) and body with '|'; for example, a POST of "b1"
  // with X-Echo h gives "POST|h|b1".
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + "|" + req.get_header_value("X-Echo") + "|" + req.body,
                    "text/plain");
  };
  s.Get("/echo", echo);
  s.Post("/echo", echo);
  s.Put("/echo", echo);
  s.Patch("/echo", echo);
  s.Delete("/echo", echo);
  // The captured digits become both the status and the body, so /status/503 answers 503 with
  // "status 503".
  s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("status " + std::string(req.matches[1]), "text/plain");
  });
  s.Get("/redirect",
        [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
  // Redirects to itself forever, for testing the redirect limit.
  s.Get("/loop",
        [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  s.Get("/large", [](const httplib::Request&, httplib::Response& res) {
    // 8 << 20 is 8,388,608 bytes.
    res.set_content(pattern(8 << 20), "application/octet-stream");
  });
  // Two chunks, the second only once the test has seen the first: proves streaming.
  s.Get("/gated", [&self](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream",
                                     [&self, step = 0](size_t, httplib::DataSink& sink) mutable {
                                       // Each call advances step: 0 sends the first event, 1 waits
                                       // for the gate (at most five seconds) and then sends the
                                       // second, 2 ends the body.
                                       if (step == 0) {
                                         sink.write("data: one\n\n", 11);
                                       } else if (step == 1) {
                                         self.waitForGate(5000ms);
                                         sink.write("data: two\n\n", 11);
                                       } else {
                                         sink.done();
                                       }
                                       ++step;
                                       return true;
                                     });
  });
  // Six pieces 80 ms apart: a 250 ms receive limit never trips though the whole takes longer.
  s.Get("/trickle", [&self](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(kUncompressed,
                                     [&self, step = 0](size_t, httplib::DataSink& sink) mutable {
                                       if (step == 6) {
                                         sink.done();
                                         return true;
                                       }
                                       // Steps 1 to 5 first wait 80 ms; if the server was released
                                       // meanwhile, the provider returns false and the body stops
                                       // early. At step 6 it is done, after "012345".
                                       if (step > 0 && self.waitForRelease(80ms)) return false;
                                       const std::string piece = std::to_string(step++);
                                       sink.write(piece.data(), piece.size());
                                       return true;
                                     });
  });
  // Headers and a first piece, then silence until released.
  s.Get("/stall", [&self](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(kUncompressed,
                                     [&self, step = 0](size_t, httplib::DataSink& sink) mutable {
                                       // Returning false after the release ends the stream without
                                       // done(), so the body is left unfinished.
                                       if (step++ == 0) {
                                         sink.write("start", 5);
                                         return true;
                                       }
                                       self.waitForRelease(10s);
                                       return false;
                                     });
  });
  // No answer at all until released.
  s.Get("/hang", [&self](const httplib::Request&, httplib::Response& res) {
    // Blocks this server thread before any header goes out.
    self.waitForRelease(10s);
    res.set_content("late", "text/plain");
  });
  // Promises 1000 bytes, sends 100, then drops the connection.
  s.Get("/drop", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, kUncompressed,
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               // A second call means the first 100 bytes were taken; refusing it
                               // leaves 900 promised bytes unsent.
                               if (offset > 0) return false;
                               sink.write(std::string(100, 'x').data(), 100);
                               return true;
                             });
  });
}

// Serves any request itself, so that an answer shows whether it came through this proxy.
void proxyRoutes(httplib::Server& s, HttpTestServer& self) {
  s.set_pre_routing_handler([&self](const httplib::Request& req, httplib::Response& res) {
    ++self.hits;
    res.set_content("via proxy " + req.method + " " + req.target, "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
}

}  // namespace corvelo::testing
