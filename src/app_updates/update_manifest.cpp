/*
 * Serializes an UpdateManifest to JSON text by appending its members to one string in a fixed
 * order, inside braces.
 */
#include "app_updates/update_manifest.h"

#include "json/writer.h"

namespace zyq::app_updates {

std::string write_update_manifest(const UpdateManifest& manifest) {
  std::string out = "{";
  bool first = true;
  json::write_member(out, first, "version", manifest.version);
  json::write_member(out, first, "notes", manifest.notes);
  // An absent pub_date writes no member at all, not an empty or null value.
  if (manifest.pub_date) json::write_member(out, first, "pub_date", *manifest.pub_date);
  json::write_member(out, first, "url", manifest.url);
  json::write_member(out, first, "signature", manifest.signature);
  out += "}";
  return out;
}

}  // namespace zyq::app_updates
