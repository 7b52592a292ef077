#pragma once
// What the translation lookup and the views see of the translation controller: the loaded
// locale tables and the signal of a locale change. The controller loads and owns them; the
// layers below it reach it only through this interface.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

namespace corvelo {

class TranslationSource {
 public:
  using Texts = std::map<std::string, std::string, std::less<>>;
  using Table = std::map<std::string, Texts, std::less<>>;

  virtual ~TranslationSource() = default;
  virtual const Table& translations() const = 0;
  // Codes in the order they were loaded (the last load of a code counts).
  virtual const std::vector<std::string>& loadOrder() const = 0;
  // Emitted whenever the current locale is set.
  virtual sigc::signal<void()>& signalLocaleChanged() = 0;
};

}  // namespace corvelo
