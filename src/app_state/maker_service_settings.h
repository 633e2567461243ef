#pragma once
// What the maker-service calls and the update installer take from the build settings;
// tests put their own keys and install folder here.

#include <filesystem>
#include <string>

namespace zyq {

struct MakerServiceSettings {
  std::string rsa_public_key;  // the service's RSA key, standard base64 of DER
  std::string updater_pubkey;  // minisign public key of update packages
  // The installed program; empty: the running program.
  std::filesystem::path program_path;
};

}  // namespace zyq
