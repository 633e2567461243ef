#pragma once
// The desktop host: GTK windows with WebKit views, the embedded pages served from the
// app's own URI scheme, the command bridge, events, the exit dialog and the URL opener.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lib/app_context.h"
#include "runtime/app.h"
#include "runtime/shell.h"

namespace zyq::shell {

// Pages of the app are served as zyq://localhost/<path>.
inline constexpr const char* kScheme = "zyq";
inline constexpr const char* kOrigin = "zyq://localhost/";

class GtkShell final : public Shell {
public:
  explicit GtkShell(AppContext context);
  ~GtkShell() override;

  // Creates the windows of the configuration, all hidden, and starts loading their pages,
  // so that WebKit's processes come up while the set-up step runs. The pages' storage
  // lives under `app_data_dir` (WebKit's own default when it is empty). Main thread.
  void open_windows(const std::filesystem::path& app_data_dir);
  // Wires the bridge to `app` and shows the windows that show at start. Main thread. Calls
  // that the main page made before are served here, in their order.
  void start(App& app);
  int exit_code() const { return exit_code_.load(); }

  void emit_to_webviews(std::string_view event, std::string_view payload_json) override;
  bool has_window(std::string_view label) override;
  Status show_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status center_window(std::string_view label) override;
  Status close_window(std::string_view label) override;
  bool ask_yes_no(const YesNoQuestion& question) override;
  Status open_url(std::string_view url) override;
  Status request_exit(int code) override;
  std::filesystem::path home_dir() override;

private:
  struct Window {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
  };

  void create_window(const WindowConfig& config);
  void on_script_message(WebKitWebView* view, const std::string& message_json);
  void reply(WebKitWebView* view, const std::string& id_json, bool ok, const std::string& value_json);
  Window window_of(std::string_view label);

  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);

  AppContext context_;
  App* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::atomic<int> exit_code_{0};
  // Touched on the main thread only, except `labels_` (any thread, under `mu_`).
  std::map<std::string, Window, std::less<>> windows_;
  std::mutex mu_;
  std::set<std::string, std::less<>> labels_;
  // Bridge calls of the main page that came before start(), served by it in order.
  std::vector<std::string> early_messages_;
};

}  // namespace zyq::shell
