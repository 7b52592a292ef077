#include "lib/services/backend/multipart_form.h"

#include <random>

namespace corvelo {

namespace {

std::string randomBoundary() {
  static const char* alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937 rng{std::random_device{}()};
  std::string b = "--corvelo-form-";
  for (int i = 0; i < 24; ++i) b += alphabet[rng() % 36];
  return b;
}

// Field names are the service's own keys; quotes and line breaks are escaped all the same
// so that no name can break out of its header.
std::string escapeName(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

MultipartForm buildMultipartForm(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string boundary;
  for (;;) {
    boundary = randomBoundary();
    bool clash = false;
    for (const auto& [k, v] : fields) clash = clash || v.find(boundary) != std::string::npos;
    if (!clash) break;
  }
  MultipartForm form;
  form.contentType = "multipart/form-data; boundary=" + boundary;
  for (const auto& [name, value] : fields) {
    form.body += "--" + boundary + "\r\n";
    form.body += "Content-Disposition: form-data; name=\"" + escapeName(name) + "\"\r\n\r\n";
    form.body += value + "\r\n";
  }
  form.body += "--" + boundary + "--\r\n";
  return form;
}

}  // namespace corvelo
