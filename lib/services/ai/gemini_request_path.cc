/*
 * Builds the Gemini streaming method path for a base URL, adding the default API version unless
 * the URL's last path segment already names one.
 */
#include "lib/services/ai/gemini_request_path.h"

#include <cctype>

namespace corvelo::gemini {
namespace {

// "v" and digits, optionally a stage and its number: v1, v2, v1beta, v1alpha2.
bool isApiVersion(const std::string& segment) {
  size_t i = 1;
  if (segment.size() < 2 || segment[0] != 'v') return false;
  while (i < segment.size() && std::isdigit(static_cast<unsigned char>(segment[i]))) ++i;
  // A "v" with no digit after it, as in "vbeta", is no version.
  if (i == 1) return false;
  while (i < segment.size() && std::islower(static_cast<unsigned char>(segment[i]))) ++i;
  while (i < segment.size() && std::isdigit(static_cast<unsigned char>(segment[i]))) ++i;
  return i == segment.size();
}

}  // namespace

std::string requestPath(const std::string& baseUrl) {
  std::string base = baseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const size_t scheme = base.find("://");
  const size_t pathStart = base.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  std::string last;
  if (pathStart != std::string::npos) last = base.substr(base.rfind('/') + 1);
  const std::string method = std::string("/models/") + kDefaultModel + ":streamGenerateContent?alt=sse";
  return isApiVersion(last) ? method : "/" + std::string(kDefaultVersion) + method;
}

}  // namespace corvelo::gemini
