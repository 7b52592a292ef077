#include "lib/utils/settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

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
  std::error_code dirCheck;
  if (fs::is_directory(file, dirCheck)) {
    result.error = "a folder is in the way";
    return result;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    int err = errno;
    std::error_code ec;
    if (!fs::exists(file, ec) && !ec) {
      result.ok = true;
      return result;
    }
    result.error = std::strerror(err);
    return result;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    result.error = "read failed";
    return result;
  }
  in.close();
  result.ok = true;

  json parsed;
  std::string problem;
  try {
    parsed = json::parse(text.str());
    if (!parsed.is_object()) problem = std::string("not a JSON object but ") + parsed.type_name();
  } catch (const json::parse_error& e) {
    problem = "not JSON";
  }
  if (!problem.empty()) {
    fs::path aside = asideName(file);
    std::error_code ec;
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

bool SettingsFile::write(const fs::path& file, const std::string& content) {
  auto fail = [&](const std::string& what) {
    logLine("Settings file " + file.string() + " could not be written: " + what);
    return false;
  };
  std::error_code ec;
  try {
    makePrivateFolder(file.parent_path());
  } catch (const fs::filesystem_error& e) {
    return fail(e.code().message());
  }
  fs::path temp = file;
  temp += ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
  fs::rename(temp, file, ec);
  if (ec) {
    fs::remove(temp, ec);
    return fail(ec.message());
  }
  return true;
}

}  // namespace corvelo
