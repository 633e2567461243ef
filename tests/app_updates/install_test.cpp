// Update installation into a temporary install folder: the loopback manifest, the
// download with its progress, the signature check, the unpacking and the swap.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app_state/app_state.h"
#include "app_updates/install_update.h"
#include "app_updates/package_fixture.h"
#include "base/clock.h"
#include "commands/catalogue.h"
#include "commands/dispatcher.h"
#include "http/client.h"
#include "shell_core/recording_shell.h"

namespace zyq::app_updates {
namespace {

namespace fs = std::filesystem;
using zyq::testing::DownloadServer;
using zyq::testing::make_tar_gz;
using zyq::testing::read_text;
using zyq::testing::TarEntry;
using zyq::testing::TestSigningKey;
using zyq::testing::version_program;
using zyq::testing::write_text;

constexpr const char* kProgram = "zyq-qorvel";

struct InstallTest : ::testing::Test {
  fs::path root;
  InstallTarget target;
  TestSigningKey key;
  DownloadServer downloads;

  void SetUp() override {
    char pattern[] = "/tmp/zyq-update-XXXXXX";
    root = mkdtemp(pattern);
    target = {root / "app", kProgram};
    fs::create_directories(target.folder);
    write_text(target.program_path(), version_program("1.0.9"), 0755);
    write_text(target.folder / "old-only.txt", "old");
    setenv("ZYQ_TEST_VERSION_OUT", (root / "version.out").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root); }

  InstallSettings settings() const {
    InstallSettings s;
    s.pubkey = key.public_key_base64();
    s.current_version = "1.0.9";
    s.target = target;
    return s;
  }

  AppUpdateMetadata offer_for(const std::string& package, const std::string& signature,
                              const std::string& version = "1.1.0") {
    AppUpdateMetadata offer;
    offer.current_version = "1.0.9";
    offer.version = version;
    offer.notes = "说明";
    offer.download_url = downloads.put("p.tar.gz", package);
    offer.signature = signature;
    return offer;
  }

  static std::string good_package() {
    return make_tar_gz({{"./", '5', 0755},
                        {"./zyq-qorvel", '0', 0755, version_program("1.1.0")},
                        {"./share/", '5', 0755},
                        {"./share/readme.txt", '0', 0644, "new"},
                        {"./share/current", '2', 0777, "", "readme.txt"}});
  }

  // Starts the installed program and gives the version it answers.
  std::string run_installed() {
    fs::remove(root / "version.out");
    auto pid = start_program(target, {});
    if (!pid.ok()) return "start failed: " + pid.error().full();
    int status = 0;
    waitpid(*pid, &status, 0);
    std::string out = read_text(root / "version.out");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  bool work_folders_left() const {
    for (const auto& e : fs::directory_iterator(root)) {
      if (e.path().filename().string().starts_with(".app.update-")) return true;
    }
    return false;
  }
};

TEST_F(InstallTest, SignedPackageIsSwappedInAndStarts) {
  const std::string package = good_package();
  std::vector<std::string> messages;
  auto installed = install_update(offer_for(package, key.sign(package)), settings(),
                                  [&](const std::string& m) { messages.push_back(m); });
  ASSERT_TRUE(installed.ok()) << installed.error().full();

  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front(), R"({"event":"Started","data":{"contentLength":)" +
                                  std::to_string(package.size()) + "}}");
  EXPECT_EQ(messages.back(), R"({"event":"Finished"})");
  std::size_t total = 0;
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    auto m = nlohmann::json::parse(messages[i]);
    ASSERT_EQ(m["event"], "Progress");
    total += m["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(total, package.size());

  EXPECT_EQ(run_installed(), "1.1.0");
  EXPECT_EQ(read_text(target.folder / "share" / "current"), "new");
  EXPECT_FALSE(fs::exists(target.folder / "old-only.txt"));
  EXPECT_FALSE(work_folders_left());
}

TEST_F(InstallTest, LegacySignatureOverTheWholeFileIsAccepted) {
  const std::string package = good_package();
  ASSERT_TRUE(install_update(offer_for(package, key.sign(package, false)), settings(),
                             [](const std::string&) {})
                  .ok());
  EXPECT_EQ(run_installed(), "1.1.0");
}

TEST_F(InstallTest, RefusedPackagesLeaveTheOldProgramWhole) {
  const std::string package = good_package();
  TestSigningKey stranger;
  std::string tampered = package;
  tampered[tampered.size() / 2] ^= 0x01;
  // A signature whose trusted comment was edited after signing.
  auto edited_comment = [&] {
    auto text = crypto::base64_decode(key.sign(package));
    std::string sig = crypto::to_string(*text);
    sig.replace(sig.find("timestamp"), 9, "timeXtamp");
    return crypto::base64_encode(crypto::as_bytes(sig));
  };
  auto signed_archive = [&](std::vector<TarEntry> entries) {
    entries.insert(entries.begin(), TarEntry{"zyq-qorvel", '0', 0755, version_program("6.6.6")});
    const std::string p = make_tar_gz(entries);
    return std::make_pair(p, key.sign(p));
  };
  struct Row {
    const char* what;
    std::pair<std::string, std::string> package_and_signature;
    const char* reason;
  };
  const std::vector<Row> rows = {
      {"another key", {package, stranger.sign(package)}, "another key"},
      {"tampered package", {tampered, key.sign(package)}, "signature verification failed"},
      {"edited trusted comment", {package, edited_comment()}, "trusted comment"},
      {"signature not base64", {package, "%%%"}, "signature encoding"},
      {"absolute path", signed_archive({{"/tmp/evil", '0', 0644, "x"}}), "absolute path"},
      {"dot-dot", signed_archive({{"share/../../evil", '0', 0644, "x"}}), "leaves its folder"},
      {"link leaving the folder", signed_archive({{"out", '2', 0777, "", "../../etc"}}),
       "link leaves"},
      {"absolute link", signed_archive({{"out", '2', 0777, "", "/etc"}}), "link leaves"},
      {"file below a link", signed_archive({{"up", '2', 0777, "", "."}, {"up/x", '0', 0644, "x"}}),
       "below a link"},
      {"hard link", signed_archive({{"h", '1', 0644, "", "zyq-qorvel"}}), "unsupported kind"},
      {"no program",
       [&] {
         const std::string p = make_tar_gz({{"other", '0', 0755, "x"}});
         return std::make_pair(p, key.sign(p));
       }(),
       "holds no program"},
      {"not an archive",
       [&] { return std::make_pair(std::string("plain bytes"), key.sign("plain bytes")); }(),
       "corrupt package"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    bool finished = false;
    auto installed = install_update(
        offer_for(row.package_and_signature.first, row.package_and_signature.second), settings(),
        [&](const std::string& m) { finished |= m == R"({"event":"Finished"})"; });
    ASSERT_FALSE(installed.ok());
    EXPECT_TRUE(installed.error().message().starts_with("下载更新包失败："))
        << installed.error().message();
    EXPECT_TRUE(finished);
    EXPECT_NE(installed.error().message().find(row.reason), std::string::npos)
        << installed.error().message();
    EXPECT_EQ(run_installed(), "1.0.9");
    EXPECT_TRUE(fs::exists(target.folder / "old-only.txt"));
    EXPECT_FALSE(fs::exists(root / "evil"));
    EXPECT_FALSE(work_folders_left());
  }
}

TEST_F(InstallTest, OfferAndSetupFaultsHaveTheirTexts) {
  const std::string package = good_package();
  AppUpdateMetadata offer = offer_for(package, key.sign(package));
  auto fails_with = [&](AppUpdateMetadata o, InstallSettings s) {
    auto r = install_update(o, s, [](const std::string&) {});
    return r.ok() ? std::string("ok") : r.error().message();
  };
  AppUpdateMetadata no_url = offer;
  no_url.download_url.reset();
  no_url.signature.reset();
  EXPECT_EQ(fails_with(no_url, settings()), "更新包下载地址缺失");
  AppUpdateMetadata no_signature = offer;
  no_signature.signature.reset();
  EXPECT_EQ(fails_with(no_signature, settings()), "更新包签名缺失");
  AppUpdateMetadata same = offer;
  same.version = "1.0.9";
  EXPECT_EQ(fails_with(same, settings()), "官方更新器未识别到可安装的新版本");
  InstallSettings no_key = settings();
  no_key.pubkey = "";
  EXPECT_TRUE(fails_with(offer, no_key).starts_with("创建官方更新器失败："));
  InstallSettings shared = settings();
  shared.target = {"/usr/bin", kProgram};
  EXPECT_TRUE(fails_with(offer, shared).starts_with("创建官方更新器失败："));
  AppUpdateMetadata missing = offer;
  missing.download_url =
      downloads.put("elsewhere", package).substr(0, 0) + "http://127.0.0.1:1/none";
  EXPECT_TRUE(fails_with(missing, settings()).starts_with("下载更新包失败："));
  EXPECT_EQ(run_installed(), "1.0.9");
}

TEST_F(InstallTest, InstallKilledHalfWayLeavesTheOldProgramStarting) {
  const std::string package = good_package() + std::string(256 * 1024, '\0');
  const AppUpdateMetadata offer = offer_for(package, key.sign(package));
  downloads.stall_after(package.size() / 2);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto r = install_update(offer, settings(), [](const std::string&) {});
    _exit(r.ok() ? 0 : 1);
  }
  ASSERT_TRUE(downloads.wait_until_stalled());
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(run_installed(), "1.0.9");
  EXPECT_TRUE(work_folders_left());

  // The next installation clears what the killed one left.
  downloads.stall_after(0);
  ASSERT_TRUE(install_update(offer, settings(), [](const std::string&) {}).ok());
  EXPECT_EQ(run_installed(), "1.1.0");
  EXPECT_FALSE(work_folders_left());
}

TEST(ManifestServer, AnswersOneRequestOfAnyKindAndEnds) {
  const std::string manifest =
      write_update_manifest({"1.1.0", "修复", std::nullopt, "https://u", "s"});
  EXPECT_EQ(manifest, R"({"version":"1.1.0","notes":"修复","url":"https://u","signature":"s"})");
  auto server = ManifestServer::bind_loopback();
  ASSERT_TRUE(server.ok());
  const std::string base = "http://127.0.0.1:" + std::to_string(*(*server)->port());
  ASSERT_TRUE((*server)->serve(manifest).ok());
  auto client = http::Client::create({});
  ASSERT_TRUE(client.ok());
  http::Request head;
  head.method = "HEAD";
  head.url = base + "/elsewhere";
  auto first = (*client)->send(head);
  ASSERT_TRUE(first.ok()) << first.error().full();
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(http::find_header(first->headers, "Content-Length"), std::to_string(manifest.size()));
  EXPECT_EQ(manifest.size(), 70u);  // bytes: the two characters of the notes are six
  (*server)->stop();
  http::Request again;
  again.url = base + "/updater.json";
  EXPECT_FALSE((*client)->send(again).ok());
}

TEST(ManifestServer, EndsWithoutAConnectionAndAfterASilentOne) {
  {
    auto idle = ManifestServer::bind_loopback();
    ASSERT_TRUE(idle.ok());
    ASSERT_TRUE((*idle)->serve("{}").ok());
  }  // destroyed before anyone connected: the thread is stopped and joined
  auto silent = ManifestServer::bind_loopback();
  ASSERT_TRUE(silent.ok());
  const int port = *(*silent)->port();
  ASSERT_TRUE((*silent)
                  ->serve("{}", {std::chrono::milliseconds{10'000}, std::chrono::milliseconds{100}})
                  .ok());
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The peer sends nothing; the read time-out answers it anyway and the thread ends.
  char buffer[512];
  EXPECT_GT(recv(fd, buffer, sizeof buffer, 0), 0);
  close(fd);
  (*silent)->stop();
}

// install_app_update as the front end calls it: progress on the channel, then the new
// program is started and the application asked to exit.
TEST_F(InstallTest, CommandRelaysProgressThenRestartsTheProgram) {
  zyq::testing::RecordingShell shell;
  auto clock = std::make_shared<ManualClock>();
  App app(shell, clock, 2);
  app.state = make_app_state({}, "http://127.0.0.1:1/api/app", {});
  app.state->maker_service.updater_pubkey = key.public_key_base64();
  app.state->maker_service.program_path = target.program_path();

  const std::string package = good_package();
  const AppUpdateMetadata offer = offer_for(package, key.sign(package));
  const auto* row = commands::find_command("install_app_update");
  ASSERT_NE(row, nullptr);
  commands::CommandCall call{"install_app_update",
                             {{"metadata", nlohmann::json::parse(json::to_json_text(offer))},
                              {"onEvent", "__CHANNEL__:u1"}}};
  auto reply = commands::run_command(app, *row, call);
  ASSERT_TRUE(reply.ok) << reply.value.text;
  EXPECT_EQ(reply.value.text, "null");
  ASSERT_GE(shell.events.size(), 3u);
  EXPECT_EQ(shell.events.front().first, "channel:u1");
  EXPECT_EQ(shell.events.back().second, R"({"event":"Finished"})");

  fs::remove(root / "version.out");
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(std::chrono::milliseconds{1500});
  for (int i = 0; i < 500 && read_text(root / "version.out").empty(); ++i) usleep(10'000);
  EXPECT_EQ(read_text(root / "version.out"), "1.1.0\n");
  app.tasks.close_and_join();
  EXPECT_EQ(shell.exit_codes, std::vector<int>{0});

  commands::CommandCall bad{"install_app_update",
                            {{"metadata", {{"version", "2"}}}, {"onEvent", "__CHANNEL__:u2"}}};
  EXPECT_FALSE(commands::run_command(app, *row, bad).ok);
}

}  // namespace
}  // namespace zyq::app_updates
