/*
 * Turns the host's answers about proxy starts and self-ended cores into translated user messages
 * by filling named placeholders in locale texts. failedStartText first tries startFailureText for
 * a reason the host explained and only then falls back to the raw "error" text or a generic
 * message. coreStoppedText nests keptDesktopText when the desktop still points at the stopped
 * proxy.
 */
#include "lib/services/proxy_failure_text.h"

#include "lib/utils/app_translations.h"

namespace corvelo {

using embedding::EncodableMap;
using embedding::EncodableValue;

std::string startFailureText(const EncodableMap& answer) {
  const std::string reason = answer.stringAt("reason");
  if (reason == "portInUse") {
    const EncodableValue* port = answer.find("port");
    const int32_t* number = port ? port->getIf<int32_t>() : nullptr;
    // A "portInUse" answer without a 32-bit "port" is not dropped: its reason is non-empty, so it
    // falls through to the generic core-not-started text below.
    if (number) {
      return fillPlaceholders(tr("proxystatus.port_in_use"),
                              {{"port", std::to_string(*number)},
                               {"settings", tr("network_acceleration.sidebar.network_settings")}});
    }
  }
  if (reason.empty()) return "";
  return fillPlaceholders(tr("proxystatus.core_not_started"),
                          {{"log", answer.stringAt("logFile")}});
}

std::string failedStartText(const EncodableMap& answer) {
  const EncodableValue* success = answer.find("success");
  // Only a present bool true counts as success; a missing or non-bool "success" goes on to build a
  // failure text.
  if (success && success->getIf<bool>() && *success->getIf<bool>()) return "";
  if (std::string explained = startFailureText(answer); !explained.empty()) return explained;
  const std::string error = answer.stringAt("error");
  if (error.empty()) return tr("proxystatus.start_failed");
  return fillPlaceholders(tr("proxystatus.start_failed_because"), {{"error", error}});
}

std::string coreStoppedText(const ProxyCoreStop& stop) {
  const bool gaveUp = stop.reason == "gaveUp";
  if (stop.desktopKept) {
    const char* key = gaveUp ? "proxystatus.core_kept_exiting_desktop_kept"
                             : "proxystatus.core_stopped_desktop_kept";
    return fillPlaceholders(
        tr(key), {{"desktop", keptDesktopText(*stop.desktopKept)}, {"log", stop.logFile}});
  }
  const char* key = gaveUp ? "proxystatus.core_kept_exiting" : "proxystatus.core_stopped";
  return fillPlaceholders(tr(key), {{"log", stop.logFile}});
}

std::string keptDesktopText(const DesktopKept& kept) {
  // Any failure other than "timedOut" or "notRun", including an empty one, reads as refused.
  const char* why = kept.failure == "timedOut" ? "proxystatus.desktop_timed_out"
                    : kept.failure == "notRun" ? "proxystatus.desktop_not_run"
                                               : "proxystatus.desktop_refused";
  return fillPlaceholders(tr("proxystatus.desktop_kept"),
                          {{"why", fillPlaceholders(tr(why), {{"tool", kept.tool}})}});
}

}  // namespace corvelo
