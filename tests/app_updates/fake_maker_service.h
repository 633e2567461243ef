#pragma once
// The maker's service on 127.0.0.1 for tests: it holds an RSA key made for the test,
// opens each request's envelope, and answers what the test scripts, in the clear or
// sealed with the request's own AES key and IV.

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "crypto/aes_cbc.h"
#include "crypto/base64.h"
#include "crypto/bytes.h"

namespace zyq::testing {

// A 1024-bit RSA key pair made for one test.
class TestRsaKey {
 public:
  // Makes a 1024-bit key and exports its public half as DER SubjectPublicKeyInfo. The base64 of
  // that DER is what the client is given; i2d_PUBKEY allocates the DER buffer, which is freed
  // here.
  TestRsaKey() : key_(EVP_RSA_gen(1024), &EVP_PKEY_free) {
    unsigned char* der = nullptr;
    const int len = i2d_PUBKEY(key_.get(), &der);
    public_key_base64_ =
        crypto::base64_encode(crypto::ByteView(der, static_cast<std::size_t>(len)));
    OPENSSL_free(der);
  }
  const std::string& public_key_base64() const { return public_key_base64_; }

  // Uses PKCS#1 v1.5 padding. The first call passes no output buffer and only asks how large the
  // result can be; the second call decrypts and shrinks the buffer to the real length. On failure
  // it returns empty bytes rather than an error.
  crypto::Bytes decrypt(crypto::ByteView sealed) const {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new(key_.get(), nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY_decrypt_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    std::size_t len = 0;
    EVP_PKEY_decrypt(ctx.get(), nullptr, &len, sealed.data(), sealed.size());
    crypto::Bytes out(len);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &len, sealed.data(), sealed.size()) != 1) return {};
    out.resize(len);
    return out;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  std::string public_key_base64_;
};

// What the service saw of one request. Fields after content_type stay empty from the first step of
// opening that fails.
struct MakerCall {
  std::string path;
  std::string body;  // the posted JSON
  std::string content_type;
  std::string aes_key_text;  // what the RSA part held
  crypto::Bytes key, iv;
  std::string envelope;  // the decrypted request record
};

// `clear` sends the body as is. The two sealed forms encrypt it with the request's AES key and IV
// and differ only in what the key and iv members hold.
struct MakerReply {
  int status = 200;
  std::string body;
  enum class Form { clear, sealed, sealed_null_key_iv } form = Form::clear;
};

class FakeMakerService {
 public:
  using Handler = std::function<MakerReply(const MakerCall&)>;

  explicit FakeMakerService(Handler handler = {}) : handler_(std::move(handler)) {
    // Every POST under /api/app is handled. The call is recorded and the handler invoked under the
    // mutex, so a handler that sleeps keeps the lock for that time. With no handler, the answer is
    // a clear code 200.
    server_.Post(R"(/api/app(/.*))", [this](const httplib::Request& req, httplib::Response& res) {
      MakerCall call = open(req);
      MakerReply reply;
      {
        std::lock_guard lock(mu_);
        calls_.push_back(call);
        reply = handler_ ? handler_(call) : MakerReply{200, R"({"code":200})"};
      }
      res.status = reply.status;
      res.set_content(seal(call, reply), "application/json");
    });
    // Binds an ephemeral loopback port and serves it on its own thread. The loop after this waits
    // until the server is running, so a test can send its first request at once.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Stops the server before joining, since listen_after_bind only returns once stopped.
  ~FakeMakerService() {
    server_.stop();
    thread_.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/app"; }
  const TestRsaKey& key() const { return key_; }
  void set_handler(Handler h) {
    std::lock_guard lock(mu_);
    handler_ = std::move(h);
  }
  std::vector<MakerCall> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  // Undoes the envelope layer by layer: the JSON body, the three base64 members, the RSA-wrapped
  // key text, the key text's own base64, and then AES. Parsing is lenient, and the first failing
  // layer returns what was filled so far.
  MakerCall open(const httplib::Request& req) const {
    MakerCall call;
    call.path = req.path.substr(std::string("/api/app").size());
    call.body = req.body;
    call.content_type = req.get_header_value("Content-Type");
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) return call;
    auto sealed_key = crypto::base64_decode(body.value("key", ""));
    auto iv = crypto::base64_decode(body.value("iv", ""));
    auto data = crypto::base64_decode(body.value("data", ""));
    if (!sealed_key.ok() || !iv.ok() || !data.ok()) return call;
    call.aes_key_text = crypto::to_string(key_.decrypt(*sealed_key));
    auto key = crypto::base64_decode(call.aes_key_text);
    if (!key.ok()) return call;
    call.key = *key;
    call.iv = *iv;
    auto plain = crypto::aes256_cbc_decrypt(call.key, call.iv, *data);
    if (plain.ok()) call.envelope = crypto::to_string(*plain);
    return call;
  }

  // The sealed forms encrypt under the caller's key and IV. If that encryption fails, for example
  // when no key could be opened from the request, data is empty. ordered_json keeps the members in
  // key, iv, data order.
  static std::string seal(const MakerCall& call, const MakerReply& reply) {
    if (reply.form == MakerReply::Form::clear) return reply.body;
    auto sealed = crypto::aes256_cbc_encrypt(call.key, call.iv, crypto::as_bytes(reply.body));
    nlohmann::ordered_json out;
    if (reply.form == MakerReply::Form::sealed) {
      out["key"] = "ignored";
      out["iv"] = "ignored";
    } else {
      out["key"] = nullptr;
      out["iv"] = nullptr;
    }
    out["data"] = sealed.ok() ? crypto::base64_encode(*sealed) : "";
    return out.dump();
  }

  TestRsaKey key_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Mutable so that the const calls() can lock it.
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<MakerCall> calls_;
};

}  // namespace zyq::testing
