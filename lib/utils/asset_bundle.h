#pragma once
// The app's assets as the host lays them out: "data" beside the executable holds
// "AssetManifest.json" and the "assets/..." files, and asset keys are paths from there.

#include <filesystem>
#include <functional>
#include <string>

#include "lib/core/async/task.h"

namespace corvelo {

class AssetBundle {
 public:
  static std::filesystem::path root();
  // The asset's whole text, read off the UI thread. Fails for a missing or unreadable asset.
  static Task<std::string> loadString(std::string key);
  // The same, blocking, from the root as it is now: for work already on a worker thread.
  static std::string readString(const std::string& key);
  // A blocking reader of the root as it is when asked (on the UI thread), for a worker.
  static std::function<std::string(const std::string&)> readerOfRoot();

  // Tests: read assets from another root (an empty path: beside the executable again).
  static void setRootForTesting(std::filesystem::path root);
};

}  // namespace corvelo
