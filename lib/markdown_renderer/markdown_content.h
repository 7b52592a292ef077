#pragma once
// What the markdown content view shows: text given directly, or a markdown file fetched from
// a URL, with its loading and error states. No widgets: the view shows this state.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"

namespace corvelo::markdown {

class MarkdownContent {
 public:
  struct Options {
    std::string errorPrefix = "Load failed";
    // The fetch is bounded: a help text that never arrives shows an error instead of a
    // spinner that turns forever.
    std::chrono::milliseconds timeLimit{30000};
    int maxRedirects = 5;
  };

  MarkdownContent();
  explicit MarkdownContent(Options options);

  // Loads when content or url differ from the previous call (and on the first call).
  void update(std::optional<std::string> content, std::optional<std::string> url);

  bool isLoading() const { return isLoading_; }
  const std::optional<std::string>& errorLine() const { return errorLine_; }
  const std::optional<std::string>& loadedText() const { return loadedText_; }
  // Called after every change of the state.
  std::function<void()> onChanged;

  // The answer's body, following redirects only within the URL's own scheme. Throws with a
  // description of the failure; answers the status with an empty body when it is not 200.
  struct Fetched {
    int status = 0;
    std::string body;
  };
  static Task<Fetched> fetch(std::string url, Options options);

 private:
  Task<void> load(std::optional<std::string> content, std::optional<std::string> url);
  void changed() {
    if (onChanged) onChanged();
  }

  Options options_;
  bool started_ = false;
  std::optional<std::string> content_, url_;
  unsigned generation_ = 0;
  bool isLoading_ = false;
  std::optional<std::string> errorLine_;
  std::optional<std::string> loadedText_;
  Lifetime lifetime_;
};

}  // namespace corvelo::markdown
