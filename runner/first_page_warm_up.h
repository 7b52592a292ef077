#pragma once
// The first use of fonts (fontconfig's set-up) and of the icon theme (its index and caches)
// costs the main thread several ms each, which the first page would pay while it draws. The
// host moves that work where the main thread would otherwise wait.

typedef struct _GtkWidget GtkWidget;

// Makes the font map, whose own thread then reads fontconfig's set-up while the host makes its
// window. Call before the app logic's load begins: no thread can start while the loader works.
void begin_font_set_up();

// Registers the widget types GTK's own templates name (the tooltip window's, made at the first
// pointer crossing, names boxes, images and labels): a template finds an unregistered type by
// dlsym, which waits for the loader's lock while the app logic loads. Call before that load.
void register_template_widget_types();

// Looks up an icon of the window's theme from the main loop, once its due frames are drawn,
// so that the theme's index is read while the app logic loads.
void warm_up_icon_theme_while_loading(GtkWidget* window);
