#include "runner/first_page_warm_up.h"

#include <gtk/gtk.h>

void begin_font_set_up() { pango_cairo_font_map_get_default(); }

void register_template_widget_types() {
  g_type_ensure(GTK_TYPE_BOX);
  g_type_ensure(GTK_TYPE_IMAGE);
  g_type_ensure(GTK_TYPE_LABEL);
}

void warm_up_icon_theme_while_loading(GtkWidget* window) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer window) -> gboolean {
        GtkIconTheme* theme = gtk_icon_theme_get_for_screen(gtk_widget_get_screen(GTK_WIDGET(window)));
        if (GtkIconInfo* icon =
                gtk_icon_theme_lookup_icon(theme, "window-close-symbolic", 16, GtkIconLookupFlags(0))) {
          g_object_unref(icon);
        }
        return G_SOURCE_REMOVE;
      },
      g_object_ref(window), g_object_unref);
}
