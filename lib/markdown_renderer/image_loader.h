#pragma once
// Loads the pictures of markdown images: network images only over http or https, bounded in
// size and time; "file://" images from the images folder of the user's documents (or an
// absolute path); "data:" images from their own text. Reading and decoding happen off the UI
// thread. A picture (or the failure to get it) is kept by its source for as long as the
// loader lives, so a block built again (an answer streaming on) shows it at once.

#include <gtkmm.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/core/async/lifetime.h"
#include "lib/core/async/task.h"

namespace corvelo::markdown {

class ImageLoader {
 public:
  struct Limits {
    size_t maxBytes = 20 * 1024 * 1024;
    std::chrono::milliseconds timeLimit{30000};
  };

  ImageLoader() = default;
  explicit ImageLoader(Limits limits) : limits_(limits) {}

  // Null when the picture cannot be had. The callback runs on the UI thread, only while
  // the loader lives: at once when the source was loaded before, else when it arrives (one
  // load for every caller that asked meanwhile).
  using Callback = std::function<void(Glib::RefPtr<Gdk::Pixbuf>)>;
  void load(const std::string& src, Callback done);

  // Where a "file://" source's remainder points: an absolute path as it is, a relative one
  // inside "images" in the documents folder.
  static std::filesystem::path localImagePath(const std::string& remainder);

 private:
  struct Entry {
    bool done = false;
    Glib::RefPtr<Gdk::Pixbuf> picture;
    std::vector<Callback> waiting;
  };
  // How many sources, and how many bytes of pictures and sources, are kept once loaded (the
  // oldest go first; the newest always stays).
  static constexpr size_t kKept = 64;
  static constexpr size_t kKeptBytes = 64 * 1024 * 1024;

  Task<void> run(std::string src);
  // Static: the loader may go while a picture is on its way.
  static Task<std::string> fetch(std::string url, Limits limits);
  void finish(const std::string& src, Glib::RefPtr<Gdk::Pixbuf> picture);

  Limits limits_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> loaded_;  // sources done, oldest first
  size_t keptBytes_ = 0;
  Lifetime lifetime_;
};

// Decodes image bytes (any format GdkPixbuf reads); null when they are not an image.
Glib::RefPtr<Gdk::Pixbuf> decodeImage(const std::string& bytes);

// The bytes of a "data:" URI ("data:[type][;base64],payload", the payload base64 or
// percent-encoded); nothing when it is not one or decodes to more than `maxBytes`.
std::optional<std::string> dataUriBytes(std::string_view uri, size_t maxBytes);

}  // namespace corvelo::markdown
