#pragma once
// The shape every command shares. A command is one row of the catalogue
// (commands/catalogue.cpp) and one free function:
//
//   Result<JsonText> brain_stop_step1_run(App& app, const std::string& run_id);
//
//   {"brain_stop_step1_run", Runs::kTask, Guard::kNone,
//    bind<&brain_stop_step1_run, "runId">()},
//
// The function takes the application handle first (AppState is `*app.state`, events go
// through `app.events`, windows through `app.shell`, long jobs through `app.tasks`),
// then one parameter per keyed argument, in the order the row names the keys. The
// dispatcher decodes each key into the parameter's type before the body runs
// (commands/arguments.h), so a body never sees undecoded JSON.
//
// A body answers `Result<JsonText>` (compact JSON in the key order its record defines),
// `Result<nlohmann::ordered_json>`, or a `CommandReply` when it must reject with a JSON
// object instead of a text. An error answers its outermost message, unchanged.

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "commands/arguments.h"
#include "runtime/app.h"
#include "runtime/json_text.h"

namespace zyq::commands {

// One call from the front end.
struct CommandCall {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  // The call carried raw bytes instead of a JSON object; every keyed argument then
  // fails to decode.
  bool bytes_payload = false;
  // What was wrong with the body when it was not a JSON object (for the error text).
  std::string payload_problem;
};

// The single answer of a call: a value, or the value the front end's call rejects with
// (a JSON string holding the error text, or an object for the submission commands).
struct CommandReply {
  bool ok = true;
  JsonText value;  // the answer, or the rejection value

  static CommandReply success(JsonText v) { return {true, std::move(v)}; }
  static CommandReply failure(const std::string& text) { return {false, JsonText::string(text)}; }
  static CommandReply failure_value(JsonText v) { return {false, std::move(v)}; }
};

enum class Runs {
  kSync,  // on the calling thread (the web view's servicing thread); keep it short
  kTask,  // as one task on the worker pool
};

enum class Guard {
  kNone,
  kWorkspace,  // `require_workspace_session` runs after decoding, before the body
  // Calls BRAIN but runs the guard itself: to keep the checked client for a task it
  // starts, or to reject with a failure object (the submission commands).
  kInBody,
};

// A compile-time text usable as a template argument (the argument keys of a row).
template <std::size_t N>
struct Key {
  char text[N]{};
  constexpr Key(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// Runs between decoding and the body; a failure answers its text and the body does not run.
using BeforeBody = Status (*)(App& app);
using Invoker = CommandReply (*)(App& app, const CommandCall& call, BeforeBody before_body);

struct Binding {
  std::vector<std::string_view> keys;  // declared keyed arguments, in decoding order
  Invoker invoke = nullptr;
};

struct CommandSpec {
  std::string_view name;
  Runs runs = Runs::kTask;
  Guard guard = Guard::kNone;
  Binding binding;
};

// "invalid args `{key}` for command `{name}`: {reason}"
std::string invalid_args_text(std::string_view name, std::string_view key, std::string_view reason);

namespace detail {

template <class T>
using Plain = std::remove_cvref_t<T>;

inline CommandReply to_reply(Result<JsonText>&& r) {
  if (r.ok()) return CommandReply::success(std::move(r).value());
  return CommandReply::failure(r.error().message());
}
inline CommandReply to_reply(Result<nlohmann::ordered_json>&& r) {
  if (r.ok()) return CommandReply::success(JsonText::of(r.value()));
  return CommandReply::failure(r.error().message());
}
inline CommandReply to_reply(CommandReply&& r) { return std::move(r); }

template <class T>
Result<T> decode_key(const CommandCall& call, std::string_view key) {
  const std::string k(key);
  if (call.bytes_payload) {
    return make_error(invalid_args_text(
        call.name, key,
        "command " + call.name + " expected a value for key " + k + " but " +
            (call.payload_problem.empty() ? std::string("the IPC call used a bytes payload")
                                          : call.payload_problem)));
  }
  if (!call.args.is_object() || !call.args.contains(k)) {
    return make_error(
        invalid_args_text(call.name, key, "command " + call.name + " missing required key " + k));
  }
  auto decoded = ArgumentReader<T>::read(call.args.at(k));
  if (!decoded.ok())
    return make_error(invalid_args_text(call.name, key, decoded.error().message()));
  return decoded;
}

template <auto Body, Key... Keys, class... Params, std::size_t... I>
CommandReply invoke_with(App& app, const CommandCall& call, BeforeBody before_body,
                         std::tuple<Params...>*, std::index_sequence<I...>) {
  [[maybe_unused]] constexpr std::array<std::string_view, sizeof...(Keys)> keys{Keys.view()...};
  std::tuple<std::optional<Plain<Params>>...> values;
  std::string failure;
  // Decoded in declaration order; the first failure ends the call.
  bool ok = ([&] {
    auto r = decode_key<Plain<Params>>(call, keys[I]);
    if (!r.ok()) {
      failure = r.error().message();
      return false;
    }
    std::get<I>(values).emplace(std::move(r).value());
    return true;
  }() && ...);
  if (!ok) return CommandReply::failure(std::move(failure));
  if (before_body) {
    auto allowed = before_body(app);
    if (!allowed.ok()) return CommandReply::failure(allowed.error().message());
  }
  return to_reply(Body(app, *std::get<I>(values)...));
}

template <class F>
struct Signature;
template <class R, class... Params>
struct Signature<R (*)(App&, Params...)> {
  using Args = std::tuple<Params...>;
  static constexpr std::size_t arity = sizeof...(Params);
};

}  // namespace detail

// The decoding glue of one command: its keys and a function that decodes them into the
// body's parameters and runs the body.
template <auto Body, Key... Keys>
Binding bind() {
  using Sig = detail::Signature<decltype(Body)>;
  static_assert(Sig::arity == sizeof...(Keys), "one key per parameter after App&");
  Binding b;
  b.keys = {Keys.view()...};
  b.invoke = [](App& app, const CommandCall& call, BeforeBody before_body) {
    return detail::invoke_with<Body, Keys...>(app, call, before_body,
                                              static_cast<typename Sig::Args*>(nullptr),
                                              std::make_index_sequence<sizeof...(Keys)>{});
  };
  return b;
}

}  // namespace zyq::commands
