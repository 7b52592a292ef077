/*
 * Builds the minidlna configuration text from corvelu's options, places its state folder under the
 * user's cache, and derives a device UUID from the device id. The UUID is name-based, so the same
 * device id yields the same UUID and serial at every start.
 */
#include "tools/corvelu/minidlna_config.h"

#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace corvelu {

std::string device_uuid(const std::string& device_id) {
  // The DNS namespace of RFC 4122 with our own name prefix.
  static const unsigned char ns[16] = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                       0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  std::string name(reinterpret_cast<const char*>(ns), 16);
  name += "corvelu-media-server:" + device_id;
  unsigned char hash[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(name.data()), name.size(), hash);
  // Sets the version nibble to 5 and the variant bits to the RFC 4122 form. Only the first 16 of
  // the 20 hash bytes are printed, as 36 characters plus the terminating null.
  hash[6] = static_cast<unsigned char>((hash[6] & 0x0f) | 0x50);
  hash[8] = static_cast<unsigned char>((hash[8] & 0x3f) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", hash[0],
                hash[1], hash[2], hash[3], hash[4], hash[5], hash[6], hash[7], hash[8], hash[9],
                hash[10], hash[11], hash[12], hash[13], hash[14], hash[15]);
  return text;
}

std::filesystem::path state_folder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // Only an absolute XDG_CACHE_HOME is used; a relative or empty one falls back to HOME/.cache.
  if (cache && *cache == '/') return std::filesystem::path(cache) / "corvelu";
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') throw std::runtime_error("neither XDG_CACHE_HOME nor HOME is set");
  return std::filesystem::path(home) / ".cache" / "corvelu";
}

std::string minidlna_config_text(const MediaOptions& o, const std::filesystem::path& folder) {
  const std::string uuid = device_uuid(o.device_id);
  // The serial is the first 8 hex digits of the UUID, so it stays fixed along with it.
  std::string serial = uuid.substr(0, 8);
  std::string text;
  text += "# Written by corvelu at every start; changes here are replaced.\n";
  text += "port=" + std::to_string(o.server_port) + "\n";
  text += "friendly_name=" + o.device_name + "\n";
  text += "media_dir=" + o.share_path + "\n";
  text += "db_dir=" + (folder / "db").string() + "\n";
  text += "log_dir=" + (folder / "log").string() + "\n";
  text += "uuid=" + uuid + "\n";
  text += "serial=" + serial + "\n";
  text += "model_name=Corvelo Media Server\n";
  text += "inotify=yes\n";
  text += "album_art_names=Cover.jpg/cover.jpg/Folder.jpg/folder.jpg\n";
  return text;
}

}  // namespace corvelu
