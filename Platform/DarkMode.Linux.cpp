// The dark title-bar hint of the window systems this program runs on. X11 window managers that draw
// GTK-style decorations (Mutter, Metacity, Xfwm and others) read the window property
// _GTK_THEME_VARIANT; "dark" asks for the dark decoration. Other platforms (Wayland, offscreen) have no
// such hint and get nothing.
#include <QGuiApplication>
#include <QWidget>

#include "Platform/DarkMode.h"

#ifdef ECHOPLOT_HAVE_XCB
#include <xcb/xcb.h>
#include <cstdlib>
#include <cstring>
#endif

namespace echoplot {

void SetDarkTitleBar(QWidget* window) {
  if (!WantsDarkTitleBar(window)) return;
#ifdef ECHOPLOT_HAVE_XCB
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  auto* x11 = app != nullptr ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr) return;
  xcb_connection_t* c = x11->connection();
  static constexpr char kProperty[] = "_GTK_THEME_VARIANT";
  static constexpr char kType[] = "UTF8_STRING";
  static constexpr char kValue[] = "dark";
  const xcb_intern_atom_cookie_t pc = xcb_intern_atom(c, 0, sizeof kProperty - 1, kProperty);
  const xcb_intern_atom_cookie_t tc = xcb_intern_atom(c, 0, sizeof kType - 1, kType);
  xcb_intern_atom_reply_t* property = xcb_intern_atom_reply(c, pc, nullptr);
  xcb_intern_atom_reply_t* type = xcb_intern_atom_reply(c, tc, nullptr);
  if (property != nullptr && type != nullptr) {
    const auto id = static_cast<xcb_window_t>(window->winId());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, property->atom, type->atom, 8, sizeof kValue - 1, kValue);
    xcb_flush(c);
  }
  std::free(property);
  std::free(type);
#endif
}

}  // namespace echoplot
