#include "lib/utils/settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/private_files.h"
#include "lib/core/json_depth.h"
#include "lib/core/log.h"
#include "lib/utils/private_paths.h"

namespace corvelo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::optional<SettingValue> fromJson(const json& value) {
  switch (value.type()) {
    case json::value_t::boolean:
      return SettingValue(value.get<bool>());
    case json::value_t::number_integer:
      return SettingValue(value.get<int64_t>());
    case json::value_t::number_unsigned: {
      auto u = value.get<uint64_t>();
      if (u <= static_cast<uint64_t>(INT64_MAX)) return SettingValue(static_cast<int64_t>(u));
      return SettingValue(static_cast<double>(u));
    }
    case json::value_t::number_float:
      return SettingValue(value.get<double>());
    case json::value_t::string:
      return SettingValue(value.get<std::string>());
    case json::value_t::array: {
      StringList list;
      for (const auto& item : value) {
        if (!item.is_string()) return std::nullopt;
        list.push_back(item.get<std::string>());
      }
      return SettingValue(std::move(list));
    }
    default:
      return std::nullopt;
  }
}

json toJson(const SettingValue& value) {
  return std::visit([](const auto& v) { return json(v); }, value);
}

// A free name beside the file for a copy that is kept for the user.
fs::path asideName(const fs::path& file) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  fs::path aside = file;
  aside += ".corrupt-" + std::to_string(ms);
  for (int i = 1; fs::exists(aside) && i < 100; ++i) {
    aside = file;
    aside += ".corrupt-" + std::to_string(ms) + "-" + std::to_string(i);
  }
  return aside;
}

}  // namespace

SettingsFile::Loaded SettingsFile::read(const fs::path& file) {
  Loaded result;
  // Whatever else stands at the name (a FIFO, a device) must not hold the read: only a
  // regular file is read. A link to a file of the user's is read through.
  std::string text;
  if (const int error = private_files::readRegularFile(file.string(), text); error != 0) {
    // Nothing at the name, or no folder where its folder should be: no file yet.
    if (error == ENOENT || error == ENOTDIR) {
      result.ok = true;
      return result;
    }
    result.error = error == EISDIR   ? "a folder is in the way"
                   : error == EINVAL ? "it is not a regular file"
                                     : std::strerror(error);
    return result;
  }
  result.ok = true;

  json parsed;
  std::string problem;
  try {
    parsed = parseBoundedJsonOrThrow(text);
    if (!parsed.is_object()) problem = std::string("not a JSON object but ") + parsed.type_name();
  } catch (const std::exception&) {
    problem = "not JSON";
  }
  if (!problem.empty()) {
    fs::path aside = asideName(file);
    std::error_code ec;
    // The user's link stays where it is: what it leads to is copied aside instead.
    if (fs::is_symlink(file, ec))
      fs::copy_file(file, aside, ec);
    else
      fs::rename(file, aside, ec);
    result.reset = true;
    if (!ec) result.setAsideAs = aside;
    if (ec)
      logLine("Settings file " + file.string() + " is corrupt (" + problem +
              ") and could not be set aside (" + ec.message() + "); starting empty");
    else
      logLine("Settings file " + file.string() + " is corrupt (" + problem + "); set aside as " +
              aside.string() + ", starting empty");
    return result;
  }

  for (const auto& [key, value] : parsed.items()) {
    if (auto v = fromJson(value))
      result.values.emplace(key, std::move(*v));
    else
      result.droppedKeys.push_back(key);
  }
  if (!result.droppedKeys.empty()) {
    fs::path aside = asideName(file);
    std::error_code ec;
    fs::copy_file(file, aside, ec);
    if (!ec) result.copiedAs = aside;
    std::string line = "Settings file " + file.string() + ": ignored " +
                       std::to_string(result.droppedKeys.size()) +
                       " entries of an unsupported type";
    logLine(line + (ec ? " (no copy kept: " + ec.message() + ")"
                       : "; the original is kept as " + aside.string()));
  }
  return result;
}

std::string SettingsFile::serialize(const SettingsMap& values) {
  json object = json::object();
  for (const auto& [key, value] : values) object[key] = toJson(value);
  // Invalid UTF-8 in a key or text is replaced rather than failing the whole file.
  return object.dump(1, ' ', false, json::error_handler_t::replace);
}

SettingsFile::Written SettingsFile::write(const fs::path& file, const std::string& content) {
  auto fail = [&](const std::string& what) {
    logLine("Settings file " + file.string() + " could not be written: " + what);
    return Written{false, what};
  };
  std::error_code ec;
  fs::path target = file;
  if (fs::is_symlink(file, ec)) {
    // The user's link (to a dotfile kept elsewhere) stays; the file it leads to is written.
    target = fs::canonical(file, ec);
    if (ec || !fs::is_regular_file(target, ec)) return fail("it is a link that leads to no file");
  } else {
    try {
      makePrivateFolder(file.parent_path());
    } catch (const fs::filesystem_error& e) {
      return fail(e.code().message());
    }
  }
  fs::path temp = target;
  temp += ".tmp";
  // Whatever stands at the temporary name (a stale file, a link, a FIFO) is removed, never
  // followed or opened, and the file is made anew there, by this call alone.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return fail(std::strerror(errno));
  int fd = private_files::openForWriting(temp.string(), O_EXCL, private_files::kFileMode);
  if (fd < 0) return fail(std::strerror(errno));
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      fs::remove(temp, ec);
      return fail(std::strerror(err));
    }
    done += static_cast<size_t>(n);
  }
  int err = ::fsync(fd) != 0 ? errno : 0;
  if (::close(fd) != 0 && !err) err = errno;
  if (err) {
    fs::remove(temp, ec);
    return fail(std::strerror(err));
  }
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code removed;
    fs::remove(temp, removed);
    return fail(ec.message());
  }
  return Written{true, ""};
}

}  // namespace corvelo
