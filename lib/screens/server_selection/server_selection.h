#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/async/cancel_token.h"
#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"
#include "lib/core/async/timer.h"
#include "lib/screens/acceleration/page_notice.h"
#include "lib/screens/server_selection/latency_probe.h"
#include "lib/utils/proxy_core/server_list.h"

namespace corvelo {

// The server picker's behaviour: the three sections, a latency per server (kept for a week),
// and the choice handed back. No widgets.
class ServerSelection {
 public:
  using ServerRecordMap = proxy_core::ServerRecordMap;
  // A chosen record, or none for the back arrow.
  using Done = std::function<void(std::optional<ServerRecordMap>)>;

  static constexpr Duration kConnectLimit{6000};
  static constexpr Duration kChoiceDelay{10};
  static constexpr int64_t kRetestAfterMs = 7LL * 24 * 60 * 60 * 1000;
  static constexpr int kTimedOut = -1;
  // Without a number a server's port is taken as the HTTP one.
  static constexpr int kFallbackPort = 80;

  ServerSelection(std::string selectedId, Done done, std::shared_ptr<LatencyProbe> probe);
  ~ServerSelection();
  ServerSelection(const ServerSelection&) = delete;
  ServerSelection& operator=(const ServerSelection&) = delete;

  // The lists, then the stored latencies or a new test when they are older than a week.
  Task<void> loadServers();
  // Measures every server at once, each connection bounded by kConnectLimit; one test at a
  // time. Leaving the page cancels the connections still open.
  Task<void> testLatency();

  void back();
  // Marks the row at once and hands a copy of the record back kChoiceDelay later.
  void choose(const ServerRecordMap& record);

  const std::vector<ServerRecordMap>& superServers() const { return super_; }
  const std::vector<ServerRecordMap>& advancedServers() const { return advanced_; }
  const std::vector<ServerRecordMap>& standardServers() const { return standard_; }
  bool loading() const { return loading_; }
  bool testing() const { return testing_; }
  const std::string& selectedId() const { return selectedId_; }
  std::optional<int> latencyOf(const std::string& id) const;

  // How a latency value is shown.
  struct LatencyLook {
    enum class Tone { Grey, Green, Orange, Red };
    std::string text;
    Tone tone = Tone::Grey;
    bool operator==(const LatencyLook&) const = default;
  };
  static LatencyLook latencyLook(std::optional<int> value);
  // The flag emoji of a record's `flagImg`; "" when the "?" box stands in for it.
  static std::string flagEmoji(std::string_view flagImg);
  // A field of a record, "" when absent.
  static std::string fieldOf(const ServerRecordMap& record, const char* key);
  // The shown value of a connection time: a third of it in milliseconds.
  static int latencyValue(Duration connectTime);

  std::function<void()> onChanged;
  std::function<void(const PageNotice&)> onNotice;

 private:
  Task<void> initLoadLatency();
  Task<void> measure(ServerRecordMap record);
  std::vector<const ServerRecordMap*> allRecords() const;
  void changed();

  std::string selectedId_;
  Done done_;
  std::shared_ptr<LatencyProbe> probe_;
  std::vector<ServerRecordMap> super_, advanced_, standard_;
  bool loading_ = true;
  bool testing_ = false;
  std::map<std::string, int> latencies_;
  CancelToken cancel_;
  Timer choiceTimer_;
  Lifetime lifetime_;
};

}  // namespace corvelo
