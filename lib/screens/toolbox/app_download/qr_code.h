#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>
#include <vector>

namespace corvelo {

// The modules of a QR code, row after row; true is a dark module.
struct QrMatrix {
  int width = 0;
  std::vector<bool> modules;
  bool dark(int x, int y) const { return modules[static_cast<size_t>(y) * width + x]; }
};

// The QR code of a text, at the lowest error correction and the smallest size that holds it;
// none when the text is too long for any QR code (or empty).
std::optional<QrMatrix> encodeQrCode(const std::string& text);

// A QR code drawn with Cairo in a square box, with a quiet zone around it. An empty text
// shows an empty box; a text too long for a QR code shows a message in its place.
class QrCodeView : public Gtk::Stack {
 public:
  QrCodeView(const std::string& name, int size);

  void setText(const std::string& text, const std::string& tooLongMessage);
  bool tooLong() const { return tooLong_; }
  const std::optional<QrMatrix>& matrix() const { return matrix_; }

 private:
  bool draw(const Cairo::RefPtr<Cairo::Context>& cr);

  Gtk::DrawingArea area_;
  Gtk::Label message_;
  std::optional<QrMatrix> matrix_;
  bool tooLong_ = false;
};

}  // namespace corvelo
