// Update installation into a temporary install folder: the loopback manifest, the
// download with its progress and its limits, the signature and what it binds, the
// unpacking, the install record and the swap.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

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
using namespace std::string_literals;
using zyq::testing::DownloadServer;
using zyq::testing::make_tar_gz;
using zyq::testing::pax_record;
using zyq::testing::read_text;
using zyq::testing::release_comment;
using zyq::testing::TarEntry;
using zyq::testing::TestSigningKey;
using zyq::testing::version_program;
using zyq::testing::write_text;

constexpr const char* kProgram = "zyq-qorvel";

// Each test gets a temporary root with an app folder holding the old program at version 1.0.9, an
// extra file, and an install record listing both. That record is what makes the folder the
// program's own.
struct InstallTest : ::testing::Test {
  fs::path root;
  InstallTarget target;
  TestSigningKey key;
  DownloadServer downloads;

  void SetUp() override {
    // mkdtemp rewrites the X's in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/zyq-update-XXXXXX";
    root = mkdtemp(pattern);
    target = {root / "app", kProgram};
    fs::create_directories(target.folder);
    write_text(target.program_path(), version_program("1.0.9"), 0755);
    write_text(target.folder / "old-only.txt", "old");
    write_text(target.folder / kInstallRecordName, "old-only.txt\nzyq-qorvel\n");
    // The started program writes its version to this file; run_installed reads it back from there.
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

  // Puts the package on the download server and offers it. The offered version defaults to 1.1.0,
  // one above the installed version.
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
    // TarEntry fields as used here are name, kind ('0' file, '5' folder, '2' link, '1' hard link,
    // 'x' pax header, 'L' long name), mode, content and link target. share/current is a link to
    // readme.txt, so reading it gives "new".
    return make_tar_gz({{"./", '5', 0755},
                        {"./zyq-qorvel", '0', 0755, version_program("1.1.0")},
                        {"./share/", '5', 0755},
                        {"./share/readme.txt", '0', 0644, "new"},
                        {"./share/current", '2', 0777, "", "readme.txt"}});
  }

  // Starts the installed program and gives the version it answers.
  std::string run_installed() {
    // The old output file is removed first, so a version written by an earlier run cannot be read
    // as this run's answer.
    fs::remove(root / "version.out");
    auto pid = start_program(target, {});
    if (!pid.ok()) return "start failed: " + pid.error().full();
    int status = 0;
    waitpid(*pid, &status, 0);
    std::string out = read_text(root / "version.out");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Any name beginning ".app.update-" beside the install folder is an installation's work folder.
  bool work_folders_left() const {
    for (const auto& e : fs::directory_iterator(root)) {
      if (e.path().filename().string().starts_with(".app.update-")) return true;
    }
    return false;
  }

  // What lies beside the install folder: nothing an install made may stay there.
  std::vector<std::string> made_outside() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root)) {
      const std::string name = e.path().filename().string();
      if (name != "app" && name != "version.out") names.push_back(name);
    }
    return names;
  }
};

std::set<std::string> recorded(const fs::path& folder) {
  std::set<std::string> lines;
  std::istringstream in(read_text(folder / kInstallRecordName));
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

// Progress runs as Started with the full length, then Progress chunks, then Finished. The test
// checks that the chunk lengths add up to exactly the package size.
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
  // The old version's own file that the new one lacks goes; the record is the new one's.
  EXPECT_FALSE(fs::exists(target.folder / "old-only.txt"));
  EXPECT_EQ(recorded(target.folder),
            (std::set<std::string>{"share/", "share/current", "share/readme.txt", "zyq-qorvel"}));
  EXPECT_FALSE(work_folders_left());

  // The record just written makes the folder the program's own for the next update.
  const std::string next =
      make_tar_gz({{"zyq-qorvel", '0', 0755, version_program("1.2.0")},
                   {std::string(kInstallRecordName), '0', 0644, "anything a package says\n"}});
  ASSERT_TRUE(
      install_update(offer_for(next, key.sign(next, true, release_comment("1.2.0")), "1.2.0"),
                     settings(), [](const std::string&) {})
          .ok());
  EXPECT_EQ(run_installed(), "1.2.0");
  EXPECT_EQ(recorded(target.folder), std::set<std::string>{"zyq-qorvel"});
}

// A user who unpacked the program among their own files: the folder is not the
// program's, so nothing is fetched and nothing of theirs is touched.
TEST_F(InstallTest, UserFilesBesideTheProgramSurvive) {
  const std::string package = good_package();
  const AppUpdateMetadata offer = offer_for(package, key.sign(package));
  auto install = [&](const ProgressSink& progress) {
    auto r = install_update(offer, settings(), progress);
    return r.ok() ? std::string("ok") : r.error().message();
  };
  // After these removals the folder holds only the program and the user's own files.
  fs::remove(target.folder / kInstallRecordName);
  fs::remove(target.folder / "old-only.txt");
  write_text(target.folder / "tax-return-2025.pdf", "mine");
  fs::create_directories(target.folder / "photos");
  write_text(target.folder / "photos" / "a.jpg", "mine too");

  EXPECT_EQ(install([](const std::string&) {}),
            "程序所在的文件夹“" + target.folder.string() +
                "”里还有不是本程序安装的文件（photos/、tax-return-2025.pdf），为保护这些文件，"
                "不能在这里更新。请把程序移到一个单独的文件夹中再更新。");
  EXPECT_EQ(downloads.requests(), 0);
  EXPECT_EQ(read_text(target.folder / "tax-return-2025.pdf"), "mine");
  EXPECT_EQ(read_text(target.folder / "photos" / "a.jpg"), "mine too");
  EXPECT_EQ(run_installed(), "1.0.9");

  // A folder with its record and one file the record lacks is refused alike.
  fs::remove_all(target.folder / "photos");
  write_text(target.folder / kInstallRecordName, "zyq-qorvel\n");
  EXPECT_NE(install([](const std::string&) {}).find("（tax-return-2025.pdf）"), std::string::npos);

  // A file saved into the folder while the package is on its way stops the swap.
  fs::remove(target.folder / "tax-return-2025.pdf");
  // The progress callback runs while the package is still downloading, so writing here stands for
  // a user saving a file partway through.
  const std::string during = install([&](const std::string& m) {
    if (m.find("Progress") != std::string::npos) write_text(target.folder / "saved.txt", "mine");
  });
  EXPECT_TRUE(during.starts_with("下载更新包失败：")) << during;
  EXPECT_NE(during.find("did not install"), std::string::npos) << during;
  EXPECT_EQ(read_text(target.folder / "saved.txt"), "mine");
  EXPECT_EQ(run_installed(), "1.0.9");
  EXPECT_FALSE(work_folders_left());

  // The program alone in a folder, even without a record, is the program's own.
  fs::remove(target.folder / "saved.txt");
  fs::remove(target.folder / kInstallRecordName);
  EXPECT_EQ(install([](const std::string&) {}), "ok");
  EXPECT_EQ(run_installed(), "1.1.0");
}

// The false flag makes a signature over the whole file instead of the newer form; it still
// installs.
TEST_F(InstallTest, LegacySignatureOverTheWholeFileIsAccepted) {
  const std::string package = good_package();
  ASSERT_TRUE(install_update(offer_for(package, key.sign(package, false)), settings(),
                             [](const std::string&) {})
                  .ok());
  EXPECT_EQ(run_installed(), "1.1.0");
}

// Every row must fail with the download-failure prefix and still send Finished, because the
// download itself completed. Afterwards the old program must still start, keep its own file, and
// leave nothing beside the install folder.
TEST_F(InstallTest, RefusedPackagesLeaveTheOldProgramWhole) {
  const std::string package = good_package();
  TestSigningKey stranger;
  std::string tampered = package;
  // Flipping one bit in the middle of the copy breaks it against the original's signature.
  tampered[tampered.size() / 2] ^= 0x01;
  // A signature whose trusted comment was edited after signing.
  auto edited_comment = [&] {
    auto text = crypto::base64_decode(key.sign(package));
    // "timestamp" is nine characters, and replacing it with nine others keeps the length while
    // breaking the signed comment.
    std::string sig = crypto::to_string(*text);
    sig.replace(sig.find("timestamp"), 9, "timeXtamp");
    return crypto::base64_encode(crypto::as_bytes(sig));
  };
  // A valid program goes first and the whole archive is properly signed, so only the added entries
  // can be the cause of a refusal.
  auto signed_archive = [&](std::vector<TarEntry> entries) {
    entries.insert(entries.begin(), TarEntry{"zyq-qorvel", '0', 0755, version_program("6.6.6")});
    const std::string p = make_tar_gz(entries);
    return std::make_pair(p, key.sign(p));
  };
  auto signed_as = [&](const std::string& comment) {
    return std::make_pair(package, key.sign(package, true, comment));
  };
  auto pax = [](std::string records) { return TarEntry{"pax", 'x', 0644, std::move(records)}; };
  struct Row {
    const char* what;
    std::pair<std::string, std::string> package_and_signature;
    const char* reason;
  };
  // 18446744073709551615 is 2^64 − 1, the largest unsigned 64-bit value, used both as a pax record
  // length and as an entry length. The last row is signed plain bytes, so it passes the signature
  // and fails only when unpacked.
  const std::vector<Row> rows = {
      {"another key", {package, stranger.sign(package)}, "another key"},
      {"tampered package", {tampered, key.sign(package)}, "signature verification failed"},
      {"edited trusted comment", {package, edited_comment()}, "trusted comment"},
      {"signature not base64", {package, "%%%"}, "signature encoding"},
      // A genuinely signed release of another version or platform, offered as this one.
      {"signed older package offered as newer", signed_as(release_comment("1.0.0")),
       "signed as version 1.0.0, not the offered 1.1.0"},
      {"signed for another platform", signed_as(release_comment("1.1.0", "darwin-x86_64")),
       "signed for darwin-x86_64"},
      {"signed without a version", signed_as("timestamp:1700000000\tfile:package.tar.gz"),
       "does not name"},
      {"signed with two versions", signed_as(release_comment("1.1.0") + "\tversion:1.0.0"),
       "version twice"},
      {"absolute path", signed_archive({{"/tmp/evil", '0', 0644, "x"}}), "absolute path"},
      {"dot-dot", signed_archive({{"share/../../evil", '0', 0644, "x"}}), "leaves its folder"},
      {"link leaving the folder", signed_archive({{"out", '2', 0777, "", "../../etc"}}),
       "link leaves"},
      {"absolute link", signed_archive({{"out", '2', 0777, "", "/etc"}}), "link leaves"},
      {"file below a link", signed_archive({{"up", '2', 0777, "", "."}, {"up/x", '0', 0644, "x"}}),
       "below a link"},
      {"link climbing through a link made before it",
       signed_archive(
           {{"d/", '5', 0755}, {"d/x", '2', 0777, "", ".."}, {"up", '2', 0777, "", "d/x/.."}}),
       "link leaves"},
      {"chain of links reaching /etc/passwd",
       signed_archive({{"a/b/l1", '2', 0777, "", "../.."},
                       {"a/b/l2", '2', 0777, "", "l1/../../../../../../../.."},
                       {"passwd", '2', 0777, "", "a/b/l2/etc/passwd"}}),
       "link leaves"},
      {"link through a link made after it",
       signed_archive({{"e", '2', 0777, "", "d/file"},
                       {"sub/file", '0', 0644, "x"},
                       {"d", '2', 0777, "", "sub"}}),
       "passes through a link"},
      {"pax link target cut by a NUL",
       signed_archive({pax(pax_record("linkpath", "..\0"s)), {"up", '2', 0777, "", "x"}}),
       "NUL byte"},
      {"pax path with a NUL",
       signed_archive({pax(pax_record("path", "a\0b"s)), {"plain", '0', 0644, "x"}}), "NUL byte"},
      {"name field with text after its NUL", signed_archive({{"ok\0/../../evil"s, '0', 0644, "x"}}),
       "NUL byte"},
      {"GNU long name with a NUL inside",
       signed_archive({{"././@LongLink", 'L', 0644, "evil\0/x\0"s}, {"plain", '0', 0644, "x"}}),
       "NUL byte"},
      // Once wrapped `pos + len` and looped for ever.
      {"pax record of a huge length",
       signed_archive({pax(pax_record("path", "x") + "18446744073709551615 path=y\n"),
                       {"plain", '0', 0644, "x"}}),
       "runs past its header"},
      {"entry length past the end",
       signed_archive({{"big", '0', 0644, "x", "", 18446744073709551615ull}}), "runs past the end"},
      {"hard link", signed_archive({{"h", '1', 0644, "", "zyq-qorvel"}}), "unsupported kind"},
      {"no program",
       [&] {
         // Signed and well formed, but it holds no file with the program's name.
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
    // Finished arrives even for refused packages, because they are refused only after the
    // download.
    EXPECT_TRUE(finished);
    EXPECT_NE(installed.error().message().find(row.reason), std::string::npos)
        << installed.error().message();
    EXPECT_EQ(run_installed(), "1.0.9");
    EXPECT_TRUE(fs::exists(target.folder / "old-only.txt"));
    // A refused install removes its work folder and leaves nothing else beside the app folder.
    EXPECT_EQ(made_outside(), std::vector<std::string>{});
  }
}

TEST_F(InstallTest, OfferAndSetupFaultsHaveTheirTexts) {
  const std::string package = good_package();
  AppUpdateMetadata offer = offer_for(package, key.sign(package));
  // Returns "ok" or the error message, so each fault can be compared as text.
  auto fails_with = [&](AppUpdateMetadata o, InstallSettings s) {
    auto r = install_update(o, s, [](const std::string&) {});
    return r.ok() ? std::string("ok") : r.error().message();
  };
  AppUpdateMetadata no_url = offer;
  no_url.download_url.reset();
  no_url.signature.reset();
  // With both the URL and the signature missing, the missing URL is reported first.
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
  // /usr/bin holds other files, so the folder check refuses it before any download.
  shared.target = {"/usr/bin", kProgram};
  EXPECT_TRUE(fails_with(offer, shared)
                  .starts_with("程序所在的文件夹“/usr/bin”里还有不是本程序安装的文件"));
  AppUpdateMetadata missing = offer;
  // The package is put on the server, but the offer points at port 1, where nothing listens, so
  // the failure comes from the download step.
  missing.download_url =
      downloads.put("elsewhere", package).substr(0, 0) + "http://127.0.0.1:1/none";
  EXPECT_TRUE(fails_with(missing, settings()).starts_with("下载更新包失败："));
  EXPECT_EQ(run_installed(), "1.0.9");
}

// The package once shared the manifest's fixed total time-out, so a slow line always
// failed: at 24 KiB/s it now outlasts that time-out (2 s here) and completes.
TEST_F(InstallTest, SlowButSteadyDownloadIsNotCutByATotalTime) {
  // The 96 KiB of padding alone takes 4 s at 6 KiB per 250 ms, twice the 2 s time-out.
  const std::string package = good_package() + std::string(96 * 1024, '\0');
  downloads.pace(6 * 1024, std::chrono::milliseconds{250});
  InstallSettings s = settings();
  s.timeout = std::chrono::seconds{2};
  const auto start = std::chrono::steady_clock::now();
  auto installed =
      install_update(offer_for(package, key.sign(package)), s, [](const std::string&) {});
  ASSERT_TRUE(installed.ok()) << installed.error().full();
  // Taking longer than the time-out and still succeeding shows that the package download has no
  // total time limit.
  EXPECT_GT(std::chrono::steady_clock::now() - start, s.timeout);
  EXPECT_EQ(run_installed(), "1.1.0");
}

// A silent line and a package over its cap end the download, and its partial file goes.
TEST_F(InstallTest, DownloadEndsOnAStallOrOverItsCap) {
  // The first row stalls halfway with a 1 s stall limit. The second sends chunked data with no
  // length and caps it at 64 KiB, which is 65536 bytes.
  const std::string package = good_package() + std::string(256 * 1024, '\0');
  struct Row {
    const char* what;
    std::function<void(DownloadServer&, InstallSettings&)> set_up;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {"no byte for the stall time",
       [&](DownloadServer& server, InstallSettings& s) {
         server.stall_after(package.size() / 2);
         s.package.stall_time = std::chrono::seconds{1};
       },
       "failed to download the update package"},
      {"no length announced, more sent than the cap",
       [](DownloadServer& server, InstallSettings& s) {
         server.send_chunked();
         s.package.max_bytes = 64 * 1024;
       },
       "larger than the limit of 65536 bytes"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh server per row keeps one row's stall or chunked mode from reaching the next.
    DownloadServer server;
    InstallSettings s = settings();
    row.set_up(server, s);
    AppUpdateMetadata offer = offer_for(package, key.sign(package));
    offer.download_url = server.put("p.tar.gz", package);
    std::uint64_t received = 0;
    auto installed = install_update(offer, s, [&](const std::string& m) {
      auto json = nlohmann::json::parse(m);
      if (json["event"] == "Progress") received += json["data"]["chunkLength"].get<std::uint64_t>();
    });
    ASSERT_FALSE(installed.ok());
    EXPECT_TRUE(installed.error().message().starts_with("下载更新包失败："));
    EXPECT_NE(installed.error().message().find(row.reason), std::string::npos)
        << installed.error().message();
    // Progress never reports more than the cap before the download ends.
    EXPECT_LE(received, s.package.max_bytes);
    EXPECT_FALSE(work_folders_left());
    EXPECT_EQ(run_installed(), "1.0.9");
  }
}

// An announced length over the default cap is refused before its body is read.
TEST_F(InstallTest, OversizedPackageIsRefusedBeforeItsBody) {
  const std::string package = good_package();
  // A length of 600 MiB is announced, above the default cap.
  downloads.announce(600ull << 20);
  std::vector<std::string> messages;
  auto installed = install_update(offer_for(package, key.sign(package)), settings(),
                                  [&](const std::string& m) { messages.push_back(m); });
  ASSERT_FALSE(installed.ok());
  EXPECT_NE(installed.error().message().find("larger than the limit of " +
                                             std::to_string(kMaxPackageBytes) + " bytes"),
            std::string::npos)
      << installed.error().message();
  // The refusal comes before Started, so no progress message is sent at all.
  EXPECT_EQ(messages, std::vector<std::string>{});
  // What the socket buffers took before the refusal, far below the announced length.
  EXPECT_LT(downloads.bytes_sent(), 64ull << 20);
}

TEST_F(InstallTest, InstallKilledHalfWayLeavesTheOldProgramStarting) {
  const std::string package = good_package() + std::string(256 * 1024, '\0');
  const AppUpdateMetadata offer = offer_for(package, key.sign(package));
  downloads.stall_after(package.size() / 2);
  // The child process runs the install and stalls halfway. SIGKILL then ends it without any
  // cleanup, and _exit keeps the child from running the test framework's exit handlers.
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
  // The killed install's work folder stays, but the old program is untouched.
  EXPECT_TRUE(work_folders_left());

  // The next installation clears what the killed one left.
  downloads.stall_after(0);
  ASSERT_TRUE(install_update(offer, settings(), [](const std::string&) {}).ok());
  EXPECT_EQ(run_installed(), "1.1.0");
  EXPECT_FALSE(work_folders_left());
}

TEST(ManifestServer, AnswersOneRequestOfAnyKindAndEnds) {
  // The absent third member is left out of the manifest. The rest are written as version, notes,
  // url, signature.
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
  // A HEAD request to any path gets 200 with the manifest's length. After stop, a request to the
  // manifest's own path fails.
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
    // Destroyed before any connection, so its destructor has to end the waiting thread by itself.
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
  // A raw socket connects and sends nothing. A reply still arrives, because the time-out answers
  // once the silence has lasted long enough.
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
  // A manual clock drives the restart delay. The maker URL points at port 1, and the program path
  // points at the test's install target.
  App app(shell, clock, 2);
  app.state = make_app_state({}, "http://127.0.0.1:1/api/app", {});
  app.state->maker_service.updater_pubkey = key.public_key_base64();
  app.state->maker_service.program_path = target.program_path();

  const std::string package = good_package();
  const AppUpdateMetadata offer = offer_for(package, key.sign(package));
  const auto* row = commands::find_command("install_app_update");
  ASSERT_NE(row, nullptr);
  // The "__CHANNEL__:u1" onEvent routes each progress message to the shell as a channel u1 event.
  commands::CommandCall call{"install_app_update",
                             {{"metadata", nlohmann::json::parse(json::to_json_text(offer))},
                              {"onEvent", "__CHANNEL__:u1"}}};
  auto reply = commands::run_command(app, *row, call);
  ASSERT_TRUE(reply.ok) << reply.value.text;
  // The command replies null at once; the restart then waits on the clock.
  EXPECT_EQ(reply.value.text, "null");
  ASSERT_GE(shell.events.size(), 3u);
  EXPECT_EQ(shell.events.front().first, "channel:u1");
  EXPECT_EQ(shell.events.back().second, R"({"event":"Finished"})");

  fs::remove(root / "version.out");
  // The restart sleeps on the manual clock. Once it is waiting, advancing 1500 ms releases it; the
  // loop then polls the version file for up to 500 × 10 ms = 5 s.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(std::chrono::milliseconds{1500});
  for (int i = 0; i < 500 && read_text(root / "version.out").empty(); ++i) usleep(10'000);
  EXPECT_EQ(read_text(root / "version.out"), "1.1.0\n");
  app.tasks.close_and_join();
  // The application was asked to exit with code 0 after the new program started.
  EXPECT_EQ(shell.exit_codes, std::vector<int>{0});

  commands::CommandCall bad{"install_app_update",
                            {{"metadata", {{"version", "2"}}}, {"onEvent", "__CHANNEL__:u2"}}};
  // Metadata holding only a version is refused by the command.
  EXPECT_FALSE(commands::run_command(app, *row, bad).ok);
}

}  // namespace
}  // namespace zyq::app_updates
