/*
 * Tests for ImageLoader and its helpers. They check how data URIs are decoded, how data, file and
 * HTTP sources each yield a picture or none, and how one loader shares and caches a picture per
 * source while evicting its oldest sources. They also cover how decodeImage caps a picture to what
 * a view shows, and how paths holding no regular file are refused at once. Every load answers
 * through a callback run from the main loop, so each test spins runLoopUntil until its Outcome is
 * marked arrived.
 */
#include "lib/markdown_renderer/image_loader.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lib/core/async/offload.h"
#include "lib/core/async/run_until_done.h"

namespace corvelo::markdown {
namespace {

// Pictures are wrapped in C++ objects: the wrappers must be known first.
class ImageLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { Gtk::Main::init_gtkmm_internals(); }
};

// A picture of `width` × `height` as PNG bytes.
std::string pngBytes(int width, int height) {
  auto picture = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, width, height);
  picture->fill(0x20A020FF);
  gchar* buffer = nullptr;
  gsize size = 0;
  // save_to_buffer hands back a buffer the caller owns, so its bytes are copied into the string
  // before g_free.
  picture->save_to_buffer(buffer, size, "png");
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

std::string base64Of(const std::string& bytes) {
  // g_base64_encode returns a newly allocated string, copied and then freed the same way.
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

TEST(DataUri, Payloads) {
  struct Case {
    const char* what;
    std::string uri;
    std::optional<std::string> bytes;
  };
  // The same payload as the first case, split by a newline, a space and CRLF: the expected bytes
  // are equal, so whitespace inside base64 must be skipped.
  const std::string wrapped = "data:image/png;base64,aGVs\n bG8g\r\nd29y bGQ=";
  for (const Case& c : std::vector<Case>{
           {"base64", "data:image/png;base64,aGVsbG8gd29ybGQ=", "hello world"},
           {"base64 broken into lines", wrapped, "hello world"},
           {"letters in any case", "DATA:image/png;BASE64,aGVsbG8=", "hello"},
           {"percent-encoded", "data:image/svg+xml,%3Csvg%2F%3E a%zz", "<svg/> a%zz"},
           {"no type", "data:,plain", "plain"},
           {"not base64", "data:image/png;base64,aGVs*bG8=", std::nullopt},
           {"no comma", "data:image/png;base64", std::nullopt},
           {"empty payload", "data:image/png;base64,", std::nullopt},
           {"over the cap", "data:," + std::string(65, 'x'), std::nullopt},
           {"base64 over the cap", "data:;base64," + base64Of(std::string(70, 'x')), std::nullopt},
           {"another scheme", "https://a.example/x.png", std::nullopt}}) {
    // The cap of 64 bytes separates the cases: 65 literal bytes are refused, and so is base64 that
    // decodes to 70 bytes, while an invalid escape like %zz is kept as it stands.
    EXPECT_EQ(dataUriBytes(c.uri, 64), c.bytes) << c.what;
  }
}

// A loopback server that counts the requests for its one picture.
class PictureServer {
 public:
  PictureServer() {
    server_.Get("/p.png", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      // The delay keeps the first request in flight, so the second load must join it rather than
      // start a fetch of its own; the test then expects one hit.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the second ask comes first
      res.set_content(pngBytes(30, 20), "image/png");
    });
    // With at most one request per connection, each connection closes after its answer.
    server_.set_keep_alive_max_count(1);
    // Binding to any free loopback port keeps parallel test runs apart; url() builds on the port
    // found here.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks, so it runs on its own thread until stop() in the destructor makes
    // it return and the join can finish.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PictureServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/p.png"; }
  std::atomic<int> hits{0};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

struct Outcome {
  bool arrived = false;
  Glib::RefPtr<Gdk::Pixbuf> picture;
};

// The callback holds the Outcome by reference, so the Outcome must outlive the load; a second call
// fails the test.
ImageLoader::Callback into(Outcome& outcome) {
  return [&outcome](Glib::RefPtr<Gdk::Pixbuf> picture) {
    EXPECT_FALSE(outcome.arrived) << "told twice";
    outcome.arrived = true;
    outcome.picture = picture;
  };
}

TEST_F(ImageLoaderTest, SourcesGiveTheirPictureOrNone) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("corvelo-images-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string made = folder.string();
  const std::string file = made + "/p.png";
  std::ofstream(file, std::ios::binary) << pngBytes(12, 7);
  struct Case {
    const char* what;
    std::string src;
    int width = 0;  // 0: no picture
  };
  ImageLoader loader;
  for (const Case& c :
       std::vector<Case>{{"data image", "data:image/png;base64," + base64Of(pngBytes(8, 5)), 8},
                         {"absolute file", "file://" + file, 12},
                         {"missing file", "file://" + made + "/nope.png", 0},
                         {"data that is no picture", "data:,not a picture", 0},
                         {"relative path without a scheme", "no-scheme.png", 0},
                         {"another scheme", "ftp://127.0.0.1/p.png", 0}}) {
    Outcome outcome;
    loader.load(c.src, into(outcome));
    // The ten-second limit keeps a source that never answers from hanging the loop.
    runLoopUntil([&] { return outcome.arrived; }, std::chrono::seconds(10));
    if (c.width == 0) {
      EXPECT_FALSE(outcome.picture) << c.what;
    } else {
      ASSERT_TRUE(outcome.picture) << c.what;
      EXPECT_EQ(outcome.picture->get_width(), c.width) << c.what;
    }
  }
  std::filesystem::remove_all(folder);
}

TEST_F(ImageLoaderTest, OneSourceIsLoadedOnceAndThenAnsweredAtOnce) {
  PictureServer server;
  ImageLoader loader;
  Outcome first, second;
  loader.load(server.url(), into(first));
  loader.load(server.url(), into(second));
  runLoopUntil([&] { return first.arrived && second.arrived; }, std::chrono::seconds(10));
  ASSERT_TRUE(first.picture);
  // Both waiting loads get the very same pixbuf, not two decodes.
  EXPECT_EQ(first.picture, second.picture);
  EXPECT_EQ(first.picture->get_width(), 30);

  Outcome again;
  loader.load(server.url(), into(again));
  // A cached source is answered inside load itself, before the loop runs again.
  EXPECT_TRUE(again.arrived) << "a picture loaded before waits for the loop";
  EXPECT_EQ(again.picture, first.picture);
  EXPECT_EQ(server.hits.load(), 1);

  // Another loader (another view) asks again.
  ImageLoader other;
  Outcome elsewhere;
  other.load(server.url(), into(elsewhere));
  runLoopUntil([&] { return elsewhere.arrived; }, std::chrono::seconds(10));
  // The cache belongs to each loader, so a second loader fetches again and the server counts two
  // hits.
  EXPECT_EQ(server.hits.load(), 2);
}

TEST_F(ImageLoaderTest, OnlyTheNewestSourcesAreKept) {
  ImageLoader loader;
  std::vector<std::string> sources;
  // Seventy distinct sources, widths 1 to 70, so each picture shows which source it came from.
  for (int i = 0; i < 70; ++i)
    sources.push_back("data:image/png;base64," + base64Of(pngBytes(1 + i, 1)));
  std::vector<Outcome> outcomes(sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    loader.load(sources[i], into(outcomes[i]));
    // Each source finishes loading before the next, so their order of age is fixed.
    runLoopUntil([&] { return outcomes[i].arrived; }, std::chrono::seconds(10));
  }
  Outcome oldest, newest;
  loader.load(sources.front(), into(oldest));
  loader.load(sources.back(), into(newest));
  // After seventy loads the first source has been dropped, so its answer is not immediate, while
  // the last is still cached.
  EXPECT_FALSE(oldest.arrived) << "every source ever loaded is kept";
  EXPECT_TRUE(newest.arrived);
  runLoopUntil([&] { return oldest.arrived; }, std::chrono::seconds(10));
  // Loaded afresh, the oldest source still gives its own picture, width 1.
  EXPECT_EQ(oldest.picture->get_width(), 1);
}

// A PNG that only declares its size: the signature and a header of width × height, the pixels
// never coming (as a 431 KB PNG of one colour declares 20000 × 20000).
std::string pngDeclaring(uint32_t width, uint32_t height) {
  // The reflected CRC-32 that PNG chunks end with; 0u - (crc & 1u) is all ones when the low bit is
  // set and zero otherwise, choosing whether the polynomial is applied.
  auto crc32 = [](const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  auto big = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  std::string header = "IHDR" + big(width) + big(height) + std::string("\x08\x02\x00\x00\x00", 5);
  // The first piece of the pixels' stream, after which a reader knows the header is whole.
  std::string data = "IDAT" + std::string("\x78\x9c\x00\x00", 4);
  // Signature, then a chunk of length 13 (width 4 + height 4 + five bytes), its CRC over type and
  // data, then a 4-byte IDAT chunk; big() writes each number big-endian.
  return std::string("\x89PNG\r\n\x1a\n", 8) + big(13) + header + big(crc32(header)) + big(4) +
         data + big(crc32(data));
}

// A picture is decoded to at most what a view shows: one with more pixels than any view has
// is refused before its pixels (its size kept for the notice), a wide one scaled as it loads.
TEST_F(ImageLoaderTest, PicturesAreDecodedToWhatAViewShows) {
  // Only the header exists, so refusing this picture proves the size is judged before any pixels
  // are read.
  const DecodedImage huge = decodeImage(pngDeclaring(20000, 20000));
  EXPECT_TRUE(huge.tooLarge);
  EXPECT_FALSE(huge.picture);
  EXPECT_EQ(huge.width, 20000);

  const DecodedImage wide = decodeImage(pngBytes(3000, 1000));
  ASSERT_TRUE(wide.picture);
  EXPECT_EQ(wide.picture->get_width(), kMaxImageSide);
  // The 3000 × 1000 picture is narrowed to kMaxImageSide with its 3:1 ratio kept, giving a height
  // of 853.
  EXPECT_EQ(wide.picture->get_height(), 853);
  const DecodedImage small = decodeImage(pngBytes(30, 20));
  ASSERT_TRUE(small.picture);
  // A picture within the limits keeps its own size.
  EXPECT_EQ(small.picture->get_width(), 30);

  ImageLoader loader;
  Outcome outcome;
  const std::string src = "data:image/png;base64," + base64Of(pngDeclaring(20000, 20000));
  loader.load(src, into(outcome));
  runLoopUntil([&] { return outcome.arrived; });
  EXPECT_FALSE(outcome.picture);
  // The loader keeps the declared size of a refused picture, for the notice shown in its place.
  EXPECT_EQ(loader.refusedSize(src), std::make_optional(std::pair(20000, 20000)));
}

TEST_F(ImageLoaderTest, TooLargeAPictureIsNone) {
  PictureServer server;
  // A 40-byte cap is smaller than any PNG the server sends, so the download is refused.
  ImageLoader loader(ImageLoader::Limits{.maxBytes = 40});
  Outcome outcome;
  loader.load(server.url(), into(outcome));
  runLoopUntil([&] { return outcome.arrived; }, std::chrono::seconds(10));
  EXPECT_FALSE(outcome.picture);
}

// The resident memory of this process, in bytes.
size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  // The second field of statm is the count of resident pages.
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// What the world may have put at a picture's path instead of a picture: each is refused at
// once with a reason, with no worker held and no memory taken, and the pool serves on.
TEST_F(ImageLoaderTest, APathThatHoldsNoPictureFileIsRefusedAtOnce) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("corvelo-odd-images-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // Sixteen FIFOs nobody writes to: as many as the pool has workers.
  std::vector<std::string> fifos;
  for (int i = 0; i < 16; ++i) {
    fifos.push_back((folder / ("fifo" + std::to_string(i) + ".png")).string());
    ASSERT_EQ(mkfifo(fifos.back().c_str(), 0600), 0);
  }
  const std::string large = (folder / "large.png").string();
  // The comma creates the file through a temporary ofstream, closed at once, then extends it to 40
  // MiB without writing data, so it is sparse and takes no disk.
  std::filesystem::resize_file((std::ofstream(large), large), 40u << 20);  // sparse, past the cap
  struct Case {
    const char* what;
    std::string src;
    const char* reason;
  };
  std::vector<Case> cases = {{"an endless device", "file:///dev/zero", "not a regular file"},
                             {"a folder", "file://" + folder.string(), "Is a directory"},
                             {"a file past the cap", "file://" + large, "larger than expected"}};
  for (const std::string& fifo : fifos)
    cases.push_back({"a FIFO", "file://" + fifo, "not a regular file"});
  ImageLoader loader;
  const size_t before = residentBytes();
  std::vector<Outcome> outcomes(cases.size());
  // All loads start before any wait, so if a FIFO open blocked, the sixteen FIFOs would hold every
  // worker at the same moment.
  for (size_t i = 0; i < cases.size(); ++i) loader.load(cases[i].src, into(outcomes[i]));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    runLoopUntil([&] { return outcomes[i].arrived; }, std::chrono::seconds(30));
    ASSERT_TRUE(outcomes[i].arrived);
    EXPECT_FALSE(outcomes[i].picture);
    // failure() gives the reason text for a source, checked here to contain the expected phrase.
    EXPECT_NE(loader.failure(cases[i].src).find(cases[i].reason), std::string::npos)
        << loader.failure(cases[i].src);
  }
  // The sparse 40 MiB file must not be read into memory: resident size may grow by at most 50 MiB.
  EXPECT_LE(residentBytes(), before + (50u << 20)) << "no more than 50 MB taken";
  // Every worker is free for the next job.
  std::vector<Task<int>> jobs;
  // Sixteen trivial jobs, one per worker, must all finish with their own value, showing no worker
  // is stuck on a FIFO.
  for (int i = 0; i < 16; ++i) jobs.push_back(offload([i] { return i; }));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(runUntilDone(std::move(jobs[i])), i);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace corvelo::markdown
