/*
 * Turns a data set's fields into step-1 alpha texts. Each MATRIX field becomes a winsorized
 * backfill input and each VECTOR field becomes two vector-operator inputs. Every input is then
 * crossed with the catalogue's operators and templates. All texts of one run are written into a
 * single TextArena, then sorted once with repeats dropped, so the result is in byte order and each
 * text appears once. The two format_ helpers reuse the same renderers for one operator, without
 * sorting.
 */
#include "app_service/step1/step1_generator.h"

#include "app_service/generation/text_rules.h"
#include "app_service/generation/text_sort.h"
#include "app_service/step1/step1_catalogue.h"

namespace zyq {

const Step1DefaultStrategy step1_default{};

Result<GenerationOutput> Step1DefaultStrategy::generate(const Step1GenerationInput& input) const {
  return step1_default_generate(input);
}

namespace {

// All texts of one generation in one buffer: no allocation per text while rendering.
class TextArena {
public:
  // Only presizes the two vectors: a low estimate lets them grow, and a high one holds unused
  // memory.
  void reserve(std::size_t bytes, std::size_t texts) {
    bytes_.reserve(bytes);
    spans_.reserve(texts);
  }
  // A text is its parts joined with nothing between them, kept as an (offset, length) span into
  // bytes_; e.g. {"abs","(","x",")"} adds "abs(x)".
  void add(std::initializer_list<std::string_view> parts) {
    const std::size_t start = bytes_.size();
    for (auto p : parts) append(p);
    spans_.emplace_back(start, bytes_.size() - start);
  }
  // Scans left to right and replaces every non-overlapping occurrence of placeholder with value;
  // e.g. "abs(FIELD)-FIELD" with value x gives "abs(x)-x".
  void add_replaced(std::string_view text, std::string_view placeholder, std::string_view value) {
    const std::size_t start = bytes_.size();
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(placeholder, pos)) != std::string_view::npos; pos = hit + placeholder.size()) {
      append(text.substr(pos, hit - pos));
      append(value);
    }
    append(text.substr(pos));
    spans_.emplace_back(start, bytes_.size() - start);
  }
  // Copies in insertion order with repeats kept, for callers that want owned strings rather than a
  // sorted block.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (auto v : views()) out.emplace_back(v);
    return out;
  }
  // The texts in ascending byte order, each once, together with the buffer they view.
  TextBlock sorted_unique() && {
    std::vector<std::string_view> sorted = views();
    // Freed before the sort's list is made: pages freed from a high peak go back to the
    // system, and faulting them in again costs more than the rendering.
    spans_ = {};
    sort_unique_texts(sorted);
    return {std::move(bytes_), std::move(sorted)};
  }

private:
  void append(std::string_view part) { bytes_.insert(bytes_.end(), part.begin(), part.end()); }
  // Valid while the arena's buffer lives and nothing more is added.
  std::vector<std::string_view> views() const {
    std::vector<std::string_view> out;
    out.reserve(spans_.size());
    // spans_ holds offsets rather than pointers because appending can reallocate bytes_; pointers
    // are made only here, once adding is over.
    for (auto [start, size] : spans_) out.emplace_back(bytes_.data() + start, size);
    return out;
  }

  std::vector<char> bytes_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

// Nine texts in kStep1Windows order; e.g. op ts_mean with x close gives "ts_mean(close, 3)"
// through "ts_mean(close, 1008)".
void append_windows(std::string_view op, std::string_view x, TextArena& out) {
  for (auto w : kStep1Windows) out.add({op, "(", x, ", ", w, ")"});
}

// Windows are the outer loop and values the inner one, giving five times values.size() texts, each
// shaped "op(x, w, param=v)".
void append_params(std::string_view op, std::string_view x, std::string_view param,
                   std::span<const std::string_view> values, TextArena& out) {
  for (auto w : kStep1ParamWindows)
    for (auto v : values) out.add({op, "(", x, ", ", w, ", ", param, "=", v, ")"});
}

// Every text one input yields, unsorted and possibly with repeats.
void append_input_expressions(std::string_view x, TextArena& out) {
  // The bare input is itself one of its texts.
  out.add({x});
  // These are substring tests on the whole input, so any input whose field id contains "rank" also
  // skips the rank operator.
  const bool has_rank = x.find("rank") != std::string_view::npos;
  const bool has_totassets_mean = x.find("anl4_totassets_mean") != std::string_view::npos;
  for (auto op : step1_operator_catalogue()) {
    if (op == "rank" && has_rank) continue;
    if (op == "ts_mean" && has_totassets_mean) continue;
    switch (step1_rendering(op)) {
      case Step1Rendering::Plain:
        out.add({op, "(", x, ")"});
        break;
      case Step1Rendering::Windowed:
        append_windows(op, x, out);
        break;
      case Step1Rendering::Parameterised: {
        const auto p = step1_parameter(op);
        append_params(op, x, p.name, p.values, out);
        break;
      }
      case Step1Rendering::Grouped:
        // Unlike the other renderings, there is no space after the comma: "op(x,densify(sector))".
        for (auto g : kStep1Groupings) out.add({op, "(", x, ",densify(", g, "))"});
        break;
      case Step1Rendering::SignedPower:
        // The operator's own name is not used here; the text is always "signed_power(x, 2)".
        out.add({"signed_power(", x, ", 2)"});
        break;
    }
  }
  // Templates follow the operators, each with its own placeholder replaced by x.
  for (const auto& t : step1_templates()) out.add_replaced(t.text, t.placeholder, x);
}

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (auto p : parts) s.append(p);
  return s;
}

}  // namespace

std::vector<std::string> format_step1_window_variants(std::string_view op, std::string_view input) {
  TextArena arena;
  append_windows(op, input, arena);
  return arena.texts();
}

std::vector<std::string> format_step1_param_variants(std::string_view op, std::string_view input,
                                                     std::string_view param,
                                                     std::span<const std::string_view> values) {
  TextArena arena;
  append_params(op, input, param, values, arena);
  return arena.texts();
}

std::vector<std::string> collect_step1_field_inputs(std::span<const Step1Field> fields,
                                                    std::string_view kind) {
  std::vector<std::string> inputs;
  // Any kind other than these two exact strings yields no inputs.
  const bool matrix = kind == "matrix";
  if (!matrix && kind != "vector") return inputs;
  const std::string_view type = matrix ? "MATRIX" : "VECTOR";
  const std::string backfill = std::to_string(kStep1BackfillDays);
  const std::string stddev = std::to_string(kStep1WinsorizeStd);
  for (const auto& f : fields) {
    if (f.type != type) continue;
    // Ids that are empty after trim_white_space are skipped; the trimmed id is what goes into the
    // text.
    const std::string_view id = trim_white_space(f.id);
    if (id.empty()) continue;
    if (matrix) {
      // e.g. id close gives "winsorize(ts_backfill(close, 120), std=4)".
      inputs.push_back(concat({"winsorize(ts_backfill(", id, ", ", backfill, "), std=", stddev, ")"}));
    } else {
      for (auto op : kStep1VectorOperators) inputs.push_back(concat({op, "(", id, ")"}));
    }
  }
  return inputs;
}

Result<GenerationOutput> step1_default_generate(const Step1GenerationInput& input) {
  // Only an empty field list is an error; fields that yield no inputs give an empty, successful
  // result.
  if (input.fields.empty()) return make_error("step1 生成器至少需要一个数据字段");

  GenerationOutput out;
  out.strategy_id = std::string(kStep1StrategyId);
  out.total_field_count = input.fields.size();
  // Types other than exactly MATRIX or VECTOR count only toward total_field_count.
  for (const auto& f : input.fields) {
    if (f.type == "MATRIX") ++out.matrix_field_count;
    if (f.type == "VECTOR") ++out.vector_field_count;
  }

  // Matrix inputs come first, then vector inputs; the order only lasts until the sort.
  std::vector<std::string> inputs = collect_step1_field_inputs(input.fields, "matrix");
  for (auto& v : collect_step1_field_inputs(input.fields, "vector")) inputs.push_back(std::move(v));

  // Rendered into one buffer, sorted once with repeats dropped: the members of an ordered
  // set in its order, without a node (or an allocation) per text.
  TextArena arena;
  std::size_t input_bytes = 0;
  for (const auto& x : inputs) input_bytes += x.size();
  // An estimate of the arena's final size. Since reserve only presizes, a wrong estimate costs
  // growth or memory, never different output.
  arena.reserve(input_bytes * 260 + inputs.size() * 221 * 32, inputs.size() * 221);
  for (const auto& x : inputs) append_input_expressions(x, arena);
  // expression_count below counts the texts left after repeats are dropped, not the texts
  // rendered.
  out.expressions = std::move(arena).sorted_unique();

  // Every distinct expression is paired with the same config decay, in the block's order.
  if (input.config.include_decay_output) {
    auto& pairs = out.expression_decays.emplace();
    pairs.reserve(out.expressions.size());
    for (auto e : out.expressions) pairs.emplace_back(e, input.config.decay);
  }
  out.expression_count = out.expressions.size();
  return out;
}

}  // namespace zyq
