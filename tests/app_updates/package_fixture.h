/*
 * Builds signed update packages and serves them for the updater's tests. TestSigningKey makes a
 * fresh Ed25519 key per instance and writes both its public key and signatures as base64 of a
 * minisign-format text file, with release_comment giving the default trusted comment. make_tar_gz
 * lays out TarEntry values as ustar blocks through tar_header, with pax_record for pax bodies, and
 * gzips the result; version_program gives a script to place inside. DownloadServer serves the
 * archives over HTTP, and its shaping setters must be called before the request they should shape,
 * because each response copies them when it starts.
 */
#pragma once
// Update packages for tests: a minisign key pair made in the test, tar.gz archives
// written with zlib, and a download server on 127.0.0.1.

#include <httplib.h>
#include <sodium.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_updates/latest_version.h"
#include "crypto/base64.h"
#include "crypto/bytes.h"

namespace zyq::testing {

// A trusted comment as a release carries it: minisign's own fields, then the release's.
inline std::string release_comment(const std::string& version,
                                   std::string_view platform = app_updates::update_platform_key()) {
  // Fields are joined by tab characters, minisign's timestamp and file name first, then the
  // release version and platform.
  return "timestamp:1700000000\tfile:package.tar.gz\tversion:" + version +
         "\tplatform:" + std::string(platform);
}

class TestSigningKey {
 public:
  TestSigningKey() {
    // No key can be made without libsodium, so it aborts; each instance gets a fresh random key
    // pair and 8-byte key id, so two instances hold different keys.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk_.data(), sk_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  // Standard base64 of the public-key file, as the build setting holds it.
  std::string public_key_base64() const {
    // The key payload is the two-byte tag Ed, the key id and the 32-byte public key; the whole
    // file text is then base64-encoded again, so the value is double-encoded.
    std::string raw = "Ed" + bytes(key_id_) + bytes(pk_);
    std::string text = "untrusted comment: minisign public key: TEST\n" + b64(raw) + "\n";
    return b64(text);
  }

  // Standard base64 of a signature file over `content`.
  std::string sign(const std::string& content, bool prehashed = true,
                   const std::string& trusted = release_comment("1.1.0")) const {
    std::string message = content;
    // Prehashed signatures sign the 64-byte BLAKE2b hash of the content and are tagged ED;
    // otherwise the raw content is signed and tagged Ed, so the flag changes the file for the same
    // content.
    if (prehashed) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
      crypto_generichash(hash.data(), hash.size(),
                         reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                         nullptr, 0);
      message = bytes(hash);
    }
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         sk_.data());
    // The global signature covers the content signature followed by the trusted comment text, so
    // altering the comment after signing breaks verification.
    const std::string global_message = bytes(sig) + trusted;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), sk_.data());
    // The lines are the untrusted comment, base64 of tag, key id and signature, the trusted
    // comment, and base64 of the global signature; the whole text is then base64-encoded like the
    // public key.
    std::string text = "untrusted comment: signature from test key\n" +
                       b64(std::string(prehashed ? "ED" : "Ed") + bytes(key_id_) + bytes(sig)) +
                       "\ntrusted comment: " + trusted + "\n" + b64(bytes(global)) + "\n";
    return b64(text);
  }

 private:
  template <std::size_t N>
  static std::string bytes(const std::array<unsigned char, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }
  static std::string b64(const std::string& s) {
    return crypto::base64_encode(crypto::as_bytes(s));
  }

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk_{};
  std::array<unsigned char, 8> key_id_{};
};

// One archive member; content follows the header and sets the real size, and link only fills the
// header's link-name field.
struct TarEntry {
  std::string name;
  char type = '0';  // '0' file, '5' folder, '2' link, 'x' pax header, 'L' GNU long name
  unsigned mode = 0644;
  std::string content;
  std::string link;
  std::uint64_t declared_size = 0;  // when set, the header claims it (base-256) instead
};

// One "len key=value\n" record of a pax header.
inline std::string pax_record(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  // The length counts its own digits, so it grows until digits plus body equal it: a 9-character
  // body tries 10, whose two digits make 11, and settles on 11.
  std::size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

inline std::string tar_header(const TarEntry& e, std::size_t size) {
  std::array<char, 512> h{};
  // Fields follow the ustar layout; names and link targets are cut at 100 bytes.
  std::memcpy(h.data(), e.name.data(), std::min<std::size_t>(e.name.size(), 100));
  std::snprintf(h.data() + 100, 8, "%07o", e.mode);
  std::snprintf(h.data() + 108, 8, "%07o", 0);
  std::snprintf(h.data() + 116, 8, "%07o", 0);
  // Eleven octal digits plus the terminating zero fill the 12-byte size field.
  std::snprintf(h.data() + 124, 12, "%011zo", size);
  // A declared size replaces the octal field with base-256: the first byte's top bit is set and
  // the value is written big-endian in the last 8 bytes, while the data after the header still
  // follows the real content size.
  if (e.declared_size) {
    std::memset(h.data() + 124, 0, 12);
    h[124] = static_cast<char>(0x80);
    for (int i = 0; i < 8; ++i) h[135 - i] = static_cast<char>((e.declared_size >> (8 * i)) & 0xff);
  }
  std::snprintf(h.data() + 136, 12, "%011o", 0);
  h[156] = e.type;
  std::memcpy(h.data() + 157, e.link.data(), std::min<std::size_t>(e.link.size(), 100));
  std::memcpy(h.data() + 257,
              "ustar\0"
              "00",
              8);
  // The checksum is summed with its own field as eight spaces, then written as six octal digits, a
  // zero and a space; 512 bytes of at most 255 sum to at most 130560, which fits in six octal
  // digits.
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  h[155] = ' ';
  return std::string(h.data(), h.size());
}

// The tar archive of `entries`, gzip-compressed.
inline std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  std::string tar;
  for (const auto& e : entries) {
    const std::size_t size = e.content.size();
    tar += tar_header(e, size);
    if (size) {
      tar += e.content;
      // Data is padded to the next 512-byte block: 700 bytes get 324 zeros, 512 bytes get none,
      // and an empty entry gets no data block.
      tar.append((512 - size % 512) % 512, '\0');
    }
  }
  // Two zero blocks mark the end of the archive.
  tar.append(1024, '\0');
  z_stream zs{};
  // Window bits of 15 plus 16 ask zlib for a gzip wrapper rather than a zlib one.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The buffer is sized from deflateBound with slack so a single Z_FINISH call can finish the
  // stream; it is then trimmed to total_out.
  std::string out(deflateBound(&zs, tar.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(tar.data());
  zs.avail_in = static_cast<uInt>(tar.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A program that answers its version into the file that ZYQ_TEST_VERSION_OUT names.
inline std::string version_program(const std::string& version) {
  // The version is written into the script unquoted, so it must hold no spaces or shell
  // characters.
  return "#!/bin/sh\necho " + version + " > \"$ZYQ_TEST_VERSION_OUT\"\n";
}

// Serves files at "/<name>", by default at once. It can be told to send pieces at a
// steady pace, to announce another length than the body's, to send without a length
// (chunked), or to send `stall_after` bytes and then wait until released.
class DownloadServer {
 public:
  DownloadServer() {
    // Every request, found or not, is counted under the lock; the path after the leading slash is
    // the file name.
    server_.Get(R"(/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      ++requests_;
      auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      // With no shaping option set, the body goes out whole with its real length.
      if (!paced_ && !announced_ && !chunked_ && stall_after_ == 0) {
        res.set_content(it->second, "application/octet-stream");
        return;
      }
      // Body and options are copied now, so setter calls made later affect only later requests.
      const std::string body = it->second;
      const std::uint64_t length = announced_.value_or(body.size());
      const std::size_t piece = paced_ ? paced_->first : 64 * 1024;
      const auto interval = paced_ ? paced_->second : std::chrono::milliseconds{0};
      const std::size_t stall = stall_after_;
      // Bytes past the body (an announced length beyond it) are zeros.
      auto provide = [this, body, length, piece, interval, stall](std::size_t offset,
                                                                  httplib::DataSink& sink) {
        // The provider runs after the handler's lock is gone, so it takes the lock itself. At the
        // stall point it marks stalled, wakes wait_until_stalled and blocks until release().
        // Returning false then aborts the response, so no bytes past that point are sent.
        if (stall && offset >= stall) {
          std::unique_lock lock(mu_);
          stalled_ = true;
          cv_.notify_all();
          cv_.wait(lock, [this] { return released_; });
          return false;
        }
        // A piece is cut at the announced length and at the stall point: with a stall of 100 and
        // 64 KiB pieces, the first write is 100 bytes and the next call stalls. An announced
        // length shorter than the body cuts it off; a longer one is padded with zeros by the
        // resize.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, length - offset));
        if (stall) n = std::min(n, stall - offset);
        std::string data = offset < body.size() ? body.substr(offset, n) : std::string();
        data.resize(n, '\0');
        if (!sink.write(data.data(), data.size())) return false;
        // sent_ is atomic because it grows on server threads without the lock, and bytes_sent
        // reads it the same way.
        sent_ += n;
        std::this_thread::sleep_for(interval);
        return true;
      };
      if (chunked_) {
        res.set_chunked_content_provider(
            "application/octet-stream",
            [provide, length](std::size_t offset, httplib::DataSink& sink) {
              // Without a Content-Length, the announced length still ends the stream: at that
              // offset the sink is closed.
              if (offset >= length) {
                sink.done();
                return true;
              }
              return provide(offset, sink);
            });
      } else {
        // The announced length becomes the Content-Length, so a client can be told of more or
        // fewer bytes than the body holds.
        res.set_content_provider(
            length, "application/octet-stream",
            [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              return provide(offset, sink);
            });
      }
    });
    // Binds a free loopback port, listens on its own thread, and spins until the server runs, so
    // URLs from put work at once.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // release comes first, so a provider blocked in a stall wakes and lets stop and join finish
  // instead of hanging.
  ~DownloadServer() {
    release();
    server_.stop();
    thread_.join();
  }

  // Putting a name again replaces its content; the returned URL uses the bound port.
  std::string put(const std::string& name, std::string content) {
    std::lock_guard lock(mu_);
    files_[name] = std::move(content);
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }
  void pace(std::size_t piece, std::chrono::milliseconds interval) {
    std::lock_guard lock(mu_);
    paced_.emplace(piece, interval);
  }
  void announce(std::uint64_t length) {
    std::lock_guard lock(mu_);
    announced_ = length;
  }
  void send_chunked() {
    std::lock_guard lock(mu_);
    chunked_ = true;
  }
  void stall_after(std::size_t bytes) {
    std::lock_guard lock(mu_);
    stall_after_ = bytes;
  }
  // Returns false if no response stalled within the timeout.
  bool wait_until_stalled(std::chrono::seconds timeout = std::chrono::seconds{20}) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return stalled_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  int requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::uint64_t bytes_sent() const { return sent_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> files_;
  std::optional<std::pair<std::size_t, std::chrono::milliseconds>> paced_;
  std::optional<std::uint64_t> announced_;
  bool chunked_ = false;
  std::size_t stall_after_ = 0;
  bool stalled_ = false;
  bool released_ = false;
  int requests_ = 0;
  std::atomic<std::uint64_t> sent_{0};
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode keeps the bytes as stored, with no newline translation.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_text(const std::filesystem::path& path, const std::string& text,
                       unsigned mode = 0644) {
  // The stream is a temporary, so it is flushed and closed before the permissions replace the
  // file's mode; a version_program script needs an executable mode passed here to run.
  std::ofstream(path, std::ios::binary) << text;
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
}

}  // namespace zyq::testing
