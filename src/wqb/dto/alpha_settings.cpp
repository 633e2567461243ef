/*
 * Appends an alpha's settings to out as JSON text through json::write_json.
 */
#include "wqb/dto/alpha_settings.h"

namespace zyq {

void write_alpha_settings(const AlphaSettingsDto& settings, std::string& out) {
  json::write_json(out, settings);
}

}  // namespace zyq
