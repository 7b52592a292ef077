/*
 * Turns a text into a QR module matrix with libqrencode and draws it. encodeQrCode copies the
 * library's module bytes into a QrMatrix. QrCodeView, a stack of a drawing area and an error
 * label, keeps the matrix from setText and paints it on each draw signal. Empty text gives no
 * matrix and a plain white square, while text that no code can hold shows the label instead.
 */
#include "lib/screens/toolbox/app_download/qr_code.h"

#include <qrencode.h>

#include <memory>

namespace corvelo {

// Version 0 lets the library choose the smallest version that fits, at level L in 8-bit mode,
// case-sensitive. Only bit 0 of each data byte is the module colour, so the other bits are masked
// off.
std::optional<QrMatrix> encodeQrCode(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // Null when the text does not fit even the largest version; never dereferenced then.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), &QRcode_free);
  if (!code) return std::nullopt;
  QrMatrix matrix;
  matrix.width = code->width;
  matrix.modules.resize(static_cast<size_t>(code->width) * code->width);
  for (size_t i = 0; i < matrix.modules.size(); ++i) matrix.modules[i] = code->data[i] & 1;
  return matrix;
}

QrCodeView::QrCodeView(const std::string& name, int size) {
  set_name(name);
  set_size_request(size, size);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_START);
  area_.set_size_request(size, size);
  area_.signal_draw().connect(sigc::mem_fun(*this, &QrCodeView::draw));
  message_.set_name(name + ".too_long");
  message_.set_line_wrap(true);
  message_.set_justify(Gtk::JUSTIFY_CENTER);
  message_.set_max_width_chars(24);
  message_.get_style_context()->add_class("error-text");
  add(area_, "code");
  add(message_, "too_long");
  get_style_context()->add_class("qr-code");
}

void QrCodeView::setText(const std::string& text, const std::string& tooLongMessage) {
  matrix_ = encodeQrCode(text);
  tooLong_ = !text.empty() && !matrix_;
  message_.set_text(tooLongMessage);
  set_visible_child(tooLong_ ? static_cast<Gtk::Widget&>(message_) : area_);
  area_.queue_draw();
}

bool QrCodeView::draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Uses the smaller side so the code stays square. With a quiet zone of 2 modules on each side, a
  // 25-wide code in 256 pixels gets 256 / 29 ≈ 8.83 pixels per module.
  const double side = std::min(area_.get_allocated_width(), area_.get_allocated_height());
  cr->set_source_rgb(1, 1, 1);
  cr->rectangle(0, 0, side, side);
  cr->fill();
  if (!matrix_) return true;
  constexpr int kQuietZone = 2;
  const double module = side / (matrix_->width + 2 * kQuietZone);
  // Without antialiasing, neighbouring module rectangles meet without grey seams.
  cr->set_antialias(Cairo::ANTIALIAS_NONE);
  cr->set_source_rgb(0, 0, 0);
  for (int y = 0; y < matrix_->width; ++y) {
    for (int x = 0; x < matrix_->width; ++x) {
      if (!matrix_->dark(x, y)) continue;
      cr->rectangle((x + kQuietZone) * module, (y + kQuietZone) * module, module, module);
    }
  }
  // Every dark module is added to one path and filled in a single call.
  cr->fill();
  return true;
}

}  // namespace corvelo
