// Fuzz entry for the Gemini request path made from the base URL of the user's model setting:
// any text gives the method's path, with the default version or without one, and neither
// trailing slashes nor a version appended to a URL's path can make it go wrong.
#include <cstdlib>
#include <string>

#include "lib/services/ai/gemini_request_path.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using corvelo::gemini::requestPath;
  const std::string base(reinterpret_cast<const char*>(data), size);
  const std::string method =
      std::string("/models/") + corvelo::gemini::kDefaultModel + ":streamGenerateContent?alt=sse";
  const std::string path = requestPath(base);
  check(path == method || path == "/" + std::string(corvelo::gemini::kDefaultVersion) + method);
  check(requestPath(base + "/") == path);
  check(requestPath("https://example.test/" + base + "/v1") == method);
  return 0;
}
