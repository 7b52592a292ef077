#include "runner/my_application.h"

#include <memory>
#include <string>
#include <vector>

#include "embedding/view.h"

struct _MyApplication {
  GtkApplication parent_instance;
  char** entryArguments;
  embedding::View* view;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));
  gtk_window_set_title(window, "Corvelo");
  gtk_window_set_default_size(window, 988, 788);
  gtk_widget_show(GTK_WIDGET(window));

  embedding::Project project;
  std::vector<std::string> arguments;
  for (char** arg = self->entryArguments; arg && *arg; ++arg) arguments.emplace_back(*arg);
  project.setEntryArguments(std::move(arguments));
  self->view = new embedding::View(std::move(project));
  gtk_widget_show(self->view->widget());
  gtk_container_add(GTK_CONTAINER(window), self->view->widget());
  gtk_widget_grab_focus(self->view->widget());
}

static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments,
                                                  int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  self->entryArguments = g_strdupv(*arguments + 1);
  g_autoptr(GError) error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    return TRUE;
  }
  g_application_activate(application);
  *exit_status = 0;
  return TRUE;
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  g_clear_pointer(&self->entryArguments, g_strfreev);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

static void my_application_init(MyApplication* self) {
  self->entryArguments = nullptr;
  self->view = nullptr;
}

MyApplication* my_application_new() {
  g_set_prgname("com.corvelo.corvelo");
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id",
                                     "com.corvelo.corvelo", "flags", G_APPLICATION_NON_UNIQUE,
                                     nullptr));
}
