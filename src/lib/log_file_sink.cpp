/*
 * A size-limited log file sink for spdlog. open builds the sink, sets aside a file that has
 * already reached the limit, and opens the file for appending. sink_it_ formats each record; if
 * the write would pass the limit, it renames the file aside and reopens a fresh one first. size_
 * counts the bytes in the open file, so the limit check needs no file query.
 */
#include "lib/log_file_sink.h"

#include <ctime>

#include "base/private_files.h"

namespace zyq {
namespace fs = std::filesystem;

LogFileSink::LogFileSink(fs::path dir, std::string product_name, std::uint64_t max_bytes,
                         std::shared_ptr<Clock> clock)
    : dir_(std::move(dir)),
      product_name_(std::move(product_name)),
      path_(dir_ / (product_name_ + ".log")),
      max_bytes_(max_bytes),
      clock_(std::move(clock)) {}

Result<std::shared_ptr<LogFileSink>> LogFileSink::open(fs::path dir, std::string product_name,
                                                       std::uint64_t max_bytes,
                                                       std::shared_ptr<Clock> clock) {
  if (!clock) clock = shared_default_clock();
  std::shared_ptr<LogFileSink> sink(
      new LogFileSink(std::move(dir), std::move(product_name), max_bytes, std::move(clock)));
  std::error_code ec;
  auto existing = fs::file_size(sink->path_, ec);
  // A file left at or over the limit is set aside at start. A failed size query, as when no file
  // exists yet, leaves things alone.
  if (!ec && existing >= sink->max_bytes_) sink->rename_aside();
  ZYQ_TRY_STATUS(sink->reopen());
  return sink;
}

LogFileSink::~LogFileSink() {
  if (file_) std::fclose(file_);
}

Status LogFileSink::reopen() {
  if (file_) std::fclose(file_);
  (void)make_private_file(path_);  // fopen would create it 0644
  file_ = std::fopen(path_.c_str(), "ab");
  if (!file_) return make_error("failed to open log file at " + path_.string());
  std::error_code ec;
  auto size = fs::file_size(path_, ec);
  // Appending keeps existing contents, so size_ starts at the file's current size, or at 0 when
  // that cannot be read.
  size_ = ec ? 0 : size;
  return ok_status();
}

void LogFileSink::rename_aside() {
  // The stamp comes from the injected clock in local time, so the clock decides the rotated name.
  std::time_t t = Clock::TimePoint::clock::to_time_t(clock_->now());
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
  fs::path target = dir_ / (product_name_ + "_" + stamp + ".log");
  std::error_code ec;
  if (fs::exists(target, ec)) {
    // Each ".bak" step keeps the older file: a rename never lands on an existing one.
    fs::path bak = target;
    // When x.log and x.log.bak both exist, the older x.log moves to x.log.bak.bak.
    do bak += ".bak";
    while (fs::exists(bak, ec));
    fs::rename(target, bak, ec);
    if (ec) return;  // keep writing to the current file rather than lose one
  }
  // If this rename fails, reopen appends to the same file and the next oversized record tries
  // again.
  fs::rename(path_, target, ec);
}

void LogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  // With a limit of 100, size_ 90 and a 20-byte line, the file rotates first. The size_ > 0 test
  // lets one record larger than the limit go into an empty file instead of rotating on every
  // write.
  if (size_ > 0 && size_ + line.size() > max_bytes_) {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    rename_aside();
    // If reopening fails, file_ stays null and this record is dropped.
    if (!reopen().ok()) return;
  }
  if (!file_) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
  size_ += line.size();
}

void LogFileSink::flush_() {
  if (file_) std::fflush(file_);
}

}  // namespace zyq
