#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/async/cancel_token.h"
#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/screens/server_selection/latency_probe.h"

namespace corvelo {

// What the user typed into the scanner's form.
struct PortScanForm {
  std::string host;
  std::string startPort = "443";
  std::string endPort = "443";
  bool rangeMode = false;
};

// A form that passed validation.
struct PortScanRequest {
  std::string host;
  int first = 0;
  int last = 0;
};

// The translation key of what makes the text no host name a resolver takes (more than 253
// characters, or a part between dots of more than 63), or "".
std::string hostNameFault(const std::string& host);

// Checks the form in the order the user reads it; answers the request, or the translation key
// of the first fault in *errorKey.
std::optional<PortScanRequest> validatePortScanForm(const PortScanForm& form,
                                                    std::string* errorKey);

// Name of the service usually found on a port, or "" when there is none worth naming.
std::string wellKnownService(int port);

// Turns a host name into every address it has (a service may listen on only one of them:
// "localhost" is ::1 and 127.0.0.1), in the resolver's order, so that a scan resolves the name
// once and not once per port. Answers no address when cancel fired; throws an HttpError of the
// kind Resolve when the name does not resolve.
using HostResolver =
    std::function<Task<std::vector<std::string>>(std::string host, CancelToken cancel)>;
HostResolver gioHostResolver();

// Scans a host's ports with TCP connects: at most kMaxInFlight ports at a time, each connect
// limited to kProbeLimit. Holds no widgets; the view reads state() whenever changed() runs.
class PortScanner {
 public:
  static constexpr int kMaxInFlight = 50;
  static constexpr Duration kProbeLimit = std::chrono::milliseconds(500);

  struct State {
    bool scanning = false;
    bool complete = false;
    bool stopRequested = false;
    std::string errorKey;     // translation key; empty when there is no fault to show
    std::string errorDetail;  // the system's description, for a failed scan
    std::string host;
    int total = 0;
    int finished = 0;
    int lastPort = 0;            // port of the probe that finished last
    std::vector<int> openPorts;  // ascending
    // The addresses that answered on each open port, when the name had several.
    std::map<int, std::vector<std::string>> answeredOn;
    double progress() const { return total == 0 ? 0.0 : double(finished) / total; }
  };

  PortScanner(std::shared_ptr<LatencyProbe> probe, HostResolver resolver,
              std::function<void()> changed,
              std::function<void(const std::string& event)> logEvent = nullptr);
  ~PortScanner();
  PortScanner(const PortScanner&) = delete;
  PortScanner& operator=(const PortScanner&) = delete;

  // Logs "portscan", validates the form and starts the scan; a form fault only sets errorKey.
  // Ignored while a scan runs.
  void start(const PortScanForm& form);
  // The host field changed: a name too long for one is told at once, a fault told before
  // goes once the name is one again.
  void hostEdited(const std::string& host);
  // No new probe starts; those under way finish within their limit but add no port.
  void stop();
  // Back to the form after a finished scan; the last result stays until the next start.
  void scanAgain();
  const State& state() const { return state_; }

 private:
  Task<void> scan(PortScanRequest request, CancelToken cancel);
  // Open when the port answers on any of the addresses, which are tried side by side.
  Task<void> probe(std::vector<std::string> addresses, int port, CancelToken cancel);
  void notify();

  std::shared_ptr<LatencyProbe> probe_;
  HostResolver resolver_;
  std::function<void()> changed_;
  std::function<void(const std::string& event)> logEvent_;
  State state_;
  CancelToken cancel_;
  Lifetime lifetime_;
};

}  // namespace corvelo
