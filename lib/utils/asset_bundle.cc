#include "lib/utils/asset_bundle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lib/core/async/offload.h"
#include "lib/utils/standard_folders.h"

namespace corvelo {
namespace {

std::filesystem::path& rootOverride() {
  static std::filesystem::path root;
  return root;
}

std::string readAsset(const std::filesystem::path& root, const std::string& key) {
  // Keys are relative paths inside the bundle; nothing outside it is read.
  std::filesystem::path relative(key);
  if (key.empty() || relative.is_absolute() ||
      std::any_of(relative.begin(), relative.end(), [](const auto& p) { return p == ".."; }))
    throw std::runtime_error("Unable to load asset: \"" + key + "\"");
  std::ifstream in(root / relative, std::ios::binary);
  if (!in)
    throw std::runtime_error("Unable to load asset: \"" + key + "\" (" + std::strerror(errno) +
                             ")");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("Unable to load asset: \"" + key + "\"");
  return text.str();
}

}  // namespace

std::filesystem::path AssetBundle::root() {
  if (!rootOverride().empty()) return rootOverride();
  return StandardFolders::executableFolder() / "data";
}

Task<std::string> AssetBundle::loadString(std::string key) {
  // A named job: GCC 12 destroys a lambda temporary with captures twice inside a co_await.
  // The root is taken here, on the caller's thread: a worker never reads what a test may be
  // setting meanwhile.
  auto read = [root = root(), key = std::move(key)] { return readAsset(root, key); };
  co_return co_await offload(std::move(read));
}

std::string AssetBundle::readString(const std::string& key) { return readAsset(root(), key); }

std::function<std::string(const std::string&)> AssetBundle::readerOfRoot() {
  return [root = root()](const std::string& key) { return readAsset(root, key); };
}

void AssetBundle::setRootForTesting(std::filesystem::path root) {
  rootOverride() = std::move(root);
}

}  // namespace corvelo
