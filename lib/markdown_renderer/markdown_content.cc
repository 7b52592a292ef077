/*
 * Holds what a markdown view should show: text passed in directly, or a file fetched over HTTP,
 * plus its loading and error state. update() starts a load only when the inputs change; load()
 * bumps a generation counter, fills either loadedText_ or errorLine_, and calls onChanged when it
 * begins and again when it ends. A fetch that finishes after a newer load started, or after the
 * owner's lifetime ended, is dropped. fetch() follows redirects itself, only within the first
 * URL's scheme and only up to maxRedirects hops.
 */
#include "lib/markdown_renderer/markdown_content.h"

#include <glib.h>

#include <stdexcept>

#include "lib/core/http/http_client.h"

namespace corvelo::markdown {

namespace {

std::string schemeOf(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos) return "";
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  return scheme;
}

// The Location of a redirect, made absolute against the URL it answered.
std::string resolveLocation(const std::string& base, const std::string& location) {
  // Returns NULL on a location GLib cannot resolve; the string it returns is ours to g_free.
  gchar* resolved = g_uri_resolve_relative(base.c_str(), location.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!resolved) throw std::runtime_error("Invalid redirect location: " + location);
  std::string out = resolved;
  g_free(resolved);
  return out;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

MarkdownContent::MarkdownContent() : MarkdownContent(Options{}) {}
MarkdownContent::MarkdownContent(Options options) : options_(std::move(options)) {}

void MarkdownContent::update(std::optional<std::string> content, std::optional<std::string> url) {
  // started_ makes the first call load even when both arguments are nullopt.
  if (started_ && content == content_ && url == url_) return;
  started_ = true;
  content_ = content;
  url_ = url;
  spawn(load(std::move(content), std::move(url)));
}

Task<MarkdownContent::Fetched> MarkdownContent::fetch(std::string url, Options options) {
  HttpClient::Options clientOptions;
  clientOptions.totalTimeout = options.timeLimit;
  clientOptions.followRedirects = false;
  HttpClient client(clientOptions);
  const std::string scheme = schemeOf(url);
  // With maxRedirects 5, a sixth redirect answer ends the loop and is returned with its own status
  // and an empty body.
  for (int redirects = 0;; ++redirects) {
    // Named first: a temporary in a co_await expression is miscompiled by GCC 12.
    Task<HttpResponse> request = client.get(url);
    HttpResponse response = co_await std::move(request);
    const auto location = response.headers.get("Location");
    if (isRedirect(response.status) && location && redirects < options.maxRedirects) {
      std::string next = resolveLocation(url, *location);
      // Never off to another scheme: a help text stays on the road it was asked on.
      if (schemeOf(next) == scheme) {
        url = std::move(next);
        continue;
      }
    }
    Fetched fetched;
    fetched.status = response.status;
    if (response.status == 200) fetched.body = std::move(response.body);
    co_return fetched;
  }
}

Task<void> MarkdownContent::load(std::optional<std::string> content,
                                 std::optional<std::string> url) {
  LifetimeToken alive = lifetime_.token();
  const unsigned generation = ++generation_;
  isLoading_ = true;
  errorLine_.reset();
  changed();
  try {
    // An empty content string falls through to the URL.
    if (content && !content->empty()) {
      loadedText_ = *content;
    } else if (url && !url->empty()) {
      Task<Fetched> fetching = fetch(*url, options_);
      Fetched fetched = co_await std::move(fetching);
      // A later load replaced this one meanwhile: its result is not shown.
      if (!alive || generation != generation_) co_return;
      if (fetched.status == 200) {
        // A failure here lands in the catch below, so it becomes the error line.
        if (!g_utf8_validate(fetched.body.data(), static_cast<gssize>(fetched.body.size()), nullptr))
          throw std::runtime_error("The answer is not valid UTF-8");
        loadedText_ = std::move(fetched.body);
      } else {
        errorLine_ = options_.errorPrefix + " (" + std::to_string(fetched.status) + ")";
      }
    } else {
      // Neither text nor URL: the view shows the empty page.
      loadedText_ = std::string();
    }
  } catch (const std::exception& e) {
    // A superseded load's failure is dropped; isLoading_ then stays as the newer load sets it.
    if (!alive || generation != generation_) co_return;
    errorLine_ = options_.errorPrefix + ": " + e.what();
  }
  isLoading_ = false;
  changed();
}

}  // namespace corvelo::markdown
