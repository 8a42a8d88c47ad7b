/* The WebKit side of the Chromium layer's comparison: a bare GTK window of the given size whose
 * web view has the page scripts at document start (each in every frame or the top frame only,
 * as the desktop backend registers them), loads an address of the stand-in service (trusting
 * its one certificate for that host, and nothing else), runs a measuring function in the page
 * once it has loaded, prints the function's answer (a JSON text) and saves a snapshot of the
 * view as a PNG. Runs under Xvfb.
 *   chromium_webkit_bar <address> <certificate PEM> <snapshot PNG> <width> <height>
 *                       <measuring function body file> (all|top):<script file>...
 * The measuring function's body may await; its answer is printed whole on standard output. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* snapshot_path = NULL;
static char* measure_body = NULL;
static int status = 1;

static void fail(const char* what, const char* detail) {
  fprintf(stderr, "chromium_webkit_bar: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  status = 1;
  gtk_main_quit();
}

static void snapshot_done(GObject* view, GAsyncResult* result, gpointer data) {
  (void)data;
  GError* error = NULL;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!surface) {
    fail("snapshot", error ? error->message : NULL);
    g_clear_error(&error);
    return;
  }
  cairo_status_t written = cairo_surface_write_to_png(surface, snapshot_path);
  cairo_surface_destroy(surface);
  if (written != CAIRO_STATUS_SUCCESS) {
    fail("snapshot", cairo_status_to_string(written));
    return;
  }
  status = 0;
  gtk_main_quit();
}

static void measured(GObject* view, GAsyncResult* result, gpointer data) {
  (void)data;
  GError* error = NULL;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    fail("measuring function", error ? error->message : NULL);
    g_clear_error(&error);
    return;
  }
  char* text = jsc_value_to_string(value);
  printf("%s\n", text);
  fflush(stdout);
  g_free(text);
  g_object_unref(value);
  webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, NULL, snapshot_done, NULL);
}

static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, (gpointer)load_changed, NULL);
  webkit_web_view_call_async_javascript_function(view, measure_body, -1, NULL, NULL, NULL, NULL,
                                                 measured, NULL);
}

static gboolean load_failed(WebKitWebView* view, WebKitLoadEvent event, const char* uri,
                            GError* error, gpointer data) {
  (void)view;
  (void)event;
  (void)data;
  fprintf(stderr, "chromium_webkit_bar: %s\n", uri);
  fail("load failed", error->message);
  return TRUE;
}

static gboolean load_failed_tls(WebKitWebView* view, const char* uri, GTlsCertificate* cert,
                                GTlsCertificateFlags errors, gpointer data) {
  (void)view;
  (void)cert;
  (void)data;
  char flags[32];
  snprintf(flags, sizeof flags, "flags %d", (int)errors);
  fprintf(stderr, "chromium_webkit_bar: %s\n", uri);
  fail("certificate refused", flags);
  return TRUE;
}

static gboolean timed_out(gpointer data) {
  (void)data;
  fail("no answer from the page in 120 s", NULL);
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  if (argc < 7) {
    fputs(
        "usage: chromium_webkit_bar <address> <certificate> <png> <width> <height> <measure> "
        "(all|top):<script>...\n",
        stderr);
    return 2;
  }
  gtk_init(&argc, &argv);
  const char* address = argv[1];
  snapshot_path = argv[3];
  GError* error = NULL;
  if (!g_file_get_contents(argv[6], &measure_body, NULL, &error)) {
    fprintf(stderr, "chromium_webkit_bar: %s\n", error->message);
    return 1;
  }

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(argv[2], &error);
  if (!certificate) {
    fprintf(stderr, "chromium_webkit_bar: %s\n", error->message);
    return 1;
  }
  GUri* uri = g_uri_parse(address, G_URI_FLAGS_NONE, &error);
  if (!uri) {
    fprintf(stderr, "chromium_webkit_bar: %s\n", error->message);
    return 1;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, g_uri_get_host(uri));
  g_uri_unref(uri);
  g_object_unref(certificate);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (int i = 7; i < argc; ++i) {
    const char* colon = strchr(argv[i], ':');
    char* source = NULL;
    if (!colon || !g_file_get_contents(colon + 1, &source, NULL, &error)) {
      fprintf(stderr, "chromium_webkit_bar: script %s: %s\n", argv[i],
              error ? error->message : "expected (all|top):<file>");
      return 1;
    }
    gboolean all = strncmp(argv[i], "all:", 4) == 0;
    WebKitUserScript* script = webkit_user_script_new(
        source, all ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_free(source);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "WebKit bar");
  gtk_window_set_default_size(GTK_WINDOW(window), atoi(argv[4]), atoi(argv[5]));
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, NULL));
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), NULL);
  g_signal_connect(view, "load-failed", G_CALLBACK(load_failed), NULL);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(load_failed_tls), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
  g_timeout_add_seconds(120, timed_out, NULL);
  gtk_main();
  gtk_widget_destroy(window);
  g_object_unref(content);
  g_object_unref(context);
  g_free(measure_body);
  return status;
}
