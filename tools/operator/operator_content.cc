/*
 * Builds what the configuration hosts serve and the AI providers stream: the relay server list
 * text, the remote configuration and model list as ordered JSON, the table of served files, the AI
 * reply and its cutting into pieces. Everything is rebuilt on each call from constants and from
 * the addresses and relay ports the caller passes in ContentAddresses, so the functions share no
 * state.
 */
#include "tools/operator/operator_content.h"

#include "corvelo_version.h"

namespace corvelo::local_operator {

using nlohmann::ordered_json;

// Joins the stem, "01", a dot and the domain, which spells out the same text as kRelayAddress.
std::string relayHostName() {
  return std::string(kRelayStem) + "01." + kRelayDomain;
}

// Ports are left 0 here for LocalOperator to fill from the relays it starts; groups give two
// standard servers, one advanced and one super.
std::vector<RelayServer> relayServers() {
  return {
      {1, "Local relay 01", "本地中继 01", 0, 0},
      {2, "Local relay 02", "本地中继 02", 0, 0},
      {3, "Local relay 03 (advanced)", "本地中继 03（高级）", 1, 0},
      {4, "Local relay 04 (super)", "本地中继 04（超级）", 2, 0},
  };
}

// Server 1 on port 20005 gives "1,<stem>,1,Local relay 01,本地中继 01,0,1,1,4,0,0,20005" in the field
// order below. Here num and notcp are fixed at 1, flag repeats the id, type is 4, and kcptun and
// shake are 0. Names must hold no comma or semicolon, which would split a field or a record.
std::string serverListText(const std::vector<RelayServer>& servers) {
  // id,suf,num,nameen,namecn,group,notcp,flag,type,kcptun,shake,port
  std::string text;
  for (const auto& s : servers) {
    // The separator goes only between records, so one server gives no ";" and an empty list gives
    // an empty string.
    if (!text.empty()) text += ";";
    text += std::to_string(s.id) + "," + kRelayStem + ",1," + s.nameEn + "," + s.nameCn + "," +
            std::to_string(s.group) + ",1," + std::to_string(s.id) + ",4,0,0," +
            std::to_string(s.port);
  }
  return text;
}

namespace {

// One setting of the configuration array, as a name and value object.
ordered_json pair(const std::string& name, ordered_json value) {
  return {{"name", name}, {"value", std::move(value)}};
}

// Every model gets the same fixed key, temperature 0.7, 4096 tokens and zero feature and limit;
// `type` is prefixed, so "openai" becomes "ModelType.openai".
ordered_json model(const std::string& id, const std::string& name, const std::string& modelId,
                   const std::string& baseUrl, const std::string& publisher,
                   const std::string& type, int sort) {
  return {{"id", id},
          {"productName", name},
          {"modelId", modelId},
          {"baseUrl", baseUrl},
          {"publisher", publisher},
          {"apiKey", "key"},
          {"temperature", 0.7},
          {"maxTokens", 4096},
          {"type", "ModelType." + type},
          {"feature", 0},
          {"limit", 0},
          {"sort", sort}};
}

const char* kHelpEn = R"md(# Help (local stand-in)

These help texts come from **corvelo-operator**, the local stand-in of the operator's
configuration host. Nothing here left this machine.

## How do I connect?

1. Pick one of the *Local relay* servers.
2. Press the connect button. The proxy core starts and the desktop proxy points at it.
3. Requests now go through a SOCKS5 relay on `127.0.101.1`.

## Which services are there?

| Service | Where |
|---|---|
| Configuration host | remote configuration, model list, these texts |
| Account backend | demo account, sign-up, password reset |
| AI relay | a fixed streamed answer for every provider type |
| Web services | IP echo, geo-IP, speed-test file, exchange rates |
)md";

const char* kHelpCn = R"md(# 帮助（本地替身）

这些帮助文字来自 **corvelo-operator**，即运营方配置主机的本地替身。没有任何数据离开本机。

## 如何连接？

1. 选择一个“本地中继”服务器。
2. 按下连接按钮。代理核心启动，桌面代理指向它。
3. 请求经由 `127.0.101.1` 上的 SOCKS5 中继转发。
)md";

const char* kAlert = R"md(## Local stand-in

This Corvelo runs against **corvelo-operator**, a local stand-in of the operator's
services on `127.0.0.1`. Servers, accounts, AI answers and rates are all made up.
)md";

const char* kIosHelp = R"md(## LumenoLink (local stand-in)

The companion app is not served by the local stand-in. Switch `useBackTxtLink` off in the
remote configuration to see the pairing code instead.
)md";

const char* kIosUsage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>LumenoLink</title></head>
<body><h1>LumenoLink</h1><p>Usage page of the local stand-in.</p></body></html>
)html";

const char* kHomePage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Corvelo</title></head>
<body><h1>Corvelo</h1><p>Home page of the local operator stand-in.</p></body></html>
)html";

const char* kTerms = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Corvelo: terms of service</title></head>
<body><h1>Terms of service</h1><p>The terms page of the local operator stand-in.</p></body></html>
)html";

const char* kPrivacy = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Corvelo: privacy policy</title></head>
<body><h1>Privacy policy</h1><p>The privacy page of the local operator stand-in.</p></body></html>
)html";

}  // namespace

// Each setting is a pair() object in the array under "configs", beside status 1. The download
// links sit under the configuration host's /download/ path, where configHostFiles serves a short
// text body for each, so every link the app follows resolves.
ordered_json remoteConfiguration(const ContentAddresses& a) {
  const std::string download = a.configBase + "/download/";
  ordered_json configs = ordered_json::array({
      pair("corvelsrvlists", serverListText(a.servers)),
      pair("srvdomains", kRelayDomain),
      pair("modelsVersion", kModelsVersion),
      // The running version is the latest one, so no update is offered.
      pair("lastVersion", CORVELO_VERSION),
      pair("miniVersion", CORVELO_VERSION),
      pair("lastVersionDesc", "Served by the local operator stand-in."),
      pair("homePageUrl", a.configBase + "/"),
      pair("alertID", 1),
      pair("noticeID", 1),
      pair("lastNotice", "Corvelo runs against the local operator stand-in."),
      pair("getipurldefault", a.geoIpUrl),
      pair("speedTestUrl", a.speedTestUrl),
      pair("currencyApiKey", "local-stand-in"),
      // Every page of the home page's sidebar, so that each can be tried against this stand-in.
      pair("show_lumeno_server", true),
      pair("show_markdown_editor", true),
      pair("show_text_storage", true),
      pair("show_currency_conversion", true),
      pair("show_privacy_calculator", true),
      pair("show_file_crusher", true),
      pair("windows_down_url", download + "CorveloSetup.zip"),
      pair("android_down_url", download + "corvelo.apk"),
      pair("macos_down_url", download + "Corvelo.dmg"),
      pair("ios_share_servers", download + "lumenolink.html"),
  });
  return {{"status", 1}, {"configs", std::move(configs)}};
}

// Seven models, with sort running 1 to 7 in list order.
ordered_json modelList() {
  ordered_json models = ordered_json::array({
      model("Local GPT", "Local GPT", "gpt-4o", "https://api.openai.com/v1", "OpenAI", "openai", 1),
      model("Local Claude", "Local Claude", "claude-3-5-sonnet", "https://api.anthropic.com",
            "Anthropic", "claude", 2),
      model("Local Qwen", "Local Qwen", "qwen-turbo", "https://dashscope-intl.aliyuncs.com",
            "Alibaba", "qwen", 3),
      model("Local Gemini", "Local Gemini", "gemini-2.0-flash",
            "https://generativelanguage.googleapis.com", "Google", "gemini", 4),
      model("Local Llama", "Local Llama", "@cf/meta/llama-3.3-70b-instruct-fp8-fast",
            "https://api.cloudflare.com", "Meta", "cloudflare", 5),
      model("Local DeepSeek", "Local DeepSeek", "deepseek-chat", "https://api.deepseek.com",
            "Deep Seek", "deepseek", 6),
      model("Local OpenRouter", "Local OpenRouter", "openrouter/auto",
            "https://openrouter.ai/api/v1", "OpenRouter", "openrouter", 7),
  });
  return {{"status", 1}, {"models", std::move(models)}};
}

// Paths are absolute on the configuration host. The same usage page is served at two paths, and
// the three downloads share one binary content type with a one-line text body.
std::vector<ServedFile> configHostFiles() {
  const std::string download = "application/octet-stream";
  return {
      {"/", kHomePage, "text/html"},
      {"/terms", kTerms, "text/html; charset=utf-8"},
      {"/privacy", kPrivacy, "text/html; charset=utf-8"},
      {"/corvel/help/qalinux_en.txt", kHelpEn, "text/plain; charset=utf-8"},
      {"/corvel/help/qalinux_cn.txt", kHelpCn, "text/plain; charset=utf-8"},
      {"/corvel/help/alert.txt", kAlert, "text/plain; charset=utf-8"},
      {"/corvel/help/iosback.txt", kIosHelp, "text/plain; charset=utf-8"},
      {"/corvel/help/ioscn.html", kIosUsage, "text/html; charset=utf-8"},
      {"/download/lumenolink.html", kIosUsage, "text/html; charset=utf-8"},
      {"/download/CorveloSetup.zip", "Windows download of the local stand-in\n", download},
      {"/download/corvelo.apk", "Android download of the local stand-in\n", download},
      {"/download/Corvelo.dmg", "macOS download of the local stand-in\n", download},
  };
}

// The API name goes into the second sentence; the rest exercises the app's rendering of emphasis,
// a table, a code block, inline and display LaTeX and task list items.
std::string aiReply(const std::string& apiName) {
  return "## A reply from the local stand-in\n\n"
         "This answer comes from **corvelo-operator**, the local stand-in of the operator's AI "
         "relay, speaking the *" +
         apiName +
         "* API. No model was asked: every question gets this same answer.\n\n"
         "| Feature | Shown by |\n"
         "|---|---|\n"
         "| Markdown | **bold**, *italic*, `inline code` |\n"
         "| Tables | this table |\n"
         "| Code | the block below |\n"
         "| LaTeX | $e^{i\\pi} + 1 = 0$ and the formula below |\n\n"
         "```cpp\n"
         "#include <iostream>\n\n"
         "int main() {\n"
         "  std::cout << \"Hello from the local stand-in\\n\";\n"
         "}\n"
         "```\n\n"
         "$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$\n\n"
         "- [x] streamed in small pieces\n"
         "- [ ] sent to a real provider\n";
}

// Aims each cut `size` bytes past `start`; needs size of at least 1, which --ai-piece-bytes
// ensures, and an empty text gives no pieces. With size 4 and "one two three", the first aim is
// byte 4 and the next blank is at 7, so the piece is "one two ". From 8 the aim 12 has no blank
// after it, giving "thre", and "e" is the last piece.
std::vector<std::string> streamPieces(const std::string& text, size_t size) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start + size;
    // The final piece takes whatever is left, however short.
    if (end >= text.size()) {
      end = text.size();
    } else {
      // Cut after a blank near the size, else (a text without blanks: Chinese, one long word)
      // where a character begins; no piece ends inside a UTF-8 sequence.
      const size_t blank = text.find(' ', end);
      // Only a blank at or after the aim and fewer than `size` bytes beyond it counts, so a piece
      // holds at most twice `size` bytes.
      if (blank != std::string::npos && blank - end < size) {
        end = blank + 1;
      } else {
        while (end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
      }
    }
    pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

}  // namespace corvelo::local_operator
