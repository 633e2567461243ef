/*
 * Turns an update offer into an installed package. install_update first refuses a folder that
 * holds entries missing from the install record. It then writes the offer as a manifest, serves it
 * on a loopback port and points the updater at that address. The updater's check reads the
 * manifest; after that the server is stopped and the download runs, with its chunks reported as
 * JSON progress messages. Each failure comes back as user-facing text whose prefix names the step
 * that failed.
 */
#include "app_updates/install_update.h"

#include "base/white_space.h"

namespace zyq::app_updates {
namespace {

// The outer text of `error` only: the updater's message is what the user reads.
Error with_text(const std::string& prefix, const Error& error) {
  return Error(prefix + error.full());
}

// Names the folder and a few of what the user keeps there, and the way out.
Status refuse_folder_with_user_files(const InstallTarget& target) {
  auto foreign = foreign_entries(target);
  if (!foreign.ok()) return with_text("检查程序所在文件夹失败：", foreign.error());
  // Empty means every entry in the folder is recorded, so the update may go ahead.
  if (foreign->empty()) return ok_status();
  constexpr std::size_t kNamesShown = 3;
  std::string names;
  // The first three names in foreign_entries order are joined; with five entries, three are shown
  // and " 等" is appended.
  for (std::size_t i = 0; i < foreign->size() && i < kNamesShown; ++i)
    names += (i ? "、" : "") + (*foreign)[i];
  if (foreign->size() > kNamesShown) names += " 等";
  return make_error("程序所在的文件夹“" + target.folder.string() + "”里还有不是本程序安装的文件（" +
                    names +
                    "），为保护这些文件，不能在这里更新。请把程序移到一个单独的文件夹中再更新。");
}

}  // namespace

// Unlike normalize_pub_date, text that is neither date form is dropped, so the manifest carries
// only a rewritten date or none.
std::optional<std::string> manifest_pub_date(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return rewrite_pub_date(trimmed);
}

Status install_update(const AppUpdateMetadata& offer, const InstallSettings& settings,
                      const ProgressSink& progress) {
  if (!offer.download_url) return make_error("更新包下载地址缺失");
  if (!offer.signature) return make_error("更新包签名缺失");
  // Runs before any server or network work, so a refused folder costs nothing.
  ZYQ_TRY_STATUS(refuse_folder_with_user_files(settings.target));

  UpdateManifest manifest{offer.version, offer.notes, manifest_pub_date(offer.pub_date),
                          *offer.download_url, *offer.signature};
  const std::string manifest_text = write_update_manifest(manifest);

  auto server = ManifestServer::bind_loopback();
  if (!server.ok()) return with_text("启动本地更新服务失败：", server.error());
  // The port must be read before serve, which hands the listener to the thread and leaves port()
  // failing from then on.
  auto port = (*server)->port();
  if (!port.ok()) return with_text("读取本地更新服务地址失败：", port.error());
  // The server ends with this call at the latest (its destructor stops and joins it).
  if (auto served = (*server)->serve(manifest_text, settings.manifest_limits); !served.ok())
    return with_text("启动本地更新服务失败：", served.error());

  // Any path would do, since the server answers every request with the manifest.
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(*port) + "/updater.json";

  UpdaterSettings updater_settings{settings.pubkey, settings.current_version, settings.target,
                                   settings.package};
  auto updater = Updater::build(std::move(updater_settings), {endpoint}, settings.timeout);
  if (!updater.ok()) return with_text("创建官方更新器失败：", updater.error());

  // This check is the only request made to the local server.
  auto release = updater->check();
  if (!release.ok()) return with_text("检查官方更新清单失败：", release.error());
  // An empty release means the updater did not accept the manifest's version as one to install.
  if (!*release) return make_error("官方更新器未识别到可安装的新版本");
  (*server)->stop();

  // Started is sent once, on the first chunk, with that call's total or null when it is unknown;
  // every chunk, the first included, then gets its own Progress message.
  bool first = true;
  auto on_chunk = [&](std::size_t chunk, std::optional<std::uint64_t> total) {
    if (first) {
      first = false;
      progress(R"({"event":"Started","data":{"contentLength":)" +
               (total ? std::to_string(*total) : "null") + "}}");
    }
    progress(R"({"event":"Progress","data":{"chunkLength":)" + std::to_string(chunk) + "}}");
  };
  auto on_finish = [&] { progress(R"({"event":"Finished"})"); };
  if (auto installed = updater->download_and_install(**release, on_chunk, on_finish);
      !installed.ok()) {
    return with_text("下载更新包失败：", installed.error());
  }
  return ok_status();
}

}  // namespace zyq::app_updates
