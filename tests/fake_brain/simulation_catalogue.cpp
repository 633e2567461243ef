/*
 * Builds a description of the simulations endpoint and a list of regional data sets. The
 * description lays out the POST fields. Its universe, delay and neutralization choices are keyed
 * by instrument type and region, all read from one static table of three equity regions. Each data
 * set's region, delay and universe is one of the combinations that table offers.
 */
#include "fake_brain/simulation_catalogue.h"

#include <string>
#include <utility>
#include <vector>

namespace zyq::fake_brain {

using nlohmann::json;

namespace {

// Describes one field with the attributes every entry gets: optional, writable and labelled.
// Choices and children are added only when given, so plain fields such as the expression carry
// neither.
json field(const std::string& type, const std::string& label, json choices = nullptr,
           json children = nullptr) {
  json f{{"type", type}, {"required", false}, {"readOnly", false}, {"label", label}};
  if (!choices.is_null()) f["choices"] = std::move(choices);
  if (!children.is_null()) f["children"] = std::move(children);
  return f;
}

// Each option uses the same text as its value and its label.
json options_of(const std::vector<std::string>& values) {
  json list = json::array();
  for (const auto& v : values) list.push_back({{"value", v}, {"label", v}});
  return list;
}

struct Region {
  std::string name;
  std::vector<std::string> universes;
  std::vector<int> delays;
  std::vector<std::string> neutralizations;
};

// Built once on first call and shared by the region list and every by_region table, so a region
// added here appears in all of them.
const std::vector<Region>& equity_regions() {
  static const std::vector<Region> regions{
      {"USA",
       {"TOP3000", "TOP1000", "TOP500"},
       {1, 0},
       {"SUBINDUSTRY", "INDUSTRY", "MARKET", "NONE"}},
      {"EUR", {"TOP1200", "TOP400"}, {1}, {"SUBINDUSTRY", "INDUSTRY", "MARKET", "COUNTRY"}},
      {"ASI", {"MINVOL1M"}, {1}, {"SUBINDUSTRY", "MARKET", "COUNTRY"}},
  };
  return regions;
}

// {"instrumentType": {"EQUITY": {"region": {name: <per region>}}}}
template <class PerRegion>
json by_region(PerRegion per_region) {
  json regions = json::object();
  // Calls per_region once per region, in table order. The result sits only under EQUITY, the one
  // instrument type offered.
  for (const auto& r : equity_regions()) regions[r.name] = per_region(r);
  return json{{"instrumentType", {{"EQUITY", {{"region", regions}}}}}};
}

}  // namespace

json simulation_options_body() {
  json region_names = json::array();
  for (const auto& r : equity_regions()) region_names.push_back(r.name);
  json children{
      {"instrumentType", field("choice", "Instrument type",
                               json::array({{{"value", "EQUITY"}, {"label", "Equity"}}}))},
      {"region",
       field("choice", "Region", json{{"instrumentType", {{"EQUITY", options_of(region_names)}}}})},
      {"universe", field("choice", "Universe",
                         by_region([](const Region& r) { return options_of(r.universes); }))},
      {"delay", field("choice", "Delay", by_region([](const Region& r) {
                        // Delays stay numbers as values while their labels are text; for example,
                        // 0 becomes value 0 with label "0".
                        json list = json::array();
                        for (int d : r.delays)
                          list.push_back({{"value", d}, {"label", std::to_string(d)}});
                        return list;
                      }))},
      {"neutralization", field("choice", "Neutralization", by_region([](const Region& r) {
                                 return options_of(r.neutralizations);
                               }))},
  };
  // settings is a nested object whose children are the per-field descriptions built above.
  json post{{"settings", field("nested object", "Settings", nullptr, children)},
            {"regular", field("string", "Expression")},
            {"type",
             field("choice", "Type", json::array({{{"value", "REGULAR"}, {"label", "Regular"}}}))}};
  return json{{"name", "Simulations"}, {"actions", {{"POST", post}}}};
}

json regional_data_sets() {
  struct Set {
    const char* id;
    const char* name;
    const char* region;
    int delay;
    const char* universe;
  };
  // The delay-0 USA set matches the USA region's delay list, the only one in the table that
  // includes 0.
  const std::vector<Set> sets{
      {"eur_fundamental2", "European Fundamentals", "EUR", 1, "TOP1200"},
      {"eur_pv3", "European Price Volume", "EUR", 1, "TOP1200"},
      {"asi_news1", "Asian News", "ASI", 1, "MINVOL1M"},
      {"pv_intraday0", "Intraday Price Volume", "USA", 0, "TOP3000"},
  };
  json out = json::array();
  for (const auto& s : sets) {
    // Every set shares one category, one subcategory and the same figures, with fieldCount 0 and
    // empty themes and papers. Only id, name, region, delay and universe differ between sets.
    out.push_back({{"id", s.id},
                   {"name", s.name},
                   {"description", std::string(s.name) + " data"},
                   {"category", {{"id", "pv"}, {"name", "Price Volume"}}},
                   {"subcategory", {{"id", "pv-sub"}, {"name", "Price Volume (sub)"}}},
                   {"region", s.region},
                   {"delay", s.delay},
                   {"universe", s.universe},
                   {"dateCoverage", 0.9},
                   {"coverage", 0.7},
                   {"valueScore", 2.0},
                   {"userCount", 300},
                   {"alphaCount", 900},
                   {"fieldCount", 0},
                   {"themes", json::array()},
                   {"researchPapers", json::array()}});
  }
  return out;
}

}  // namespace zyq::fake_brain
