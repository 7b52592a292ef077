#pragma once
// Loads the pictures of markdown images: network images only over http or https, bounded in
// size and time; "file://" images from the images folder of the user's documents (or an
// absolute path). Reading and decoding happen off the UI thread.

#include <gtkmm.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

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
  // the loader lives.
  using Callback = std::function<void(Glib::RefPtr<Gdk::Pixbuf>)>;
  void load(const std::string& src, Callback done);

  // Where a "file://" source's remainder points: an absolute path as it is, a relative one
  // inside "images" in the documents folder.
  static std::filesystem::path localImagePath(const std::string& remainder);

 private:
  Task<void> run(std::string src, Callback done);
  Task<std::string> fetch(std::string url);

  Limits limits_;
  Lifetime lifetime_;
};

// Decodes image bytes (any format GdkPixbuf reads); null when they are not an image.
Glib::RefPtr<Gdk::Pixbuf> decodeImage(const std::string& bytes);

}  // namespace corvelo::markdown
