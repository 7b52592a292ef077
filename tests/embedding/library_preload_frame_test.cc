/*
 * Checks that preloadLibraryAfterFirstFrame holds back a library's load until the window has
 * painted a frame, and still loads it when no frame can come. The fixture initialises GTK once per
 * suite and builds a fresh toplevel window for each test, which TearDown destroys. isLoaded probes
 * with RTLD_NOLOAD, which never loads anything. The main test first confirms nothing loads while
 * the main loop is idle, then hooks the paint signal and a load waiter before running the loop.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include "embedding/library_preload.h"
#include "tests/embedding/main_loop.h"

using namespace embedding;

namespace {

class LibraryPreloadAfterFirstFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display"; }
  void TearDown() override { gtk_widget_destroy(window_); }

  // Built at fixture construction, after SetUpTestSuite has already initialised GTK.
  GtkWidget* window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
};

bool isLoaded(const char* path) {
  // RTLD_NOLOAD returns a handle only if the library is already mapped; the dlclose undoes the
  // reference the probe took.
  void* library = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (library) dlclose(library);
  return library != nullptr;
}

}  // namespace

TEST_F(LibraryPreloadAfterFirstFrame, BeginsOnceTheShownWindowHasPainted) {
  ASSERT_FALSE(isLoaded(TEST_PRELOAD_LIBRARY_PATH)) << "loaded before the test";
  gtk_widget_show(window_);
  preloadLibraryAfterFirstFrame(window_, TEST_PRELOAD_LIBRARY_PATH);
  // No frame is painted while the loop stands still: a load begun already would show here.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
  while (std::chrono::steady_clock::now() < until && !isLoaded(TEST_PRELOAD_LIBRARY_PATH))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(isLoaded(TEST_PRELOAD_LIBRARY_PATH)) << "begun before the frame";

  bool painted = false;
  // The unary plus turns the lambda into a plain function pointer for G_CALLBACK; painted is set
  // once any frame finishes painting.
  g_signal_connect(gtk_widget_get_frame_clock(window_), "after-paint",
                   G_CALLBACK(+[](GdkFrameClock*, bool* painted) { *painted = true; }), &painted);
  bool told = false, paintedWhenTold = false, loadedWhenTold = false;
  // The waiter records both flags at the moment it is told, so the checks below prove the paint
  // came before the load finished.
  whenLibraryLoaded(TEST_PRELOAD_LIBRARY_PATH, [&] {
    told = true;
    paintedWhenTold = painted;
    loadedWhenTold = isLoaded(TEST_PRELOAD_LIBRARY_PATH);
  });
  // Gives up after two seconds, failing the test instead of hanging.
  ASSERT_TRUE(runMainLoopUntil([&] { return told; }));
  EXPECT_TRUE(paintedWhenTold);
  EXPECT_TRUE(loadedWhenTold);
}

// A window with no frame clock, and one that is realized but never paints, still get their
// library: at once, and at the deadline.
TEST_F(LibraryPreloadAfterFirstFrame, BeginsWithoutAFrameWhenNoneCanCome) {
  // One window is reused: first unrealized, then realized. Each pass uses its own missing path, so
  // the second waiter cannot be satisfied by the first load.
  for (bool realized : {false, true}) {
    SCOPED_TRACE(realized ? "realized, never shown" : "not realized");
    const std::string path = realized ? "/nonexistent/libcorvelo-unpainted.so" : "/nonexistent/libcorvelo-unrealized.so";
    if (realized) gtk_widget_realize(window_);
    preloadLibraryAfterFirstFrame(window_, path);
    bool told = false;
    whenLibraryLoaded(path, [&] { told = true; });
    EXPECT_TRUE(runMainLoopUntil([&] { return told; }));
  }
}
