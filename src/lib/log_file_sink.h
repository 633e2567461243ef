#pragma once
// The log file sink: appends to <product>.log and, when the file would grow past its
// limit, renames it to <product>_<YYYY-mm-dd_HH-MM-SS>.log (local time) and goes on in
// a fresh file. An older file of that name becomes "<name>.bak" first; nothing is deleted.

#include "base/clock.h"
#include "base/result.h"

#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace zyq {

class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
  static Result<std::shared_ptr<LogFileSink>> open(std::filesystem::path dir, std::string product_name,
                                                   std::uint64_t max_bytes, std::shared_ptr<Clock> clock);
  ~LogFileSink() override;

  const std::filesystem::path& path() const { return path_; }

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

private:
  LogFileSink(std::filesystem::path dir, std::string product_name, std::uint64_t max_bytes,
              std::shared_ptr<Clock> clock);
  Status reopen();
  void rename_aside();

  std::filesystem::path dir_;
  std::string product_name_;
  std::filesystem::path path_;
  std::uint64_t max_bytes_;
  std::shared_ptr<Clock> clock_;
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
};

}  // namespace zyq
