#include "runner/my_application.h"

int main(int argc, char** argv) {
  GApplication* app = G_APPLICATION(my_application_new());
  int status = g_application_run(app, argc, argv);
  g_object_unref(app);
  return status;
}
