/*
 * Appends the Chinese or English help path, chosen by chineseUser, to the deployment's
 * netConfigBaseUrl.
 */
#include "lib/screens/toolbox/help_texts/help_texts.h"

#include "lib/core/deployment.h"

namespace corvelo {

std::string helpTextsUrl(bool chineseUser) {
  return deploymentString("netConfigBaseUrl") +
         (chineseUser ? "/corvel/help/qalinux_cn.txt" : "/corvel/help/qalinux_en.txt");
}

}  // namespace corvelo
