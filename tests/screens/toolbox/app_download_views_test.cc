// The app download page under the test desktop's display: it opens from the acceleration
// frame, shows the help text or the pairing code by the settings, and draws its QR codes.
#include "fixtures/config_host_standin.h"
#include "lib/core/clipboard.h"
#include "lib/core/deployment.h"
#include "lib/markdown_renderer/markdown_content_widget.h"
#include "lib/screens/acceleration/network_acceleration_page.h"
#include "lib/screens/toolbox/app_download/app_download_page_view.h"
#include "lib/screens/toolbox/app_download/qr_code.h"
#include "ui/app_texts.h"
#include "ui/gtk_warnings.h"
#include "toolbox_view_test_base.h"

namespace corvelo {
namespace {

// Opens AppDownloadPageView in a window of its own, records the clipboard and notices, and uses an
// openUrl that always succeeds.
class AppDownloadViewTest : public testing::ToolboxViewTest {
 protected:
  AppDownloadPageView& openPage() {
    AppDownload::Services services;
    services.clipboard = &clipboard;
    services.notice = [this](const PageNotice& n) { notices.push_back(n.text); };
    services.openUrl = [](std::string) -> Task<bool> { co_return true; };
    window = std::make_unique<Gtk::Window>();
    // make_managed hands the view to the window, which deletes it with itself, so page is valid
    // only while window lives.
    page = Gtk::make_managed<AppDownloadPageView>(std::move(services));
    window->add(*page);
    window->show_all();
    // Waits until initializeApp has read the settings, then drains what is still pending before
    // the caller inspects the widgets.
    runLoopUntil([&] { return page->page().state().loaded; });
    drain();
    return *page;
  }

  testing::ConfigHostStandin host;
  ScopedDeployment deployment{
      Deployment::fromJson({{"netConfigBaseUrl", host.baseUrl()},
                            {"pairingPassphrase", "0123456789abcdefghijklmnopqrstu"}})};
  MemoryClipboard clipboard;
  std::vector<std::string> notices;
  std::unique_ptr<Gtk::Window> window;
  AppDownloadPageView* page = nullptr;
};

TEST_F(AppDownloadViewTest, TheFrameShowsThePageWithItsFiveTabs) {
  // showTab opens the frame's "app_download" tab. The result must be this view, with a notebook of
  // five pages.
  auto* shown = dynamic_cast<AppDownloadPageView*>(showTab("app_download"));
  ASSERT_NE(shown, nullptr);
  // The wait keeps the test alive until the page's settings are read, so no loading work is still
  // running when the test ends.
  EXPECT_EQ(shown->tabs().get_n_pages(), 5);
  runLoopUntil([&] { return shown->page().state().loaded; });
}

// Its tab pages are members of the view: leaving the page takes them out quietly.
TEST_F(AppDownloadViewTest, LeavingThePageWarnsNothing) {
  // GtkWarnings records warnings raised while it exists. Walking the accessibles first means
  // destroying the window also tears down those objects.
  testing::GtkWarnings warnings;
  openPage();
  testing::GtkWarnings::exploreAccessibles(GTK_WIDGET(window->gobj()));
  window.reset();
  drain();
  // The message after << is evaluated only when the expectation fails, which is the only time
  // front() is read, and then seen is not empty.
  EXPECT_TRUE(warnings.seen.empty()) << warnings.seen.front();
}

TEST_F(AppDownloadViewTest, DefaultsShowOnlyTheFetchedHelpText) {
  // With the default settings (useBackTxtLink true) the iOS tab loads this help text as markdown.
  host.answer("/corvel/help/iosback.txt", {200, "## Pairing help", "text/plain"});
  openPage();
  auto& help = control<markdown::MarkdownContentWidget>(*page, "app_download.ios.help_text");
  runLoopUntil([&] { return !help.state().isLoading(); });
  EXPECT_EQ(help.state().loadedText(), "## Pairing help");
  // In this mode the pairing button and the QR view are not built at all, so lookups by name find
  // nothing.
  EXPECT_EQ(ui::findControlWidget(*page, "app_download.ios.generate_qrcode"), nullptr);
  EXPECT_EQ(ui::findControlWidget(*page, "app_download.ios.qrcode"), nullptr);
}

TEST_F(AppDownloadViewTest, ThePairingButtonPutsTheCodeInTheQrCode) {
  testing::AppTexts texts;  // the instructions name the companion app in their text
  // With useBackTxtLink off, the iOS tab shows the instructions, a QR code of the
  // ios_share_servers link, and the pairing button.
  setBool("useBackTxtLink", false);
  setString("ios_share_servers", "https://store.example/lumenolink");
  setString("iosAppName", "Pairly");
  openPage();
  EXPECT_NE(label(*page, "app_download.ios.instructions").find("Pairly"), std::string::npos);
  auto* qr = ui::findControl<QrCodeView>(*page, "app_download.ios.qrcode");
  ASSERT_NE(qr, nullptr);
  // QR views are compared by matrix width, which follows from the text's length.
  EXPECT_EQ(qr->matrix()->width, encodeQrCode("https://store.example/lumenolink")->width);
  control<Gtk::Button>(*page, "app_download.ios.generate_qrcode").clicked();
  // Clicking starts generation in the background. The loop waits until the QR content has become
  // an "Encrypt2:" payload.
  runLoopUntil([&] { return page->page().state().iosQrContent.rfind("Encrypt2:", 0) == 0; });
  drain();
  // The QR view is looked up again by name rather than through the earlier pointer.
  qr = ui::findControl<QrCodeView>(*page, "app_download.ios.qrcode");
  ASSERT_NE(qr, nullptr);
  EXPECT_EQ(qr->matrix()->width, encodeQrCode(page->page().state().iosQrContent)->width);
  // The view stays on notebook page 0 after generation.
  EXPECT_EQ(page->tabs().get_current_page(), 0);
}

TEST_F(AppDownloadViewTest, DownloadCardsCopyTheirLinkOrSayItIsMissing) {
  setString("android_down_url", "");
  setString("windows_down_url", "https://dl.example/CorveloSetup.zip");
  openPage();
  // An empty Android link posts link_unavailable for both the copy and the download button; the
  // Windows copy posts link_copied.
  control<Gtk::Button>(*page, "app_download.android.download.copy_link").clicked();
  control<Gtk::Button>(*page, "app_download.android.download.download").clicked();
  control<Gtk::Button>(*page, "app_download.windows.download.copy_link").clicked();
  EXPECT_EQ(clipboard.text, "https://dl.example/CorveloSetup.zip");
  const std::string k = "network_acceleration.app_download.download.";
  EXPECT_EQ(notices, (std::vector<std::string>{k + "link_unavailable", k + "link_unavailable",
                                               k + "link_copied"}));
  auto* androidQr = ui::findControl<QrCodeView>(*page, "app_download.android.qrcode");
  ASSERT_NE(androidQr, nullptr);
  // An empty link gives no matrix and is not flagged too long, matching encodeQrCode("") returning
  // nullopt.
  EXPECT_FALSE(androidQr->matrix()) << "an empty link draws an empty box";
  EXPECT_FALSE(androidQr->tooLong());
}

TEST_F(AppDownloadViewTest, AQrCodeTooLongShowsAMessageInstead) {
  // A QR view built on its own, named "test.qrcode" with 200 as its second argument.
  QrCodeView view("test.qrcode", 200);
  Gtk::Window holder;
  holder.add(view);
  holder.show_all();
  // 4000 bytes exceed the 2953 that the largest QR code holds, so the stack switches to its
  // "too_long" child and shows the given message.
  view.setText(std::string(4000, 'x'), "too long");
  EXPECT_TRUE(view.tooLong());
  EXPECT_EQ(view.get_visible_child_name(), "too_long");
  EXPECT_EQ(label(view, "test.qrcode.too_long"), "too long");
  // A text that fits flips the stack back to "code" and clears tooLong.
  view.setText("short", "too long");
  EXPECT_FALSE(view.tooLong());
  EXPECT_EQ(view.get_visible_child_name(), "code");
}

}  // namespace
}  // namespace corvelo
