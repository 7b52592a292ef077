#pragma once

#include <optional>
#include <string>

#include "lib/core/async/task.h"

namespace corvelo {

// The desktop's clipboard as plain text. Pages take it by reference so tests can hand them a
// clipboard of their own; system() is the display's real one.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text, or nothing when it holds none.
  virtual Task<std::optional<std::string>> readText() = 0;
  // False when the text could not be put on the clipboard.
  virtual bool writeText(const std::string& text) = 0;

  static Clipboard& system();
};

// A clipboard held in memory, for tests and for machines without a display.
class MemoryClipboard : public Clipboard {
 public:
  Task<std::optional<std::string>> readText() override { co_return text; }
  bool writeText(const std::string& value) override {
    text = value;
    return true;
  }
  std::optional<std::string> text;
};

}  // namespace corvelo
