/* The reference for the start-up and memory benchmarks: the smallest WebKitGTK window that
 * shows the same loading page (1280x800, file given as argv[1]). */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static void activate(GtkApplication* app, gpointer page_path) {
  GtkWidget* win = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(win), "Bare WebKitGTK");
  gtk_window_set_default_size(GTK_WINDOW(win), 1280, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(win), view);
  gchar* contents = NULL;
  gsize len = 0;
  if (g_file_get_contents((const char*)page_path, &contents, &len, NULL)) {
    GBytes* bytes = g_bytes_new_take(contents, len);
    webkit_web_view_load_bytes(WEBKIT_WEB_VIEW(view), bytes, "text/html", "utf-8",
                               "about:blank");
    g_bytes_unref(bytes);
  }
  gtk_widget_show_all(win);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    g_printerr("usage: %s page.html\n", argv[0]);
    return 2;
  }
  GtkApplication* app =
      gtk_application_new("dev.zelvio.bench.bare", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), argv[1]);
  char* args[] = {argv[0], NULL};
  int status = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  return status;
}
