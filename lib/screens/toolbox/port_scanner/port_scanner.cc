#include "lib/screens/toolbox/port_scanner/port_scanner.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <exception>
#include <map>

#include "lib/core/http/http_types.h"
#include "lib/services/readable_error.h"
#include "lib/utils/proxy_core/text_split.h"

namespace corvelo {
namespace {

std::string trimmed(const std::string& text) {
  return std::string(proxy_core::trimWhiteSpace(text));
}

std::optional<int> portNumber(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [stop, fault] = std::from_chars(text.data(), end, value);
  if (text.empty() || fault != std::errc() || stop != end) return std::nullopt;
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

constexpr const char* kErrors = "network_acceleration.port_scanner.errors.";

}  // namespace

std::string hostNameFault(const std::string& host) {
  constexpr size_t kName = 253, kLabel = 63;
  const std::string name = trimmed(host);
  if (name.size() > kName) return std::string(kErrors) + "host_too_long";
  for (size_t start = 0; start <= name.size();) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    if (dot - start > kLabel) return std::string(kErrors) + "label_too_long";
    start = dot + 1;
  }
  return "";
}

std::optional<PortScanRequest> validatePortScanForm(const PortScanForm& form,
                                                    std::string* errorKey) {
  const std::string prefix = kErrors;
  std::string host = trimmed(form.host);
  std::string startText = trimmed(form.startPort);
  std::string endText = form.rangeMode ? trimmed(form.endPort) : startText;
  std::optional<int> first = portNumber(startText);
  std::optional<int> last = portNumber(endText);
  if (host.empty()) {
    *errorKey = prefix + "empty_host";
  } else if (std::string fault = hostNameFault(host); !fault.empty()) {
    *errorKey = fault;
  } else if (!first) {
    *errorKey = prefix + "invalid_start_port";
  } else if (!last) {
    *errorKey = prefix + "invalid_end_port";
  } else if (*last < *first) {
    *errorKey = prefix + "start_greater_than_end";
  } else {
    errorKey->clear();
    return PortScanRequest{host, *first, *last};
  }
  return std::nullopt;
}

std::string wellKnownService(int port) {
  static const std::map<int, std::string> names{
      {21, "FTP"},          {22, "SSH"},        {23, "Telnet"}, {25, "SMTP"},
      {53, "DNS"},          {80, "HTTP"},       {110, "POP3"},  {143, "IMAP"},
      {443, "HTTPS"},       {465, "SMTPS"},     {587, "SMTP"},  {993, "IMAPS"},
      {995, "POP3S"},       {3306, "MySQL"},    {3389, "RDP"},  {5432, "PostgreSQL"},
      {8080, "HTTP Proxy"}, {8443, "HTTPS Alt"}};
  auto found = names.find(port);
  return found == names.end() ? "" : found->second;
}

PortScanner::PortScanner(std::shared_ptr<LatencyProbe> probe, HostResolver resolver,
                         std::function<void()> changed,
                         std::function<void(const std::string& event)> logEvent)
    : probe_(std::move(probe)),
      resolver_(std::move(resolver)),
      changed_(std::move(changed)),
      logEvent_(std::move(logEvent)) {}

PortScanner::~PortScanner() {
  // Closing ends the scan like stop, without touching the state that goes away now.
  lifetime_.end();
  cancel_.cancel();
}

void PortScanner::notify() {
  if (changed_) changed_();
}

void PortScanner::hostEdited(const std::string& host) {
  if (state_.scanning) return;
  const bool shown =
      state_.errorKey.ends_with("host_too_long") || state_.errorKey.ends_with("label_too_long");
  std::string fault = hostNameFault(host);
  if (fault.empty() && !shown) return;
  state_.errorKey = std::move(fault);
  state_.errorDetail.clear();
  notify();
}

void PortScanner::start(const PortScanForm& form) {
  if (state_.scanning) return;
  if (logEvent_) logEvent_("portscan");
  std::string errorKey;
  std::optional<PortScanRequest> request = validatePortScanForm(form, &errorKey);
  if (!request) {
    state_.errorKey = errorKey;
    state_.errorDetail.clear();
    notify();
    return;
  }
  state_ = State{};
  state_.scanning = true;
  state_.host = request->host;
  state_.total = request->last - request->first + 1;
  cancel_ = CancelToken();
  notify();
  spawn(scan(*request, cancel_));
}

void PortScanner::scanAgain() {
  if (state_.scanning) return;
  state_.complete = false;
  notify();
}

void PortScanner::stop() {
  if (!state_.scanning || state_.stopRequested) return;
  state_.stopRequested = true;
  notify();
}

Task<void> PortScanner::scan(PortScanRequest request, CancelToken cancel) {
  LifetimeToken alive = lifetime_.token();
  std::vector<std::string> addresses;
  std::string failure;
  try {
    auto lookup = resolver_(request.host, cancel);
    addresses = co_await lookup;
  } catch (const HttpError& error) {
    // A name that does not resolve has no port open on it: the scan finishes and finds none,
    // as a host that never answers does.
    if (error.kind() != HttpErrorKind::Resolve) failure = readableError(error, request.host);
  } catch (const std::exception& error) {
    failure = readableError(error, request.host);
  }
  if (!alive) co_return;
  if (!failure.empty()) {
    state_.scanning = false;
    state_.errorKey = "network_acceleration.port_scanner.errors.scan_error";
    state_.errorDetail = failure;
    notify();
    co_return;
  }
  std::deque<Task<void>> pending;
  // No address to try: every port is closed, and nothing needs probing.
  if (addresses.empty()) request.last = request.first - 1;
  for (int port = request.first; port <= request.last; ++port) {
    if (!alive || state_.stopRequested || cancel.cancelled()) break;
    if (pending.size() == static_cast<size_t>(kMaxInFlight)) {
      // The oldest is waited for, not whichever ends first: probes share one time limit, so
      // the oldest is the next to end anyway.
      Task<void> oldest = std::move(pending.front());
      pending.pop_front();
      co_await oldest;
      if (!alive || state_.stopRequested || cancel.cancelled()) break;
    }
    pending.push_back(probe(addresses, port, cancel));
  }
  while (!pending.empty()) {
    Task<void> oldest = std::move(pending.front());
    pending.pop_front();
    co_await oldest;
  }
  if (!alive) co_return;
  state_.scanning = false;
  state_.complete = true;
  state_.finished = state_.total;
  notify();
}

Task<void> PortScanner::probe(std::vector<std::string> addresses, int port, CancelToken cancel) {
  LifetimeToken alive = lifetime_.token();
  std::vector<Task<std::optional<Duration>>> connecting;
  for (const std::string& address : addresses)
    connecting.push_back(probe_->measure(address, port, kProbeLimit, cancel));
  std::vector<std::string> answered;
  for (size_t i = 0; i < connecting.size(); ++i) {
    std::optional<Duration> connected = co_await connecting[i];
    if (connected) answered.push_back(addresses[i]);
  }
  if (!alive) co_return;
  ++state_.finished;
  state_.lastPort = port;
  if (!answered.empty() && !state_.stopRequested) {
    auto at = std::lower_bound(state_.openPorts.begin(), state_.openPorts.end(), port);
    state_.openPorts.insert(at, port);
    if (addresses.size() > 1) state_.answeredOn[port] = std::move(answered);
  }
  notify();
}

}  // namespace corvelo
