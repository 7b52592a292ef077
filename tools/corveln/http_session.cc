/*
 * Serves one HTTP proxy connection as a loop of requests. Each pass reads and parses a request
 * head, checks proxy credentials and the route, then either opens a tunnel for CONNECT or rewrites
 * the request into origin form, sends it with its body and relays the origin's response. The loop
 * keeps its text buffers, header lists, route memo and origin connection between passes, so a
 * keep-alive client that stays on one target skips the rule lookup and the reconnect. A failed
 * step answers with a short plain-text error and ends the session. A response framed until close,
 * or a client asking for close, also ends it.
 */
#include "tools/corveln/core_log.h"
#include "tools/corveln/session_common.h"
#include "tools/corveln/socks5_parser.h"
#include "tools/corveln/tunnel.h"
#include "tools/corveln/upstream_connector.h"

namespace corveln {
namespace {

// Compares case-insensitively by setting bit 0x20 on both sides, so 'A' (0x41) and 'a' (0x61) both
// become 0x61; non-letters that differ only in that bit, such as '@' and '`', also compare equal.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

// Reason phrase for the listed statuses; any other code, such as one a parser chose, gets the
// generic "Error".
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
  // The trailing newline counts toward Content-Length: "rejected by rule" (16 bytes) gives a
  // 17-byte body.
  std::string body = std::string(text) + "\n";
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_of(status)) +
                  "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n";
  // Only the 407 answer carries a challenge, which tells the client to retry with Basic
  // credentials.
  if (status == 407) r += "Proxy-Authenticate: Basic realm=\"corveln\"\r\n";
  return r + "\r\n" + body;
}

// True for headers that must not reach the origin: the fixed proxy and connection headers listed
// here, plus every name the request's own Connection header lists.
bool is_hop_by_hop(std::string_view name, const std::string_view* connection) {
  // Host is written anew from the URL, so the origin sees the host the route was chosen by.
  for (std::string_view h :
       {"Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authorization", "Host", "Expect"})
    if (iequals(name, h)) return true;
  if (!connection) return false;
  std::string_view list = *connection;
  // Walks the comma-separated Connection value token by token, trimming spaces; for example
  // "keep-alive, X-Trace" also drops a header named X-Trace.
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

// The request as the origin server expects it: origin-form target, no proxy headers. Written
// into `out`, whose room is kept from one request to the next.
void write_origin_request(const HttpRequestHead& req, std::string& out) {
  out.clear();
  out += req.method;
  out += ' ';
  if (req.origin_path_lacks_slash) out += '/';
  out += req.origin_path;
  // Only two versions are written: a minor version of 1 gives HTTP/1.1, any other gives HTTP/1.0.
  out += req.minor_version == 1 ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n";
  const std::string_view* connection = find_header(req.headers, "Connection");
  // Upgrade passes is_hop_by_hop, but Connection is always stripped, so the handshake is marked
  // here and Connection is rewritten below.
  bool upgrade = connection && find_header(req.headers, "Upgrade");
  for (const auto& [name, value] : req.headers) {
    if (is_hop_by_hop(name, connection)) continue;
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "Host: ";
  // 80 is the http default and is left out of Host; any other port is written as host:port.
  if (req.port == 80)
    append_host(out, req.host);
  else
    append_host_port(out, req.host, req.port);
  out += "\r\n";
  // An upgrading request keeps "Connection: Upgrade" so the origin sees the handshake; otherwise
  // the client's keep-alive choice is passed on.
  if (upgrade)
    out += "Connection: Upgrade\r\n";
  else
    out += req.keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  out += "\r\n";
}

// What a log line names a request by: "http GET host:port". Made only when a line is written.
std::string request_name(const Session& s, const HttpRequestHead& req) {
  std::string out = s.listener.label;
  out += ' ';
  out += req.is_connect ? std::string_view("CONNECT") : req.method;
  out += ' ';
  append_host_port(out, req.host, req.port);
  return out;
}

// A host and port a connection has dealt with, and how: the route decided for it, or the
// origin connection opened to it.
struct TargetMemo {
  // Cleared whenever the remembered host and port no longer hold, such as after a failed connect
  // or an origin asking to close.
  bool valid = false;
  std::string host;
  std::uint16_t port = 0;
  RouteAction action = RouteAction::Direct;
  // Matches only the exact host text and port, so "Example.com" and "example.com" count as
  // different targets.
  bool is(std::string_view h, std::uint16_t p) const { return valid && port == p && host == h; }
  void set(std::string_view h, std::uint16_t p, RouteAction a) {
    valid = true;
    host.assign(h);
    port = p;
    action = a;
  }
};

// The route of a request. A keep-alive connection asks the rules once per target, as long as
// no URL rule took part in the decision.
RouteDecision route_of(const Session& s, const HttpRequestHead& req, TargetMemo& memo,
                       const Rule*& memo_rule) {
  // A memo hit is answered from the memo without asking the rules.
  if (memo.is(req.host, req.port)) return {memo.action, memo_rule, true};
  std::string connect_url;
  // A CONNECT has no URL, so its host:port is what the rules match as the URL, e.g.
  // "example.com:443"; the local string keeps that view alive through the call.
  if (req.is_connect) connect_url = host_port(req.host, req.port);
  const RouteDecision decision =
      s.ctx.rules->route({req.host, req.is_connect ? std::string_view(connect_url) : req.target});
  // Only a decision made by host alone is remembered; one that depended on the URL must be asked
  // again, since the next path may differ.
  if (decision.by_host) {
    memo.set(req.host, req.port, decision.action);
    memo_rule = decision.rule;
  } else {
    memo.valid = false;
  }
  return decision;
}

// The write's result is not checked: every caller ends the session right after it.
asio::awaitable<void> answer_error(Session& s, int status, std::string_view text) {
  co_await write_all(s.client.socket, error_response(status, text), s.watch);
}

// Turns the watch's reason for closing into the tail of a log line; None means the watch did not
// act, so the client closed or the read failed on its own.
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

// A SOCKS5 TTL-expired reply becomes 504 Gateway Timeout; every other connect failure becomes 502.
int status_for(const UpstreamResult& r) {
  return r.socks_reply == socks5_reply::ttl_expired ? 504 : 502;
}

}  // namespace

// Runs until a step fails or a side ends the connection; each pass handles one request and its
// response.
asio::awaitable<void> serve_http(Session& s) {
  // Kept from one request to the next, so a keep-alive connection reuses their room.
  std::string req_text, resp_text, request;
  HttpHeaders request_headers, response_headers;
  TargetMemo routed, upstream_target;
  const Rule* routed_rule = nullptr;
  // Buffers reads from the upstream socket; its pending bytes belong to the current origin
  // connection and are cleared whenever that connection is replaced.
  BufferedStream origin(s.upstream);
  // The first pass reads the head under whatever limits the session already set; later passes wait
  // under the keep-alive limit first.
  for (bool first = true;; first = false) {
    if (!first) {
      // Between requests the keep-alive time applies, and the connection may give way to a
      // new one; once a request begins, its head has its own time limit.
      s.ticket.set_waiting(true);
      // Bytes already buffered, such as a pipelined request, start the next head at once without
      // the keep-alive wait.
      if (s.client.pending.empty()) {
        s.watch.set_limit(s.ctx.keep_alive_timeout);
        if (!co_await read_more(s.client, s.watch)) co_return;
      }
      // set_limit counts from now, so the head's idle time starts once its first bytes are in.
      s.watch.set_limit(s.ctx.socket_timeout);
      s.watch.set_deadline(IdleWatch::Clock::now() + s.ctx.head_timeout);
    }
    const HeadStatus hs = co_await read_head(s.client, s.watch, kMaxHeadBytes, req_text);
    end_head_wait(s);
    // A client that closes between requests gets no answer and no log line.
    if (hs == HeadStatus::Closed) co_return;
    if (hs == HeadStatus::TooLarge) {
      log_line("failed: http from " + s.peer + ": request head too large");
      co_await answer_error(s, 431, "request head too large");
      co_return;
    }
    if (hs == HeadStatus::Failed) {
      log_line("failed: http from " + s.peer + head_failure(s.watch.end()));
      co_return;
    }
    // The previous request's header list is handed over for its storage; req_text must stay
    // unchanged while req is used, as the head holds views into it.
    auto parsed = parse_http_request_head(req_text, std::move(request_headers));
    if (!parsed.head) {
      log_line("failed: http from " + s.peer + ": malformed request: " + parsed.error);
      co_await answer_error(s, parsed.error_status, parsed.error);
      co_return;
    }
    const HttpRequestHead& req = *parsed.head;
    // Only listeners with credentials check Proxy-Authorization; the header is stripped from the
    // forwarded request either way.
    if (s.listener.credentials) {
      const std::string_view* auth = find_header(req.headers, "Proxy-Authorization");
      if (!auth || !s.listener.credentials->matches_basic_header(*auth)) {
        log_line("rejected: " + request_name(s, req) + " from " + s.peer +
                 ": proxy authentication required");
        co_await answer_error(s, 407, "proxy authentication required");
        co_return;
      }
    }
    const RouteDecision decision = route_of(s, req, routed, routed_rule);
    if (decision.action == RouteAction::Reject) {
      log_line("rejected: " + request_name(s, req) + " from " + s.peer + rule_origin(decision));
      co_await answer_error(s, 403, "rejected by rule");
      co_return;
    }

    // CONNECT always opens a fresh upstream; any origin connection kept from earlier requests is
    // closed first.
    if (req.is_connect) {
      asio::error_code ignored;
      s.upstream.close(ignored);
      UpstreamResult r = co_await open_upstream(s.ctx, decision.action, std::string(req.host),
                                                req.port, s.upstream, s.watch);
      if (!r.ok) {
        log_line("failed: " + request_name(s, req) + " from " + s.peer + " " +
                 std::string(action_name(decision.action)) + ": " + r.error);
        co_await answer_error(s, status_for(r), r.error);
        co_return;
      }
      if (!co_await write_all(s.client.socket, "HTTP/1.1 200 Connection established\r\n\r\n",
                              s.watch))
        co_return;
      // Bytes the client sent right after the CONNECT head are passed on before the tunnel starts,
      // so none are lost.
      if (!s.client.pending.empty()) {
        if (!co_await write_all(s.upstream, s.client.pending, s.watch)) co_return;
        s.client.pending.clear();
      }
      // The buffered bytes have been passed on above, so both read buffers are dropped before the
      // tunnel takes over the sockets.
      s.client.drop_read_buffer();
      origin.drop_read_buffer();
      co_await run_tunnel(s.client.socket, s.upstream, s.watch);
      // A tunnel ends the session; no further request is read on this connection.
      co_return;
    }

    write_origin_request(req, request);
    // The proxy reads the whole body before it reads the answer, so it says "go on" itself
    // instead of leaving the client waiting for the origin's interim answer.
    if (const std::string_view* expect = find_header(req.headers, "Expect");
        expect && iequals(*expect, "100-continue") && req.body.kind != BodyFraming::None &&
        req.minor_version == 1) {
      if (!co_await write_all(s.client.socket, "HTTP/1.1 100 Continue\r\n\r\n", s.watch)) co_return;
    }
    // A request with a body can't be resent: the first send has already consumed its body from the
    // client.
    const bool can_retry = req.body.kind == BodyFraming::None;
    std::optional<HttpResponseHead> resp;
    for (int attempt = 0;; ++attempt) {
      // The open origin connection is reused only for the same host, port and route action; a
      // change of action, e.g. Direct to Proxy, reconnects.
      const bool reused = s.upstream.is_open() && upstream_target.is(req.host, req.port) &&
                          upstream_target.action == decision.action;
      if (!reused) {
        asio::error_code ignored;
        s.upstream.close(ignored);
        // Bytes left from the old origin connection would be misread as the new response, so they
        // are discarded.
        origin.pending.clear();
        upstream_target.set(req.host, req.port, decision.action);
        UpstreamResult r = co_await open_upstream(s.ctx, decision.action, upstream_target.host,
                                                  req.port, s.upstream, s.watch);
        if (!r.ok) {
          // Forgotten so a later request does not take the closed socket for a kept connection.
          upstream_target.valid = false;
          log_line("failed: " + request_name(s, req) + " from " + s.peer + " " +
                   std::string(action_name(decision.action)) + ": " + r.error);
          co_await answer_error(s, status_for(r), r.error);
          co_return;
        }
      }
      const bool sent = co_await forward_message(request, s.client, s.upstream, req.body, s.watch);
      HeadStatus rs = HeadStatus::Failed;
      if (sent) rs = co_await read_head(origin, s.watch, kMaxHeadBytes, resp_text);
      // A kept-alive origin connection may have been closed meanwhile: one fresh try.
      if ((!sent || rs == HeadStatus::Closed) && reused && can_retry && attempt == 0) {
        asio::error_code ignored;
        s.upstream.close(ignored);
        continue;
      }
      if (!sent || rs != HeadStatus::Ok) {
        log_line("failed: " + request_name(s, req) + " from " + s.peer +
                 ": no response from the origin server");
        // 504 when the idle watch closed the sockets, whether by timeout or eviction; otherwise
        // 502.
        co_await answer_error(s, s.watch.expired() ? 504 : 502, "no response from the server");
        co_return;
      }
      auto parsed_resp =
          parse_http_response_head(resp_text, req.method, std::move(response_headers));
      if (!parsed_resp.head) {
        log_line("failed: " + request_name(s, req) + " from " + s.peer +
                 ": malformed response: " + parsed_resp.error);
        co_await answer_error(s, 502, "malformed response");
        co_return;
      }
      resp = std::move(parsed_resp.head);
      // 101 Switching Protocols: the head and any bytes read past it go to the client, the
      // client's buffered bytes go to the origin, and both sides are joined as a tunnel.
      if (resp->status == 101) {
        if (!co_await write_all(s.client.socket, resp_text, s.watch)) co_return;
        if (!origin.pending.empty() &&
            !co_await write_all(s.client.socket, origin.pending, s.watch))
          co_return;
        if (!s.client.pending.empty() && !co_await write_all(s.upstream, s.client.pending, s.watch))
          co_return;
        s.client.drop_read_buffer();
        origin.drop_read_buffer();
        co_await run_tunnel(s.client.socket, s.upstream, s.watch);
        co_return;
      }
      // Interim answers (100 Continue) are passed on; the final one follows.
      for (int interim = 0; resp->status < 200; ++interim) {
        if (interim == 8 || !co_await write_all(s.client.socket, resp_text, s.watch)) co_return;
        rs = co_await read_head(origin, s.watch, kMaxHeadBytes, resp_text);
        if (rs != HeadStatus::Ok) co_return;
        parsed_resp = parse_http_response_head(resp_text, req.method);
        if (!parsed_resp.head) co_return;
        resp = std::move(parsed_resp.head);
      }
      break;
    }
    // resp_text is sent as the start of the message, then the body as its framing says.
    if (!co_await forward_message(resp_text, origin, s.client.socket, resp->body, s.watch)) {
      log_line("failed: " + request_name(s, req) + " from " + s.peer + ": response body cut short");
      co_return;
    }
    // A body that runs until close, or a client that asked for close, ends the session after this
    // response.
    if (resp->body.kind == BodyFraming::UntilClose || !req.keep_alive) co_return;
    // The client stays but the origin connection is dropped; the next request reconnects.
    if (!resp->keep_alive) {
      asio::error_code ignored;
      s.upstream.close(ignored);
      upstream_target.valid = false;
    }
    // The header lists go back into the loop's storage for the next parse; parsed and resp are
    // rebuilt on the next pass.
    request_headers = std::move(parsed.head->headers);
    response_headers = std::move(resp->headers);
  }
}

}  // namespace corveln
