#include "lib/markdown_renderer/image_loader.h"

#include <algorithm>
#include <stdexcept>

#include "common/private_files.h"
#include "lib/core/async/offload.h"
#include "lib/core/http/http_stream.h"

namespace corvelo::markdown {

namespace {
constexpr std::string_view kFilePrefix = "file://";
constexpr std::string_view kDataPrefix = "data:";

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// What a kept source costs: its picture and the source itself (a data: image is its bytes).
size_t bytesOf(const std::string& src, const Glib::RefPtr<Gdk::Pixbuf>& picture) {
  return src.size() + (picture ? static_cast<size_t>(picture->get_byte_length()) : 0);
}

bool isWebUrl(std::string_view url) {
  return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://");
}

}  // namespace

std::optional<std::string> dataUriBytes(std::string_view uri, size_t maxBytes) {
  if (!startsWithNoCase(uri, kDataPrefix)) return std::nullopt;
  const size_t comma = uri.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header = uri.substr(kDataPrefix.size(), comma - kDataPrefix.size());
  const std::string_view payload = uri.substr(comma + 1);
  constexpr std::string_view kBase64 = ";base64";
  const bool base64 = header.size() >= kBase64.size() &&
                      startsWithNoCase(header.substr(header.size() - kBase64.size()), kBase64);
  std::string bytes;
  if (base64) {
    // Whitespace may break a long payload into lines; anything else outside the alphabet is
    // not base64.
    std::string clean;
    clean.reserve(payload.size());
    for (char c : payload) {
      if (g_ascii_isspace(c)) continue;
      if (!g_ascii_isalnum(c) && c != '+' && c != '/' && c != '=') return std::nullopt;
      clean += c;
    }
    if (clean.size() / 4 * 3 > maxBytes + 2) return std::nullopt;
    gsize length = 0;
    guchar* decoded = g_base64_decode(clean.c_str(), &length);
    bytes.assign(reinterpret_cast<const char*>(decoded), length);
    g_free(decoded);
  } else {
    for (size_t i = 0; i < payload.size(); ++i) {
      const int high = i + 2 < payload.size() ? g_ascii_xdigit_value(payload[i + 1]) : -1;
      const int low = high >= 0 ? g_ascii_xdigit_value(payload[i + 2]) : -1;
      if (payload[i] == '%' && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
      } else {
        bytes += payload[i];
      }
      if (bytes.size() > maxBytes) return std::nullopt;
    }
  }
  if (bytes.empty() || bytes.size() > maxBytes) return std::nullopt;
  return bytes;
}

std::filesystem::path ImageLoader::localImagePath(const std::string& remainder) {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  std::filesystem::path folder = documents ? std::filesystem::path(documents)
                                           : std::filesystem::path(g_get_home_dir()) / "Documents";
  return folder / "images" / remainder;  // an absolute remainder replaces the folder
}

DecodedImage decodeImage(const std::string& bytes) {
  DecodedImage decoded;
  try {
    auto loader = Gdk::PixbufLoader::create();
    // The size comes with the header, before any pixel: too many are not decoded at all, and
    // a picture wider than a view is scaled as it loads.
    loader->signal_size_prepared().connect([&](int width, int height) {
      decoded.width = width;
      decoded.height = height;
      if (int64_t(width) * height > kMaxImagePixels) {
        decoded.tooLarge = true;
        loader->set_size(0, 0);  // a size of nothing: the reader stops before any pixel
        return;
      }
      const int side = std::max(width, height);
      if (side > kMaxImageSide) {
        const double scale = double(kMaxImageSide) / side;
        loader->set_size(std::max(1, int(width * scale)), std::max(1, int(height * scale)));
      }
    });
    try {
      loader->write(reinterpret_cast<const guint8*>(bytes.data()), bytes.size());
      loader->close();
    } catch (const Glib::Error&) {
      if (!decoded.tooLarge) throw;
      // The stopped reader's complaint about the rest is expected.
    }
    if (!decoded.tooLarge) decoded.picture = loader->get_pixbuf();
  } catch (const Glib::Error&) {
    decoded.picture.reset();
  }
  return decoded;
}

void ImageLoader::load(const std::string& src, Callback done) {
  auto [at, added] = entries_.try_emplace(src);
  Entry& entry = at->second;
  if (entry.done) {
    done(entry.picture);
    return;
  }
  entry.waiting.push_back(std::move(done));
  if (added) spawn(run(src));
}

std::string ImageLoader::failure(const std::string& src) const {
  auto found = entries_.find(src);
  return found == entries_.end() ? std::string() : found->second.failure;
}

std::optional<std::pair<int, int>> ImageLoader::refusedSize(const std::string& src) const {
  auto found = entries_.find(src);
  return found == entries_.end() ? std::nullopt : found->second.refusedSize;
}

void ImageLoader::finish(const std::string& src, DecodedImage decoded) {
  auto found = entries_.find(src);
  if (found == entries_.end()) return;
  Entry& entry = found->second;
  Glib::RefPtr<Gdk::Pixbuf> picture = decoded.picture;
  entry.done = true;
  entry.picture = picture;
  if (decoded.tooLarge) entry.refusedSize = std::pair(decoded.width, decoded.height);
  entry.failure = std::move(decoded.failure);
  std::vector<Callback> waiting = std::move(entry.waiting);
  entry.waiting.clear();
  loaded_.push_back(src);
  keptBytes_ += bytesOf(src, picture);
  while (loaded_.size() > 1 && (loaded_.size() > kKept || keptBytes_ > kKeptBytes)) {
    auto oldest = entries_.find(loaded_.front());
    keptBytes_ -= bytesOf(oldest->first, oldest->second.picture);
    entries_.erase(oldest);
    loaded_.pop_front();
  }
  // A callback may load again (a block built anew as its text grew): it finds the picture.
  for (Callback& callback : waiting) callback(picture);
}

Task<std::string> ImageLoader::fetch(std::string url, Limits limits) {
  // Anything else (a relative path, another scheme) is no network image.
  if (!isWebUrl(url)) throw std::runtime_error("not a web image");
  HttpRequest request;
  request.url = url;
  request.totalTimeout = limits.timeLimit;
  request.followRedirects = true;  // only ever to http or https
  std::unique_ptr<HttpStream> stream = co_await openHttpStream(std::move(request));
  if (stream->status() != 200)
    throw std::runtime_error("image answered " + std::to_string(stream->status()));
  std::string body;
  while (auto piece = co_await stream->next()) {
    body += *piece;
    if (body.size() > limits.maxBytes) throw std::runtime_error("image too large");
  }
  co_return body;
}

Task<void> ImageLoader::run(std::string src) {
  LifetimeToken alive = lifetime_.token();
  DecodedImage decoded;
  try {
    std::string bytes;
    if (startsWithNoCase(src, kDataPrefix)) {
      const size_t maxBytes = limits_.maxBytes;
      auto decodeUri = [src, maxBytes] {
        std::optional<std::string> decoded = dataUriBytes(src, maxBytes);
        if (!decoded) throw std::runtime_error("not a data image");
        return std::move(*decoded);
      };
      bytes = co_await offload(std::move(decodeUri));
    } else if (src.rfind(kFilePrefix, 0) == 0) {
      const std::filesystem::path path = localImagePath(src.substr(kFilePrefix.size()));
      const size_t maxBytes = limits_.maxBytes;
      // A FIFO would hold the worker, a device fill the memory: a regular file only, read
      // never past the bound.
      auto readFile = [path, maxBytes] {
        std::string read;
        if (const int error =
                private_files::readRegularFile(path.string(), read, {.maxBytes = maxBytes}))
          throw std::runtime_error(private_files::describeReadFailure(path.string(), error));
        return read;
      };
      bytes = co_await offload(std::move(readFile));
    } else {
      auto fetched = fetch(src, limits_);
      bytes = co_await fetched;
    }
    if (!alive) co_return;
    auto decode = [bytes = std::move(bytes)] { return decodeImage(bytes); };
    decoded = co_await offload(std::move(decode));
  } catch (const std::exception& e) {
    decoded = DecodedImage{};  // any failure shows the broken-image view
    // A file refused says why (a FIFO, a device, too large); the web's failures say nothing.
    if (src.rfind(kFilePrefix, 0) == 0) decoded.failure = e.what();
  }
  if (alive) finish(src, std::move(decoded));
}

}  // namespace corvelo::markdown
