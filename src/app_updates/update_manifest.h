#pragma once
// The release manifest between the update installer and the updater.

#include <optional>
#include <string>

#include "json/record.h"

namespace zyq::app_updates {

struct UpdateManifest {
  std::string version;
  std::string notes;
  std::optional<std::string> pub_date;  // left out when absent
  std::string url;
  std::string signature;
};

// Compact JSON, "pub_date" only when present.
std::string write_update_manifest(const UpdateManifest& manifest);

}  // namespace zyq::app_updates

namespace zyq::json {

template <>
struct RecordSpec<app_updates::UpdateManifest> {
  using R = app_updates::UpdateManifest;
  static constexpr std::string_view name = "UpdateManifest";
  static constexpr auto fields =
      std::make_tuple(required_field("version", &R::version), optional_field("notes", &R::notes),
                      optional_field("pub_date", &R::pub_date), required_field("url", &R::url),
                      required_field("signature", &R::signature));
};

}  // namespace zyq::json
