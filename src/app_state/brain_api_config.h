#pragma once
// The BRAIN client settings, made once at start-up and never changed.

#include <string>

namespace zyq {

struct BrainApiConfig {
  std::string base_url;  // "https://" + API host, no trailing "/"
  std::string accept;
  std::string accept_v4;  // Accept of the alpha-list options call
  std::string accept_language;
  std::string cache_control;
  std::string pragma;
  std::string origin;   // the web platform origin, no trailing "/"
  std::string referer;  // origin + "/"
  std::string user_agent;
};

}  // namespace zyq
