/*
 * Produces the text of the proxy core's configuration, action and PAC files, and writes and reads
 * those files. The text builders only compute strings. writeFileAtomically puts a result on disk,
 * and readFileIfExists reads a file back. Every value that lands in a line-oriented file passes
 * through lineValue or ruleLineText, so a line break inside a value cannot add directives of its
 * own.
 */
#include "lib/utils/proxy_core/config_writer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/private_files.h"
#include "lib/utils/proxy_core/rule_formats.h"
#include "lib/utils/proxy_core/text_split.h"

namespace corvelo::proxy_core {

namespace {

std::string lineValue(std::string_view what, const std::string& value) {
  // The message names the field, so the caller can tell which path or host was rejected.
  if (breaksLine(value)) throw std::invalid_argument(std::string(what) + " holds a line break");
  return value;
}

std::string errnoText() {
  // Reads errno as it stands, so it must be called right after the failing call, before anything
  // else can overwrite errno.
  return std::strerror(errno);
}

}  // namespace

std::filesystem::path templateFolder(const std::filesystem::path& resourceDir, bool chineseUser) {
  // For example, resourceDir/VererIvido.bundle/templatecn for a Chinese user.
  return resourceDir / kTemplateBundle / (chineseUser ? "templatecn" : "template");
}

std::string defCfgText(std::string_view listenHost, int64_t httpPort, bool globalMode,
                       const CoreConfigPaths& paths) {
  // Every value is checked before any text is built, so a bad value throws without leaving partial
  // output.
  std::string host = lineValue("listenHost", std::string(listenHost));
  std::string support = lineValue("support folder", paths.supportDir.string());
  std::string templ = lineValue("template folder", paths.templateDir.string());
  std::string mmdb = lineValue("template folder", (paths.templateDir / "geoip.dat").string());
  std::string temp = lineValue("temporary folder", paths.tempDir.string());
  std::string defaultAcl = lineValue("Default.acl path", paths.defaultAcl.string());
  std::string systemAcl = lineValue("System.acl path", paths.systemAcl.string());

  std::string text;
  auto line = [&text](std::string_view l) { text.append(l).append("\n"); };
  line("buffer-limit 524288");
  line("keep-alive-timeout 600");
  line("enable-proxy-authentication-forwarding 0");
  line("tolerate-pipelining 1");
  line("enforce-blocks 0");
  line("split-large-forms 0");
  line("listen-address " + host + ":" + std::to_string(httpPort));
  line("allow-cgi-request-crunching 0");
  line("enable-edit-actions 0");
  line("enable-remote-toggle 0");
  line("debug 0");
  line("log-messages 0");
  line("accept-intercepted-requests 0");
  line("enable-remote-http-toggle 0");
  line("socket-timeout 1200");
  line("toggle 1");
  line(globalMode ? "global-mode 1" : "global-mode 0");
  line("confdir " + support);
  line("templdir " + templ);
  line("mmdbpath " + mmdb);
  line("logdir " + temp);
  // Default.acl is listed before System.acl, and the two files are named in that order.
  line("actionsfile " + defaultAcl);
  line("actionsfile " + systemAcl);
  return text;
}

std::string globalActionText(std::string_view defSDKDomain) {
  std::string text(kForwardRuleHeader);
  text += "\n";
  text += "IP-CIDR,10.0.0.0/8,DIRECT\n";
  text += "IP-CIDR,172.16.0.0/12,DIRECT\n";
  text += "IP-CIDR,192.168.0.0/16,DIRECT\n";
  text += ruleLineText("DOMAIN-SUFFIX", defSDKDomain, "DIRECT");
  // The catch-all rule comes last, after the private ranges and the service domain it exempts.
  text += "DOMAIN-SUFFIX,*,PROXY\n";
  return text;
}

std::string smartUserActionText(const std::vector<std::string>& enabledNames,
                                const UserRuleReader& reader) {
  std::string text(kForwardRuleHeader);
  text += "\n";
  for (const std::string& name : enabledNames) {
    // An unsafe name is skipped entirely: it adds neither content nor a line feed.
    if (!isSafeRuleSetName(name)) continue;
    std::optional<std::string> content = reader(name);
    text += content ? *content : std::string("\n");
    text += "\n";
  }
  return text;
}

std::string smartSystemBody(const std::vector<std::string>& headDomains,
                            std::string_view selectedBlocks) {
  std::string text(kForwardRuleHeader);
  text += "\n";
  for (const std::string& domain : headDomains)
    text += ruleLineText("DOMAIN-SUFFIX", domain, "PROXY");
  // Appended exactly as given. The output of selectSystemRuleConfig already starts with a line
  // feed.
  text += selectedBlocks;
  return text;
}

std::string finalRuleText(bool proxyFinal) {
  // The leading line feed puts the catch-all on a line of its own even when the preceding text
  // does not end in one.
  return proxyFinal ? "\nDOMAIN-SUFFIX,*,PROXY\n" : "\nDOMAIN-SUFFIX,*,DIRECT\n";
}

std::string pacText(int64_t httpPort) {
  return "function FindProxyForURL(url, host) { \n"
         "      if (isPlainHostName(host)|| shExpMatch(host, \"*.local\")) { \n"
         "        return \"DIRECT\"; \n"
         "        } \n"
         "      if (/^[0-9.]+$/.test(host)) { \n"
         "        if (isInNet(host, \"10.0.0.0\", \"255.0.0.0\") || \n"
         "            isInNet(host, \"172.16.0.0\", \"255.240.0.0\") || \n"
         "            isInNet(host, \"192.168.0.0\", \"255.255.0.0\") || \n"
         "            isInNet(host, \"127.0.0.0\", \"255.255.255.0\")) { \n"
         "        return \"DIRECT\"; \n"
         "      } \n"
         "      } \n"
         "      return \"PROXY 127.0.0.1:" +
         std::to_string(httpPort) +
         "\"; \n"
         "    }";
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view content,
                         unsigned mode) {
  // mkstemp replaces the XXXXXX in place. The temporary file sits in the target's own folder so
  // the rename below stays on one file system.
  std::string temp = path.string() + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0)
    throw std::runtime_error("cannot create a file beside " + path.string() + ": " + errnoText());
  auto fail = [&](const std::string& what) {
    // errno is saved before close and unlink run, because those calls may overwrite it.
    std::string reason = errnoText();
    ::close(fd);
    ::unlink(temp.c_str());
    throw std::runtime_error(what + " " + path.string() + ": " + reason);
  };
  const char* data = content.data();
  size_t left = content.size();
  // Loops because write may write only part of the buffer or be interrupted before writing
  // anything.
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write");
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  // fchmod is not affected by the umask, so the requested mode is applied as given.
  if (::fchmod(fd, mode) != 0) fail("cannot set the mode of");
  // Flushing before the rename means the target name never points at data that is not yet on disk.
  if (::fsync(fd) != 0) fail("cannot flush");
  // close can report a deferred write error. The descriptor is gone after this call, so the error
  // is handled here instead of through fail, which would close it a second time.
  if (::close(fd) != 0) {
    std::string reason = errnoText();
    ::unlink(temp.c_str());
    throw std::runtime_error("cannot write " + path.string() + ": " + reason);
  }
  // rename replaces the target in one step: readers see either the old content or the new, never a
  // partly written file.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    std::string reason = errnoText();
    ::unlink(temp.c_str());
    throw std::runtime_error("cannot replace " + path.string() + ": " + reason);
  }
}

std::optional<std::string> readFileIfExists(const std::filesystem::path& path) {
  // Never waits on a FIFO or a device put where a rule file stands.
  std::string text;
  const int error = private_files::readRegularFile(path.string(), text);
  // Only ENOENT counts as absent; every other failure throws.
  if (error == ENOENT) return std::nullopt;
  if (error != 0) throw std::runtime_error(private_files::describeReadFailure(path.string(), error));
  return text;
}

}  // namespace corvelo::proxy_core
