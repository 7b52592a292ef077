#include "lib/markdown_renderer/image_loader.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lib/core/async/offload.h"
#include "lib/core/http/http_stream.h"

namespace corvelo::markdown {

namespace {
constexpr std::string_view kFilePrefix = "file://";
}

std::filesystem::path ImageLoader::localImagePath(const std::string& remainder) {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  std::filesystem::path folder =
      documents ? std::filesystem::path(documents) : std::filesystem::path(g_get_home_dir()) / "Documents";
  return folder / "images" / remainder;  // an absolute remainder replaces the folder
}

Glib::RefPtr<Gdk::Pixbuf> decodeImage(const std::string& bytes) {
  try {
    auto loader = Gdk::PixbufLoader::create();
    loader->write(reinterpret_cast<const guint8*>(bytes.data()), bytes.size());
    loader->close();
    return loader->get_pixbuf();
  } catch (const Glib::Error&) {
    return {};
  }
}

void ImageLoader::load(const std::string& src, Callback done) { spawn(run(src, std::move(done))); }

Task<std::string> ImageLoader::fetch(std::string url) {
  HttpRequest request;
  request.url = url;
  request.totalTimeout = limits_.timeLimit;
  request.followRedirects = true;  // only ever to http or https
  std::unique_ptr<HttpStream> stream = co_await openHttpStream(std::move(request));
  if (stream->status() != 200) throw std::runtime_error("image answered " + std::to_string(stream->status()));
  std::string body;
  while (auto piece = co_await stream->next()) {
    body += *piece;
    if (body.size() > limits_.maxBytes) throw std::runtime_error("image too large");
  }
  co_return body;
}

Task<void> ImageLoader::run(std::string src, Callback done) {
  LifetimeToken alive = lifetime_.token();
  Glib::RefPtr<Gdk::Pixbuf> picture;
  try {
    std::string bytes;
    if (src.rfind(kFilePrefix, 0) == 0) {
      const std::filesystem::path path = localImagePath(src.substr(kFilePrefix.size()));
      const size_t maxBytes = limits_.maxBytes;
      auto readFile = [path, maxBytes] {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("no such image");
        std::ostringstream out;
        out << in.rdbuf();
        std::string read = out.str();
        if (read.size() > maxBytes) throw std::runtime_error("image too large");
        return read;
      };
      bytes = co_await offload(std::move(readFile));
    } else {
      bytes = co_await fetch(src);
    }
    if (!alive) co_return;
    auto decode = [bytes = std::move(bytes)] { return decodeImage(bytes); };
    picture = co_await offload(std::move(decode));
  } catch (const std::exception&) {
    picture.reset();  // any failure shows the broken-image view
  }
  if (alive) done(picture);
}

}  // namespace corvelo::markdown
