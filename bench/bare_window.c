/* The reference for the start-up and memory benchmarks: the smallest WebKitGTK window that
 * shows the same loading page (1280x800, file given as argv[1]) and, when an address is given as
 * argv[2], then navigates there once the page has loaded, as a browser window opening a site
 * would. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char* next_address = NULL;

static gboolean navigate(gpointer view) {
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), next_address);
  next_address = NULL;
  return G_SOURCE_REMOVE;
}

/* A navigation started from the load's own "finished" keeps the window empty until the next page
 * commits (its first frame is not drawn yet); a tenth of a second later it is, as in the program,
 * whose start-up task opens the service a moment after the loading page has loaded. */
static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED || !next_address) return;
  g_signal_handlers_disconnect_by_func(view, (gpointer)load_changed, NULL);
  g_timeout_add(100, navigate, view);
}

static void activate(GtkApplication* app, gpointer page_path) {
  GtkWidget* win = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(win), "Bare WebKitGTK");
  gtk_window_set_default_size(GTK_WINDOW(win), 1280, 800);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), NULL);
  gtk_container_add(GTK_CONTAINER(win), view);
  gchar* contents = NULL;
  gsize len = 0;
  if (g_file_get_contents((const char*)page_path, &contents, &len, NULL)) {
    GBytes* bytes = g_bytes_new_take(contents, len);
    webkit_web_view_load_bytes(WEBKIT_WEB_VIEW(view), bytes, "text/html", "utf-8", "about:blank");
    g_bytes_unref(bytes);
  }
  gtk_widget_show_all(win);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    g_printerr("usage: %s page.html [address]\n", argv[0]);
    return 2;
  }
  if (argc > 2) next_address = argv[2];
  GtkApplication* app = gtk_application_new("dev.zelvio.bench.bare", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), argv[1]);
  char* args[] = {argv[0], NULL};
  int status = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  return status;
}
