#pragma once

#include <string>
#include <utility>
#include <vector>

namespace corvelo {

// A multipart/form-data body of text fields, as a browser form would send it.
struct MultipartForm {
  std::string contentType;  // "multipart/form-data; boundary=..."
  std::string body;
};

MultipartForm buildMultipartForm(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace corvelo
