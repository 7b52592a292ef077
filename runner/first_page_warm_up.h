#pragma once
// The first use of fonts (fontconfig's set-up) costs the main thread several ms, which the
// first page would pay while it draws. The host starts it early, where it runs beside the
// app logic's load.

// Makes the font map, whose own thread then reads fontconfig's set-up while the main thread
// opens the app logic and makes the window.
void begin_font_set_up();
