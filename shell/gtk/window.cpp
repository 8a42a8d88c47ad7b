// Windows of the GTK backend: a client-side-decorated toplevel without a title bar (the page
// draws its own bar), holding one web view.
#include <cstdio>

#include "shell/gtk/internal.h"

namespace shell::gtk {
namespace {

// The page draws a bar of this height at the top; its right end holds the page's buttons.
constexpr double kBarHeight = 28;
constexpr double kBarButtonsWidth = 184;

int next_window_number() {
  static std::atomic<int> n{0};
  return ++n;
}

}  // namespace

ShellWindow::ShellWindow(GtkShellApp& app, WindowSpec spec)
    : Window(app, spec.label), app_(app), spec_(std::move(spec)) {
  css_class_ = "zelvio-w" + std::to_string(next_window_number());
  shadow_ = spec_.shadow;
}

ShellWindow::~ShellWindow() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (web_view_ && web_view_->widget())
      g_signal_handlers_disconnect_by_data(web_view_->widget(), this);
    // The web view object lets go of the engine's signals while the widget still exists.
    web_view_.reset();
    gtk_widget_destroy(window_);
    window_ = nullptr;
  }
  if (css_)
    gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(),
                                                 GTK_STYLE_PROVIDER(css_.get()));
}

template <class T>
Result<T> ShellWindow::with_window(const std::function<Result<T>(GtkWindow*)>& fn) {
  if (!window_) return err(kWindowDestroyed);
  return fn(GTK_WINDOW(window_));
}

Status ShellWindow::create() {
  window_ = gtk_application_window_new(app_.gtk_app());
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_default_size(w, spec_.width, spec_.height);
  gtk_window_set_title(w, spec_.title.c_str());
  gtk_window_set_role(w, label().c_str());
  gtk_window_set_resizable(w, spec_.resizable);
  // An empty, never-shown title-bar slot keeps the window client-side decorated without a
  // title bar: GTK still draws the shadow and lets the edges resize the window.
  title_box_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_window_set_titlebar(w, title_box_);
  gtk_style_context_add_class(gtk_widget_get_style_context(window_), css_class_.c_str());

  if (const auto& icon = app_.config().default_window_icon;
      icon && icon->width > 0 && icon->height > 0 &&
      icon->rgba.size() == static_cast<std::size_t>(icon->width) * icon->height * 4) {
    GBytesPtr bytes(g_bytes_new(icon->rgba.data(), icon->rgba.size()));
    GRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                     icon->width, icon->height, icon->width * 4));
    gtk_window_set_icon(w, pixbuf.get());
  }

  css_.reset(gtk_css_provider_new());
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                            GTK_STYLE_PROVIDER(css_.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  apply_window_css();

  web_view_ = std::make_unique<ShellWebView>(app_, spec_);
  if (Status s = web_view_->create(); !s) {
    gtk_widget_destroy(window_);
    window_ = nullptr;
    return s;
  }
  GtkWidget* view = web_view_->widget();
  gtk_container_add(GTK_CONTAINER(window_), view);
  gtk_widget_show(view);
  GdkRGBA white{1, 1, 1, 1};
  webkit_web_view_set_background_color(web_view_->view(), &white);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  // The window's own key handler runs before the window hands the key to the focused web
  // view, so it can take the shortcuts and let every other key through.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
  // Connected before the engine's own handlers run, so presses on the page's bar can be taken.
  gtk_widget_add_events(view, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                  GDK_POINTER_MOTION_MASK | GDK_BUTTON1_MOTION_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), this);

  // A window that was never shown gives the page a 0x0 viewport; realising it lays the page
  // out at its real size while it stays hidden.
  gtk_widget_realize(window_);
  alive_ = true;

  if (Status s = web_view_->load(shell::first_page_address(spec_.first_page)); !s) return s;
  if (spec_.visible) show_now();
  return {};
}

void ShellWindow::apply_window_css() {
  char alpha[32];
  std::snprintf(alpha, sizeof alpha, "%.4f", bg_[3] / 255.0);
  std::string css = "window." + css_class_ + " { background-color: rgba(" + std::to_string(bg_[0]) +
                    "," + std::to_string(bg_[1]) + "," + std::to_string(bg_[2]) + "," + alpha +
                    "); }\n";
  if (!shadow_) css += "window." + css_class_ + " decoration { box-shadow: none; }\n";
  gtk_css_provider_load_from_data(css_.get(), css.c_str(), -1, nullptr);
}

void ShellWindow::show_now() {
  // Some window managers place a window anew each time it is mapped; keep where it was.
  if (saved_position_)
    gtk_window_move(GTK_WINDOW(window_), saved_position_->first, saved_position_->second);
  gtk_widget_show(window_);
}

Status ShellWindow::show_impl() {
  return with_window<void>([this](GtkWindow*) -> Status {
    show_now();
    return {};
  });
}

Status ShellWindow::hide_impl() {
  return with_window<void>([this](GtkWindow* w) -> Status {
    if (gtk_widget_get_visible(window_)) {
      int x = 0, y = 0;
      gtk_window_get_position(w, &x, &y);
      saved_position_ = std::make_pair(x, y);
    }
    press_in_bar_ = false;
    gtk_widget_hide(window_);
    return {};
  });
}

Status ShellWindow::minimize_impl() {
  return with_window<void>([](GtkWindow* w) -> Status {
    gtk_window_iconify(w);
    return {};
  });
}

Status ShellWindow::unminimize_impl() {
  return with_window<void>([](GtkWindow* w) -> Status {
    gtk_window_deiconify(w);
    return {};
  });
}

Status ShellWindow::maximize_impl() {
  return with_window<void>([](GtkWindow* w) -> Status {
    gtk_window_maximize(w);
    return {};
  });
}

Status ShellWindow::unmaximize_impl() {
  return with_window<void>([](GtkWindow* w) -> Status {
    gtk_window_unmaximize(w);
    return {};
  });
}

Result<bool> ShellWindow::is_maximized_impl() {
  return with_window<bool>(
      [](GtkWindow* w) -> Result<bool> { return gtk_window_is_maximized(w) != 0; });
}

Result<bool> ShellWindow::is_minimized_impl() {
  return with_window<bool>([this](GtkWindow*) -> Result<bool> { return minimized_; });
}

Result<bool> ShellWindow::is_visible_impl() {
  return with_window<bool>(
      [this](GtkWindow*) -> Result<bool> { return gtk_widget_get_visible(window_) != 0; });
}

namespace {

// The X server's time stands in for a user event, so the window manager lets us take focus.
guint32 present_time(GtkWidget* widget) {
  return x11_server_time(gtk_widget_get_window(widget));
}

}  // namespace

Status ShellWindow::present_impl() {
  return with_window<void>([this](GtkWindow* w) -> Status {
    gtk_window_deiconify(w);
    if (!gtk_widget_get_visible(window_)) show_now();
    gtk_window_present_with_time(w, present_time(window_));
    return {};
  });
}

Status ShellWindow::set_always_on_top_impl(bool on) {
  return with_window<void>([this, on](GtkWindow* w) -> Status {
    // GTK never reports the "above" state back, so the flag is ours.
    above_ = on;
    gtk_window_set_keep_above(w, on);
    return {};
  });
}

Status ShellWindow::set_focus_impl() {
  return with_window<void>([this](GtkWindow* w) -> Status {
    if (gtk_widget_get_visible(window_)) gtk_window_present_with_time(w, present_time(window_));
    if (web_view_ && web_view_->widget()) gtk_widget_grab_focus(web_view_->widget());
    return {};
  });
}

Status ShellWindow::set_decorations_impl(bool on) {
  return with_window<void>([this, on](GtkWindow* w) -> Status {
    decorated_ = on;
    // Off keeps the frameless client-side window (shadow and edge resizing stay). On puts a
    // real title bar into the title-bar slot.
    if (on && !header_) {
      header_ = gtk_header_bar_new();
      gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header_), TRUE);
      gtk_header_bar_set_title(GTK_HEADER_BAR(header_), gtk_window_get_title(w));
      gtk_box_pack_start(GTK_BOX(title_box_), header_, TRUE, TRUE, 0);
      gtk_widget_show(header_);
    }
    gtk_widget_set_visible(title_box_, on);
    return {};
  });
}

Status ShellWindow::set_shadow_impl(bool on) {
  return with_window<void>([this, on](GtkWindow*) -> Status {
    shadow_ = on;
    apply_window_css();
    return {};
  });
}

Status ShellWindow::can_blend_impl() {
  return with_window<void>([this](GtkWindow*) -> Status {
    // A toplevel is blended only by an X11 compositing manager, through the window's opacity
    // property; Wayland has no such request and GTK drops it silently there. Say so, so the
    // caller can fade the page instead.
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (!is_x11_display(gtk_widget_get_display(window_)))
      return err("this display cannot make a window translucent");
    if (!gdk_screen_is_composited(screen) || !gdk_screen_get_rgba_visual(screen))
      return err("the display cannot blend windows (no compositor)");
    return {};
  });
}

Status ShellWindow::set_opacity_impl(double opacity) {
  return with_window<void>([this, opacity](GtkWindow*) -> Status {
    gtk_widget_set_opacity(window_, opacity);
    return {};
  });
}

Status ShellWindow::set_background_color_impl(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                              std::uint8_t a) {
  return with_window<void>([this, r, g, b, a](GtkWindow*) -> Status {
    bg_[0] = r;
    bg_[1] = g;
    bg_[2] = b;
    bg_[3] = a;
    apply_window_css();
    if (web_view_ && web_view_->view()) {
      GdkRGBA c{r / 255.0, g / 255.0, b / 255.0, a / 255.0};
      webkit_web_view_set_background_color(web_view_->view(), &c);
    }
    return {};
  });
}

Status ShellWindow::destroy_impl() {
  return with_window<void>([this](GtkWindow*) -> Status {
    gtk_widget_destroy(window_);
    return {};
  });
}

// ---------------------------------------------------------------- signals

gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::CloseRequested;
  self->report_event(ev);
  return ev.close_prevented ? TRUE : FALSE;
}

void ShellWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (!self->window_) return;
  self->alive_ = false;
  g_signal_handlers_disconnect_by_data(self->window_, self);
  if (self->web_view_ && self->web_view_->widget())
    g_signal_handlers_disconnect_by_data(self->web_view_->widget(), self);
  self->window_ = nullptr;
  if (self->web_view_) self->web_view_->detach();
  self->report_destroyed();
}

gboolean ShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::Focused;
  ev.focused = true;
  self->report_event(ev);
  return FALSE;
}

gboolean ShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::Focused;
  ev.focused = false;
  self->report_event(ev);
  return FALSE;
}

gboolean ShellWindow::on_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  self->minimized_ = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  self->fullscreen_ = (ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean ShellWindow::on_key(GtkWidget*, GdkEventKey* ev, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  KeyModifiers held;
  held.ctrl = (ev->state & GDK_CONTROL_MASK) != 0;
  held.shift = (ev->state & GDK_SHIFT_MASK) != 0;
  held.alt = (ev->state & GDK_MOD1_MASK) != 0;
  held.super = (ev->state & (GDK_SUPER_MASK | GDK_META_MASK | GDK_HYPER_MASK)) != 0;
  // A key the window does not take goes on to the page.
  return self->report_key(key_press_for(ev->keyval, held)) ? TRUE : FALSE;
}

Status ShellWindow::set_fullscreen_impl(bool on) {
  return with_window<void>([on](GtkWindow* w) -> Status {
    if (on) {
      gtk_window_fullscreen(w);
    } else {
      gtk_window_unfullscreen(w);
    }
    return {};
  });
}

Result<bool> ShellWindow::is_fullscreen_impl() {
  return with_window<bool>([this](GtkWindow*) -> Result<bool> { return fullscreen_; });
}

// The page's bar is drawn by the page, so the host decides which presses start a window move:
// a primary press in the bar, left of the page's buttons. The move starts only once the pointer
// has travelled past the drag threshold; starting it on the press itself lets some window
// managers grab the pointer and swallow the second click of a double click.
gboolean ShellWindow::on_press(GtkWidget* widget, GdkEventButton* ev, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (self->decorated_ || ev->button != 1 || !self->window_) return FALSE;
  const double width = gtk_widget_get_allocated_width(widget);
  if (!(ev->y < kBarHeight && ev->x < width - kBarButtonsWidth)) return FALSE;
  if (ev->type == GDK_2BUTTON_PRESS) {
    self->press_in_bar_ = false;
    GtkWindow* w = GTK_WINDOW(self->window_);
    if (gtk_window_is_maximized(w))
      gtk_window_unmaximize(w);
    else
      gtk_window_maximize(w);
    return TRUE;
  }
  if (ev->type == GDK_BUTTON_PRESS) {
    self->press_in_bar_ = true;
    self->press_x_ = ev->x;
    self->press_y_ = ev->y;
    self->press_root_x_ = ev->x_root;
    self->press_root_y_ = ev->y_root;
  }
  return TRUE;
}

gboolean ShellWindow::on_motion(GtkWidget* widget, GdkEventMotion* ev, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (!self->press_in_bar_ || !self->window_) return FALSE;
  if (!(ev->state & GDK_BUTTON1_MASK)) {
    self->press_in_bar_ = false;
    return FALSE;
  }
  if (!gtk_drag_check_threshold(widget, static_cast<int>(self->press_x_),
                                static_cast<int>(self->press_y_), static_cast<int>(ev->x),
                                static_cast<int>(ev->y)))
    return TRUE;
  self->press_in_bar_ = false;
  gtk_window_begin_move_drag(GTK_WINDOW(self->window_), 1, static_cast<int>(self->press_root_x_),
                             static_cast<int>(self->press_root_y_), ev->time);
  return TRUE;
}

gboolean ShellWindow::on_release(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (ev->button != 1 || !self->press_in_bar_) return FALSE;
  // The engine never saw the press, so it must not see its release either.
  self->press_in_bar_ = false;
  return TRUE;
}

}  // namespace shell::gtk
