/*
 * Plays the client side of DLNA browsing against a local media server over plain HTTP.
 * contentDirectoryControlUrl reads the device description for the ContentDirectory control path.
 * browseAllItems passes that path to browseChildren for each container it visits, and
 * browseChildren posts a SOAP Browse request and returns the unescaped Result text. All parsing is
 * done with regular expressions, so only markup shaped as these patterns expect is understood.
 * tinyWavFile builds a media file that a test can place for the server to index.
 */
#include "tests/tools/dlna_browse.h"

#include "fixtures/httplib_build.h"

#include <deque>
#include <regex>

namespace corvelo::testing {

namespace {

std::string unescapeXml(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    // Searching again from at + 1 skips past the replacement text just written.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) {
      s.replace(at, std::string(from).size(), to);
    }
  }
  return s;
}

// The DIDL-Lite text of one BrowseDirectChildren answer, unescaped; empty on failure.
std::string browseChildren(int port, const std::string& controlUrl, const std::string& objectId) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  client.set_read_timeout(5);
  const std::string body =
      "<?xml version=\"1.0\"?>"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
      "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
      "<ObjectID>" + objectId + "</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag>"
      "<Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>200</RequestedCount>"
      "<SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>";
  httplib::Headers headers{
      {"SOAPACTION", "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\""}};
  auto answer = client.Post(controlUrl, headers, body, "text/xml; charset=\"utf-8\"");
  if (!answer || answer->status != 200) return {};
  std::smatch m;
  // The lazy match stops at the first </Result>; the DIDL-Lite inside is still escaped at this
  // point.
  static const std::regex result("<Result>([\\s\\S]*?)</Result>");
  if (!std::regex_search(answer->body, m, result)) return {};
  return unescapeXml(m[1].str());
}

}  // namespace

std::string tinyWavFile() {
  const uint32_t samples = 8000;
  std::string w;
  auto put = [&w](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) w.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  w += "RIFF";
  // The RIFF size counts everything after these eight bytes: 36 header bytes plus 8000 two-byte
  // samples, 16036 in all.
  put(36 + samples * 2, 4);
  w += "WAVEfmt ";
  put(16, 4);
  put(1, 2);             // PCM
  put(1, 2);             // mono
  put(8000, 4);          // sample rate
  put(8000 * 2, 4);      // byte rate
  put(2, 2);             // block align
  put(16, 2);            // bits per sample
  w += "data";
  put(samples * 2, 4);
  // 16000 zero bytes, one second of silence.
  w.append(samples * 2, '\0');
  return w;
}

std::optional<std::string> contentDirectoryControlUrl(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  auto answer = client.Get("/rootDesc.xml");
  if (!answer || answer->status != 200) return std::nullopt;
  static const std::regex service(
      "<serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>"
      "[\\s\\S]*?<controlURL>([^<]+)</controlURL>");
  std::smatch m;
  if (!std::regex_search(answer->body, m, service)) return std::nullopt;
  return m[1].str();
}

std::vector<DlnaItem> browseAllItems(int port, const std::string& controlUrl, int maxDepth) {
  static const std::regex container("<container [^>]*id=\"([^\"]+)\"");
  static const std::regex item("<item [\\s\\S]*?</item>");
  static const std::regex title("<dc:title>([^<]*)</dc:title>");
  static const std::regex res("<res [^>]*>([^<]*)</res>");
  std::vector<DlnaItem> items;
  // Breadth-first queue of container ids paired with their depth, starting at the root "0" at
  // depth 0.
  std::deque<std::pair<std::string, int>> pending{{"0", 0}};
  while (!pending.empty()) {
    const auto [id, depth] = pending.front();
    pending.pop_front();
    // A failed browse yields an empty string, so that container adds nothing.
    const std::string didl = browseChildren(port, controlUrl, id);
    for (std::sregex_iterator c(didl.begin(), didl.end(), container), end; c != end; ++c) {
      // With maxDepth 4, containers are browsed at depths 0 to 3, and those found at depth 3 are
      // not queued. Repeated ids are not filtered out.
      if (depth + 1 < maxDepth) pending.emplace_back((*c)[1].str(), depth + 1);
    }
    for (std::sregex_iterator i(didl.begin(), didl.end(), item), end; i != end; ++i) {
      const std::string text = i->str();
      std::smatch t, r;
      DlnaItem found;
      // An item without a title or a <res> keeps that field empty but is still listed.
      if (std::regex_search(text, t, title)) found.title = t[1].str();
      if (std::regex_search(text, r, res)) found.resourceUrl = r[1].str();
      items.push_back(found);
    }
  }
  return items;
}

}  // namespace corvelo::testing
