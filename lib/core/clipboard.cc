/*
 * Implements the real clipboard with GTK's CLIPBOARD selection on the default display; without a
 * display, reads give nothing and writes fail. A read suspends its coroutine in TextRequest until
 * GTK's callback delivers the text.
 */
#include "lib/core/clipboard.h"

#include <gtk/gtk.h>

#include <coroutine>
#include <memory>

namespace corvelo {
namespace {

// The display's CLIPBOARD selection; reads wait for its owner's answer on the main loop.
class DisplayClipboard final : public Clipboard {
 public:
  Task<std::optional<std::string>> readText() override {
    ::GtkClipboard* clipboard = selection();
    if (!clipboard) co_return std::nullopt;
    co_return co_await TextRequest{clipboard};
  }

  bool writeText(const std::string& text) override {
    ::GtkClipboard* clipboard = selection();
    if (!clipboard) return false;
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    // Hands the text to a clipboard manager, if one runs, so it can stay available after this
    // process exits.
    gtk_clipboard_store(clipboard);
    return true;
  }

 private:
  static ::GtkClipboard* selection() {
    GdkDisplay* display = gdk_display_get_default();
    return display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
  }

  struct TextRequest {
    ::GtkClipboard* clipboard;
    std::optional<std::string> result{};
    std::coroutine_handle<> waiter{};

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
      waiter = handle;
      // this lives in the suspended coroutine's frame, so received can write into it until it
      // resumes the waiter.
      gtk_clipboard_request_text(clipboard, &TextRequest::received, this);
    }
    std::optional<std::string> await_resume() { return std::move(result); }

    static void received(::GtkClipboard*, const gchar* text, gpointer data) {
      auto* request = static_cast<TextRequest*>(data);
      // A null text, when the clipboard holds no text, leaves result empty.
      if (text) request->result = std::string(text);
      request->waiter.resume();
    }
  };
};

}  // namespace

Clipboard& Clipboard::system() {
  static DisplayClipboard clipboard;
  return clipboard;
}

}  // namespace corvelo
