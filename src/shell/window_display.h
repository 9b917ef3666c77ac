#pragma once
// What the window learns of the display it opens on (window_gtk_display.cpp,
// kept apart because the X headers' macros clash with ordinary names).

namespace shell::window {

// Whether GL would run on the processor: asked for in the environment
// (LIBGL_ALWAYS_SOFTWARE), no render node, or an X server without direct
// rendering (Xvfb, Xvnc, a remote display). Call once the toolkit is up.
bool software_display();

// Whether an X system tray (an XEmbed tray manager) runs on the display.
bool x_system_tray_present();

}  // namespace shell::window
