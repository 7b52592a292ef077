#pragma once

#include <string>

// Where the host keeps its lock, its record of started children and of the desktop proxy it
// set, the logs and the environment scripts: folders only this user may write to
// (common/private_files.h), so a file there cannot be planted or swapped by another local user.
namespace private_folder {

// The application's folder of the user that outlives a reboot and is the same in every
// session: "com.corvelo.corvelo" in the data folder ($XDG_DATA_HOME, else ~/.local/share),
// where the notebooks are. Made when missing; "" when the user has no home folder or the
// folder cannot be made.
std::string supportFolder();

// The user's own runtime folder: "corvelo" in XDG_RUNTIME_DIR when that is private, else
// "/tmp/corvelo-<uid>" when that is (or can be made) the user's alone, else "corvelo-runtime"
// in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache); "" when none passes.
std::string runtimeFolder();

// The same choice over given places: runtimeDir may be null or empty; tmpFolder stands for
// "/tmp" and cacheFolder for the user's cache folder ("" when there is none).
std::string runtimeFolderIn(const char* runtimeDir, const std::string& tmpFolder,
                            const std::string& cacheFolder);

// preferred when it is (or can be made) a private folder, else the folder named fallbackName in
// the runtime folder; "" when neither can be had.
std::string choose(const std::string& preferred, const std::string& fallbackName);

}  // namespace private_folder
