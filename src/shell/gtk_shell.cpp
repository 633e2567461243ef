/*
 * Implements Shell over GTK and WebKitGTK. open_windows builds one hidden web-view window per
 * configured window, with pages served from the embedded assets through a custom scheme. start
 * attaches the App, shows the visible windows and replays bridge messages that came before it.
 * Script messages from the "main" view become command calls, and their replies are evaluated back
 * into the page as __zyqBridge.resolve calls, while events go out as __zyqBridge.emit. windows_ is
 * used on the GTK thread (other threads go through run_on_main), and labels_ mirrors its keys
 * under mu_ so that has_window can answer from any thread.
 */
#include "shell/gtk_shell.h"

#include <nlohmann/json.hpp>

#include "app_state/app_state.h"
#include "assets/asset_service.h"
#include "base/log.h"
#include "commands/dispatcher.h"
#include "json/record.h"
#include "lib/exit_handling.h"
#include "shell/main_thread.h"

namespace zyq::shell {
namespace {

auto window_log() { return logger("zyq_qorvel_lib::shell::window"); }
auto bridge_log() { return logger("zyq_qorvel_lib::shell::bridge"); }

// A prefix match against kOrigin; a null URI, as for a view with no page, counts as outside the
// app.
bool is_app_uri(const char* uri) { return uri && std::string_view(uri).starts_with(kOrigin); }

std::string css_colour(const Rgba& c) {
  char buf[64];
  // Rgba alpha is 0 to 255 and CSS alpha a fraction, so alpha 128 prints as 0.502.
  std::snprintf(buf, sizeof buf, "rgba(%u,%u,%u,%.3f)", c.red, c.green, c.blue, c.alpha / 255.0);
  return buf;
}

constexpr int kWindowIconPixels = 32;

// The window icon: the embedded product logo at 32 x 32.
GdkPixbuf* load_window_icon() {
  auto logo = assets::serve_asset("/app-logo.png");
  // When the asset layer answers under another key, the bytes are not the logo, so no icon is
  // used.
  if (!logo.ok() || logo->key != "/app-logo.png") return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* icon = nullptr;
  // On a write failure the loader is still closed, with its result ignored, before it is released.
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(logo->body.data()), logo->body.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader)) {
      // The scaled copy belongs to the caller; the full-size pixbuf belongs to the loader and goes
      // with it.
      icon = gdk_pixbuf_scale_simple(full, kWindowIconPixels, kWindowIconPixels, GDK_INTERP_BILINEAR);
    }
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

void evaluate(WebKitWebView* view, const std::string& script) {
  // No cancellable and no callback: the result or error of the script is never seen here.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

GtkShell::GtkShell(AppContext context) : context_(std::move(context)) {}

GtkShell::~GtkShell() = default;

void GtkShell::open_windows(const std::filesystem::path& app_data_dir) {
  // The pages' storage (local and session storage) lives in the app's data folder.
  if (!app_data_dir.empty()) {
    // Page storage goes under <data>/webview and the cache under <data>/webview/cache.
    const std::string base = (app_data_dir / "webview").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", base.c_str(), "base-cache-directory", (base + "/cache").c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  } else {
    // Without a data folder, WebKit's default context and its default storage are used.
    web_context_ = webkit_web_context_get_default();
  }
  // Registered on the shared context before any window is created, so every view reaches
  // on_scheme_request.
  webkit_web_context_register_uri_scheme(web_context_, kScheme, &GtkShell::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Secure and CORS-enabled so the app's pages are not handled as insecure content.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  if (GdkPixbuf* icon = load_window_icon()) {
    // The default icon holds its own reference, so the local one is dropped.
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  // Windows are created hidden; start shows the visible ones once an App exists.
  for (const auto& config : context_.windows) create_window(config);
}

void GtkShell::start(App& app) {
  // Set before the replay; until now bridge messages are queued and close requests go to GTK's
  // default handling.
  app_ = &app;
  for (const auto& config : context_.windows) {
    auto w = window_of(config.label);
    if (config.visible && w.window) gtk_widget_show(w.window);
  }
  if (auto main = window_of("main"); main.view) {
    // Replayed in arrival order against "main"; without a main view they are dropped by the clear
    // below.
    for (const auto& message : early_messages_) on_script_message(main.view, message);
  }
  early_messages_.clear();
}

void GtkShell::create_window(const WindowConfig& config) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  // The minimum size applies only when both dimensions are given.
  if (config.min_width && config.min_height) {
    GdkGeometry hints{};
    hints.min_width = *config.min_width;
    hints.min_height = *config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (!config.resizable) {
    // A fixed-size window also gets its size as the widget's size request.
    gtk_widget_set_size_request(window, config.width, config.height);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  }
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations ? TRUE : FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top ? TRUE : FALSE);
  if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_widget_set_name(window, config.label.c_str());

  // The provider is attached to this window's style context only, painting its background in the
  // configured colour.
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = "window { background-color: " + css_colour(config.background) + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // Only the app's pages in "main" may call commands; the splash page calls nothing.
  if (config.label == "main") {
    // The signal detail must match the handler name "zyq" registered below.
    g_signal_connect(manager, "script-message-received::zyq", G_CALLBACK(&GtkShell::on_message), this);
    webkit_user_content_manager_register_script_message_handler(manager, "zyq");
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  // The view's background uses the same colour, converted from 0 to 255 channels into 0 to 1.
  GdkRGBA bg{config.background.red / 255.0, config.background.green / 255.0, config.background.blue / 255.0,
             config.background.alpha / 255.0};
  webkit_web_view_set_background_color(view, &bg);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // The label lives on the GtkWindow and is freed with it; on_delete and on_destroy read it back.
  g_object_set_data_full(G_OBJECT(window), "zyq-label", g_strdup(config.label.c_str()), g_free);
  g_signal_connect(window, "delete-event", G_CALLBACK(&GtkShell::on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(&GtkShell::on_destroy), this);

  // windows_ is touched on the GTK thread only; labels_ is its copy for has_window on any thread.
  windows_[config.label] = Window{window, view};
  {
    std::lock_guard lock(mu_);
    labels_.insert(config.label);
  }
  // The page URL is kOrigin followed by the configured path.
  webkit_web_view_load_uri(view, (std::string(kOrigin) + config.url).c_str());
  gtk_widget_show(GTK_WIDGET(view));
}

GtkShell::Window GtkShell::window_of(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? Window{} : it->second;
}

gboolean GtkShell::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "zyq-label"));
  // FALSE lets GTK close the window as usual; TRUE from a delete-event handler keeps it open.
  if (!shell->app_ || !label) return FALSE;
  return handle_main_window_close(*shell->app_, label, WindowEvent::kCloseRequested) ? TRUE : FALSE;
}

void GtkShell::on_destroy(GtkWidget* widget, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "zyq-label"));
  if (!label) return;
  std::string name = label;
  // Removed before the close handling is told, so windows_ never holds a destroyed widget.
  shell->windows_.erase(name);
  {
    std::lock_guard lock(shell->mu_);
    shell->labels_.erase(name);
  }
  if (shell->app_) handle_main_window_close(*shell->app_, name, WindowEvent::kDestroyed);
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
  // Other decisions, such as responses, get WebKit's default handling through FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // Only in-view navigation to the app's own pages proceeds.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Leaving the app's pages (or opening a new window) goes to the system browser.
  webkit_policy_decision_ignore(decision);
  // Both branches return TRUE having ignored the request; an app URI in a new-window request opens
  // nothing, and any other URI goes to open_url, which still checks the scheme.
  if (uri && !is_app_uri(uri)) (void)static_cast<GtkShell*>(self)->open_url(uri);
  return TRUE;
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is served as "/".
  auto served = assets::serve_asset(path ? path : "/");
  if (!served.ok()) {
    // Any failure becomes a not-found error carrying the asset layer's message.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().message().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves to the heap and the GBytes frees it when its last reference goes, so the data
  // outlives this call.
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  const std::string& type = served->content_type;
  // The MIME type is the part before any ";", so "text/html; charset=utf-8" gives "text/html",
  // while the full value goes out as the Content-Type header.
  webkit_uri_scheme_response_set_content_type(response, type.substr(0, type.find(';')).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShell::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  auto main = shell->window_of("main");
  // With the main window destroyed there is no view to answer, so the message is dropped.
  if (!main.view) return;
  // The handler is only registered in "main"; its page must still be one of ours.
  if (!is_app_uri(webkit_web_view_get_uri(main.view))) {
    bridge_log()->warn("refused a bridge call from a page outside the app");
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_json(value, 0);
  // A value with no JSON form becomes "null", which the check below refuses as malformed.
  std::string json = text ? text : "null";
  g_free(text);
  if (!shell->app_) {
    // Kept as JSON text and replayed by start once the App is attached.
    shell->early_messages_.push_back(std::move(json));
    return;
  }
  shell->on_script_message(main.view, json);
}

void GtkShell::on_script_message(WebKitWebView* view, const std::string& message_json) {
  // The record layer's parser keeps integer and float literals apart ("-0" stays a float),
  // as the argument decoding expects.
  auto parsed = json::parse_json(message_json);
  // A parse failure becomes a null value, which the shape check refuses.
  nlohmann::json message = parsed.ok() ? std::move(parsed).value() : nlohmann::json();
  if (!message.is_object() || !message.contains("id") || !message.contains("cmd") || !message["cmd"].is_string()) {
    bridge_log()->warn("ignored a malformed bridge message");
    return;
  }
  // The id keeps its JSON text and goes back verbatim, so 7 returns as 7 and "a" as "a".
  const std::string id = message["id"].dump();
  commands::CommandCall call;
  call.name = message["cmd"].get<std::string>();
  if (message.contains("args")) {
    // Arguments that are not an object mark the call as a byte payload and are not copied into
    // args.
    if (message["args"].is_object()) call.args = message["args"];
    else call.bytes_payload = true;
  }

  // The shell answers these two commands itself, at once, without the dispatcher.
  if (call.name == "shell_app_info") {
    nlohmann::ordered_json info;
    info["name"] = context_.product_name;
    info["version"] = context_.version;
    reply(view, id, true, info.dump());
    return;
  }
  if (call.name == "shell_open_url") {
    auto url = call.args.value("url", nlohmann::json());
    // A url that is not a string fails with an error text, as does a refused scheme.
    Status opened = url.is_string() ? open_url(url.get<std::string>()) : Status(make_error("url must be a text"));
    if (opened.ok()) reply(view, id, true, "null");
    else reply(view, id, false, JsonText::string(opened.error().message()).text);
    return;
  }

  // Keeps the view alive until the reply; this reference is dropped in the reply callback, or
  // right below when no handler exists.
  g_object_ref(view);
  auto respond = [this, view, id](commands::CommandReply answer) {
    // Answers may come from a worker thread; run_on_main moves the script onto the GTK thread.
    run_on_main([this, view, id, answer = std::move(answer)] {
      reply(view, id, answer.ok, answer.value.text);
      g_object_unref(view);
    });
  };
  std::string name = call.name;
  // app_ is set here: on_message queues messages until start, and start sets app_ before replaying
  // them.
  if (!commands::invoke_handler(*app_, std::move(call), respond)) {
    reply(view, id, false, JsonText::string(commands::command_not_found_text(name)).text);
    g_object_unref(view);
  }
}

void GtkShell::reply(WebKitWebView* view, const std::string& id_json, bool ok, const std::string& value_json) {
  // The guard on __zyqBridge makes a page without the bridge ignore the reply; id_json and
  // value_json must already be valid JSON text.
  std::string script = "window.__zyqBridge && window.__zyqBridge.resolve({\"id\":" + id_json +
                       ",\"ok\":" + (ok ? "true" : "false") + ",\"value\":" + value_json + "})";
  evaluate(view, script);
}

void GtkShell::emit_to_webviews(std::string_view event, std::string_view payload_json) {
  // The event name goes through the JSON encoder so it is quoted and escaped; the payload is
  // inserted as given.
  std::string script = "window.__zyqBridge && window.__zyqBridge.emit({\"event\":" +
                       nlohmann::json(std::string(event)).dump() + ",\"payload\":" + std::string(payload_json) +
                       "})";
  run_on_main([this, script] {
    // Runs on the GTK thread and reaches every open window, the splash view included.
    for (auto& [label, w] : windows_) evaluate(w.view, script);
  });
}

bool GtkShell::has_window(std::string_view label) {
  std::lock_guard lock(mu_);
  return labels_.find(label) != labels_.end();
}

Status GtkShell::show_window(std::string_view label) {
  run_on_main([this, name = std::string(label)] {
    auto w = window_of(name);
    if (!w.window) return;
    // A hidden window is centred before it is shown; a visible one keeps its place.
    if (!gtk_widget_get_visible(w.window)) gtk_window_set_position(GTK_WINDOW(w.window), GTK_WIN_POS_CENTER);
    gtk_widget_show(w.window);
  });
  return ok_status();
}

Status GtkShell::focus_window(std::string_view label) {
  run_on_main([this, name = std::string(label)] {
    auto w = window_of(name);
    // Presenting raises the window and gives it focus.
    if (w.window) gtk_window_present(GTK_WINDOW(w.window));
  });
  return ok_status();
}

Status GtkShell::center_window(std::string_view label) {
  run_on_main([this, name = std::string(label)] {
    auto w = window_of(name);
    // CENTER_ALWAYS keeps the window centred when its size later changes.
    if (w.window) gtk_window_set_position(GTK_WINDOW(w.window), GTK_WIN_POS_CENTER_ALWAYS);
  });
  return ok_status();
}

Status GtkShell::close_window(std::string_view label) {
  run_on_main([this, name = std::string(label)] {
    auto w = window_of(name);
    // Destroying sends no delete-event, so no confirmation is asked; on_destroy then cleans up the
    // maps.
    if (w.window) gtk_widget_destroy(w.window);
  });
  return ok_status();
}

bool GtkShell::ask_yes_no(const YesNoQuestion& question) {
  auto main = window_of("main");
  // Modal over "main" when it exists; the message goes through "%s" so percent signs in it are not
  // read as formats.
  GtkWidget* dialog = gtk_message_dialog_new(main.window ? GTK_WINDOW(main.window) : nullptr, GTK_DIALOG_MODAL,
                                             GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", question.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.no_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.yes_label.c_str(), GTK_RESPONSE_ACCEPT);
  // As on the platform's native alert, the confirming button is the default.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Runs a nested loop until answered; closing the dialog gives a response other than ACCEPT, so
  // false.
  gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return answer == GTK_RESPONSE_ACCEPT;
}

Status GtkShell::open_url(std::string_view url) {
  // A refused scheme fails at once; a launch failure later is only logged, and the call has
  // already reported success.
  if (!url_scheme_allowed(url)) return make_error("url scheme not allowed: " + std::string(url));
  run_on_main([u = std::string(url)] {
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(nullptr, u.c_str(), GDK_CURRENT_TIME, &error)) {
      window_log()->warn("failed to open url: {}", error ? error->message : "unknown error");
      if (error) g_error_free(error);
    }
  });
  return ok_status();
}

Status GtkShell::request_exit(int code) {
  // Stored before the quit is queued, so it is set by the time the main loop ends.
  exit_code_ = code;
  run_on_main([] { gtk_main_quit(); });
  return ok_status();
}

// GLib's home folder lookup, used as is.
std::filesystem::path GtkShell::home_dir() { return g_get_home_dir(); }

}  // namespace zyq::shell
