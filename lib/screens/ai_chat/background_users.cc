/*
 * Counts the chat pages that use a shared service. The first acquire records whether the service
 * was already running, and the last release stops it only if it was not.
 */
#include "lib/screens/ai_chat/background_users.h"

namespace corvelo {

int BackgroundUsers::users_ = 0;
bool BackgroundUsers::startedByUs_ = false;

void BackgroundUsers::acquire(const Service& service) {
  if (users_++ == 0) startedByUs_ = !service.started();
  service.start();  // does nothing while it runs
}

void BackgroundUsers::release(const Service& service) {
  if (users_ == 0) return;
  if (--users_ == 0 && startedByUs_) {
    startedByUs_ = false;
    service.stop();
  }
}

int BackgroundUsers::users() {
  return users_;
}

}  // namespace corvelo
