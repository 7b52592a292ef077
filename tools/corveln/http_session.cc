#include "tools/corveln/core_log.h"
#include "tools/corveln/session_common.h"
#include "tools/corveln/socks5_parser.h"
#include "tools/corveln/tunnel.h"
#include "tools/corveln/upstream_connector.h"

namespace corveln {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

std::string_view reason_of(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 407:
      return "Proxy Authentication Required";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

// A short answer of the proxy itself, after which the connection is closed.
std::string error_response(int status, std::string_view text) {
  std::string body = std::string(text) + "\n";
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_of(status)) +
                  "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n";
  if (status == 407) r += "Proxy-Authenticate: Basic realm=\"corveln\"\r\n";
  return r + "\r\n" + body;
}

bool is_hop_by_hop(std::string_view name, const std::string* connection) {
  // Host is written anew from the URL, so the origin sees the host the route was chosen by.
  for (std::string_view h :
       {"Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authorization", "Host", "Expect"})
    if (iequals(name, h)) return true;
  if (!connection) return false;
  std::string_view list = *connection;
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view token = list.substr(0, comma);
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    // Upgrade stays: a WebSocket handshake names it in Connection and needs it.
    if (iequals(token, name) && !iequals(token, "Upgrade")) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The request as the origin server expects it: origin-form target, no proxy headers.
std::string origin_request(const HttpRequestHead& req) {
  std::string out =
      req.method + " " + req.origin_path + " HTTP/1." + std::to_string(req.minor_version) + "\r\n";
  const std::string* connection = find_header(req.headers, "Connection");
  bool upgrade = connection && find_header(req.headers, "Upgrade");
  for (const auto& [name, value] : req.headers)
    if (!is_hop_by_hop(name, connection)) out += name + ": " + value + "\r\n";
  const bool v6 = req.host.find(':') != std::string::npos;
  out += "Host: " +
         (req.port == 80 ? (v6 ? "[" + req.host + "]" : req.host) : host_port(req.host, req.port)) +
         "\r\n";
  if (upgrade)
    out += "Connection: Upgrade\r\n";
  else
    out += req.keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  return out + "\r\n";
}

asio::awaitable<void> answer_error(Session& s, int status, std::string_view text) {
  co_await write_all(s.client.socket, error_response(status, text), s.watch);
}

const char* head_failure(IdleWatch::End end) {
  switch (end) {
    case IdleWatch::End::Idle:
    case IdleWatch::End::Deadline:
      return ": timed out in the request head";
    case IdleWatch::End::Evicted:
      return ": closed in the request head to make room for new connections";
    case IdleWatch::End::None:
      break;
  }
  return ": connection closed in the request head";
}

int status_for(const UpstreamResult& r) {
  return r.socks_reply == socks5_reply::ttl_expired ? 504 : 502;
}

}  // namespace

asio::awaitable<void> serve_http(Session& s) {
  std::string upstream_key;
  BufferedStream origin(s.upstream);
  for (bool first = true;; first = false) {
    if (!first) {
      // Between requests the keep-alive time applies, and the connection may give way to a
      // new one; once a request begins, its head has its own time limit.
      s.ticket.set_waiting(true);
      if (s.client.pending.empty()) {
        s.watch.set_limit(s.ctx.keep_alive_timeout);
        if (!co_await read_more(s.client, s.watch)) co_return;
      }
      s.watch.set_limit(s.ctx.socket_timeout);
      s.watch.set_deadline(IdleWatch::Clock::now() + s.ctx.head_timeout);
    }
    HeadRead hr = co_await read_head(s.client, s.watch, kMaxHeadBytes);
    end_head_wait(s);
    if (hr.status == HeadStatus::Closed) co_return;
    if (hr.status == HeadStatus::TooLarge) {
      log_line("failed: http from " + s.peer + ": request head too large");
      co_await answer_error(s, 431, "request head too large");
      co_return;
    }
    if (hr.status == HeadStatus::Failed) {
      log_line("failed: http from " + s.peer + head_failure(s.watch.end()));
      co_return;
    }
    auto parsed = parse_http_request_head(hr.head);
    if (!parsed.head) {
      log_line("failed: http from " + s.peer + ": malformed request: " + parsed.error);
      co_await answer_error(s, parsed.error_status, parsed.error);
      co_return;
    }
    const HttpRequestHead& req = *parsed.head;
    const std::string target = host_port(req.host, req.port);
    const std::string what =
        s.listener.label + " " + (req.is_connect ? "CONNECT" : req.method) + " " + target;
    if (s.listener.credentials) {
      const std::string* auth = find_header(req.headers, "Proxy-Authorization");
      if (!auth || !s.listener.credentials->matches_basic_header(*auth)) {
        log_line("rejected: " + what + " from " + s.peer + ": proxy authentication required");
        co_await answer_error(s, 407, "proxy authentication required");
        co_return;
      }
    }
    const RouteDecision decision =
        s.ctx.rules->route({req.host, req.is_connect ? target : req.target});
    if (decision.action == RouteAction::Reject) {
      log_line("rejected: " + what + " from " + s.peer + rule_origin(decision));
      co_await answer_error(s, 403, "rejected by rule");
      co_return;
    }

    if (req.is_connect) {
      asio::error_code ignored;
      s.upstream.close(ignored);
      UpstreamResult r =
          co_await open_upstream(s.ctx, decision.action, req.host, req.port, s.upstream, s.watch);
      if (!r.ok) {
        log_line("failed: " + what + " from " + s.peer + " " +
                 std::string(action_name(decision.action)) + ": " + r.error);
        co_await answer_error(s, status_for(r), r.error);
        co_return;
      }
      if (!co_await write_all(s.client.socket, "HTTP/1.1 200 Connection established\r\n\r\n",
                              s.watch))
        co_return;
      if (!s.client.pending.empty()) {
        if (!co_await write_all(s.upstream, s.client.pending, s.watch)) co_return;
        s.client.pending.clear();
      }
      co_await run_tunnel(s.client.socket, s.upstream, s.watch);
      co_return;
    }

    const std::string key = target + " " + std::string(action_name(decision.action));
    const std::string request = origin_request(req);
    // The proxy reads the whole body before it reads the answer, so it says "go on" itself
    // instead of leaving the client waiting for the origin's interim answer.
    if (const std::string* expect = find_header(req.headers, "Expect");
        expect && iequals(*expect, "100-continue") && req.body.kind != BodyFraming::None &&
        req.minor_version == 1) {
      if (!co_await write_all(s.client.socket, "HTTP/1.1 100 Continue\r\n\r\n", s.watch)) co_return;
    }
    const bool can_retry = req.body.kind == BodyFraming::None;
    HttpResponseHead resp;
    std::string resp_head;
    for (int attempt = 0;; ++attempt) {
      const bool reused = s.upstream.is_open() && upstream_key == key;
      if (!reused) {
        asio::error_code ignored;
        s.upstream.close(ignored);
        origin.pending.clear();
        upstream_key.clear();
        UpstreamResult r =
            co_await open_upstream(s.ctx, decision.action, req.host, req.port, s.upstream, s.watch);
        if (!r.ok) {
          log_line("failed: " + what + " from " + s.peer + " " +
                   std::string(action_name(decision.action)) + ": " + r.error);
          co_await answer_error(s, status_for(r), r.error);
          co_return;
        }
        upstream_key = key;
      }
      const bool sent = co_await forward_message(request, s.client, s.upstream, req.body, s.watch);
      HeadRead rh;
      if (sent) rh = co_await read_head(origin, s.watch, kMaxHeadBytes);
      // A kept-alive origin connection may have been closed meanwhile: one fresh try.
      if ((!sent || rh.status == HeadStatus::Closed) && reused && can_retry && attempt == 0) {
        asio::error_code ignored;
        s.upstream.close(ignored);
        continue;
      }
      if (!sent || rh.status != HeadStatus::Ok) {
        log_line("failed: " + what + " from " + s.peer + ": no response from the origin server");
        co_await answer_error(s, s.watch.expired() ? 504 : 502, "no response from the server");
        co_return;
      }
      auto parsed_resp = parse_http_response_head(rh.head, req.method);
      if (!parsed_resp.head) {
        log_line("failed: " + what + " from " + s.peer +
                 ": malformed response: " + parsed_resp.error);
        co_await answer_error(s, 502, "malformed response");
        co_return;
      }
      resp = *parsed_resp.head;
      if (resp.status == 101) {
        if (!co_await write_all(s.client.socket, rh.head, s.watch)) co_return;
        if (!origin.pending.empty() &&
            !co_await write_all(s.client.socket, origin.pending, s.watch))
          co_return;
        if (!s.client.pending.empty() && !co_await write_all(s.upstream, s.client.pending, s.watch))
          co_return;
        co_await run_tunnel(s.client.socket, s.upstream, s.watch);
        co_return;
      }
      // Interim answers (100 Continue) are passed on; the final one follows.
      for (int interim = 0; resp.status < 200; ++interim) {
        if (interim == 8 || !co_await write_all(s.client.socket, rh.head, s.watch)) co_return;
        rh = co_await read_head(origin, s.watch, kMaxHeadBytes);
        if (rh.status != HeadStatus::Ok) co_return;
        parsed_resp = parse_http_response_head(rh.head, req.method);
        if (!parsed_resp.head) co_return;
        resp = *parsed_resp.head;
      }
      resp_head = std::move(rh.head);
      break;
    }
    if (!co_await forward_message(resp_head, origin, s.client.socket, resp.body, s.watch)) {
      log_line("failed: " + what + " from " + s.peer + ": response body cut short");
      co_return;
    }
    if (resp.body.kind == BodyFraming::UntilClose || !req.keep_alive) co_return;
    if (!resp.keep_alive) {
      asio::error_code ignored;
      s.upstream.close(ignored);
      upstream_key.clear();
    }
  }
}

}  // namespace corveln
