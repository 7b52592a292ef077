#pragma once

#include <gtk/gtk.h>

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

// The host application "com.corvelo.corvelo": one running instance per user.
MyApplication* my_application_new();

// The key under which the main window keeps the embedding view (an embedding::View*).
inline constexpr const char* kMyApplicationViewKey = "corvelo-view";
