#include "runner/environment_proxy_scripts.h"
#include "runner/my_application.h"

int main(int argc, char** argv) {
  // Nothing of ours runs yet, and no other thread exists to read the environment meanwhile.
  environment_proxy::clearInheritedVariables(desktop_proxy::OurProxy::defaults());
  GApplication* app = G_APPLICATION(my_application_new());
  int status = g_application_run(app, argc, argv);
  g_object_unref(app);
  return status;
}
