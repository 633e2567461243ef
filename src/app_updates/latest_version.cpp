/*
 * Builds an update offer from the service's latest-version reply. fetch_latest_update posts the
 * query and passes a successful reply to make_update_offer. make_update_offer compares version
 * triples, picks this build's platform entry, and copies the fields with defaults. Publication
 * dates are rewritten to RFC 3339 when they parse.
 */
#include "app_updates/latest_version.h"

#include <limits>

#include "base/rfc3339.h"
#include "base/white_space.h"

namespace zyq::app_updates {
namespace {

// Accepts one optional '+' and then digits only, so "", "+" and "1a" give none. The value is
// checked after each digit, so "4294967296" fails on its last digit instead of wrapping; the
// 64-bit sum cannot overflow first.
std::optional<std::uint32_t> read_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// Picked at compile time from the target architecture macros.
std::string_view update_platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

VersionTriple parse_version_triple(std::string_view text) {
  text = trim_white_space(text);
  std::uint32_t parts[3] = {0, 0, 0};
  std::size_t count = 0;
  std::size_t start = 0;
  while (count < 3) {
    const std::size_t dot = text.find('.', start);
    const std::string_view piece =
        text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (auto n = read_piece(piece)) parts[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return {parts[0], parts[1], parts[2]};
}

std::optional<std::string> rewrite_pub_date(std::string_view trimmed) {
  auto parsed = parse_date_time(trimmed);
  // RFC 3339 is tried first, and the blank-separated UTC form only when that fails.
  if (!parsed) parsed = parse_date_time(trimmed, kBlankUtcForm);
  if (!parsed) return std::nullopt;
  return format_rfc3339(*parsed);
}

std::optional<std::string> normalize_pub_date(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  if (auto written = rewrite_pub_date(trimmed)) return written;
  // Unparsed text is kept as trimmed here, unlike in manifest_pub_date.
  return std::string(trimmed);
}

std::optional<AppUpdateMetadata> make_update_offer(const LatestVersionConfig& reply,
                                                   std::string_view current_version,
                                                   std::string_view platform_key) {
  // Triples compare major, then minor, then patch, so 1.10.0 beats 1.9.5; an equal or older
  // version gives no offer.
  if (!(parse_version_triple(reply.version) > parse_version_triple(current_version)))
    return std::nullopt;
  const LatestVersionPlatform* platform = nullptr;
  if (reply.platforms) {
    if (auto it = reply.platforms->find(std::string(platform_key)); it != reply.platforms->end())
      platform = &it->second;
  }
  // install_update requires a signature, so an entry without one yields no offer.
  if (!platform || !platform->signature) return std::nullopt;

  AppUpdateMetadata offer;
  offer.current_version = std::string(current_version);
  offer.version = reply.version;
  const std::string_view notes =
      reply.description ? trim_white_space(*reply.description) : std::string_view();
  // A missing or blank description gets the default note text.
  offer.notes = notes.empty() ? std::string("无更新说明") : std::string(notes);
  offer.pub_date = normalize_pub_date(reply.pub_date);
  // Only a value exactly equal to kForcedUpdateFlag forces the update; an absent flag or any other
  // value gives false.
  offer.is_force_update = reply.is_force_update && *reply.is_force_update == kForcedUpdateFlag;
  offer.download_url = platform->url;
  offer.signature = platform->signature;
  return offer;
}

Result<std::optional<AppUpdateMetadata>> fetch_latest_update(
    const app_api::AppApiSettings& settings, std::string_view current_version,
    std::string_view platform_key) {
  ZYQ_TRY(auto client, app_api::make_app_api_client(settings));
  app_api::AppApiRequest request;
  request.client_version = std::string(current_version);
  auto reply =
      app_api::post_app_api<LatestVersionConfig>(*client, settings, kLatestVersionPath, request);
  if (!reply.ok()) return std::move(reply).error().context("查询最新版本失败");
  // A reply that arrived but carries another code becomes an error built from the service's own
  // answer.
  if (reply->code != 200)
    return make_error(app_api::service_refusal_text(*reply, "查询最新版本失败"));
  // A successful reply without data means there is no update, not an error.
  if (!reply->data) return std::optional<AppUpdateMetadata>();
  return make_update_offer(*reply->data, current_version, platform_key);
}

}  // namespace zyq::app_updates
