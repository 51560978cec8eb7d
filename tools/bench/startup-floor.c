// The start-up floor: a GTK 3 window with a web view that loads a static page whose script posts
// one message back. The moment the message arrives is written to the file that
// TAVRIN_STARTUP_PROBE names, as CLOCK_MONOTONIC nanoseconds, as the recorder's probe does.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><meta charset=utf-8><title>Floor</title><p>Ready.</p>"
    "<script>window.webkit.messageHandlers.probe.postMessage('ready');</script>";

static void on_message(WebKitUserContentManager* manager, gpointer result, gpointer data) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const char* path = getenv("TAVRIN_STARTUP_PROBE");
  FILE* file = path ? fopen(path, "w") : NULL;
  if (!file) return;
  fprintf(file, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  fclose(file);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-received::probe", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler(manager, "probe");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  gtk_window_set_default_size(GTK_WINDOW(window), 1040, 680);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);  // the window itself stays hidden, as the recorder's panel does at start
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_main();
  return 0;
}
