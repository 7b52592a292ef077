#pragma once
// Loads the pictures of markdown images: network images only over http or https, bounded in
// size and time; "file://" images from the images folder of the user's documents (or an
// absolute path), regular files only, read within the size bound; "data:" images from their own
// text. Reading and decoding happen off the UI thread. A picture (or the failure to get it) is kept
// by its source for as long as the loader lives, so a block built again (an answer streaming on)
// shows it at once.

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

// No view shows more than this many pixels of one image: a larger one is not decoded (a
// 431 KB PNG can declare 20000 × 20000, 1.6 GB once decoded). One up to it is scaled at load
// to fit kMaxImageSide, the most a line of any view is wide.
inline constexpr int64_t kMaxImagePixels = 4096 * 4096;
inline constexpr int kMaxImageSide = 2560;

// What decoding gave: the picture, or none; the size the image declares, when it did.
struct DecodedImage {
  Glib::RefPtr<Gdk::Pixbuf> picture;
  int width = 0, height = 0;
  bool tooLarge = false;  // more than kMaxImagePixels: refused before its pixels were decoded
  std::string failure;    // why there is no picture, when the bytes could not be had
};

// Decodes image bytes (any format GdkPixbuf reads), within the limits above.
DecodedImage decodeImage(const std::string& bytes);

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

  // For a source that gave no picture because it was too large: the size it declares.
  std::optional<std::pair<int, int>> refusedSize(const std::string& src) const;
  // For a source whose bytes could not be had (a file that is none, too large, missing): why.
  std::string failure(const std::string& src) const;

 private:
  struct Entry {
    bool done = false;
    Glib::RefPtr<Gdk::Pixbuf> picture;
    std::optional<std::pair<int, int>> refusedSize;
    std::string failure;
    std::vector<Callback> waiting;
  };
  // How many sources, and how many bytes of pictures and sources, are kept once loaded (the
  // oldest go first; the newest always stays).
  static constexpr size_t kKept = 64;
  static constexpr size_t kKeptBytes = 64 * 1024 * 1024;

  Task<void> run(std::string src);
  // Static: the loader may go while a picture is on its way.
  static Task<std::string> fetch(std::string url, Limits limits);
  void finish(const std::string& src, DecodedImage decoded);

  Limits limits_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> loaded_;  // sources done, oldest first
  size_t keptBytes_ = 0;
  Lifetime lifetime_;
};

// The bytes of a "data:" URI ("data:[type][;base64],payload", the payload base64 or
// percent-encoded); nothing when it is not one or decodes to more than `maxBytes`.
std::optional<std::string> dataUriBytes(std::string_view uri, size_t maxBytes);

}  // namespace corvelo::markdown
