// Collects what the logger writes during a test: lines on standard error and
// in the files of a logger directory set up once per test program. Waits for
// an expected text, since the logger may write asynchronously.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "corvane/log/log.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

class LogCapture {
 public:
  LogCapture() {
    static TempDir* dir = [] {
      auto* d = new TempDir();  // kept for the whole program: the logger may hold its files open
      corvane::log::InitLogger(d->path(), "cap_", ".log", 50, "DEBUG");
      return d;
    }();
    dir_ = dir->path();
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_, ec)) {
      if (entry.is_regular_file()) start_sizes_[entry.path().string()] = entry.file_size();
    }
    ::testing::internal::CaptureStderr();
  }
  ~LogCapture() { Stop(); }

  // True when `text` shows up within a few seconds.
  bool Contains(const std::string& text) {
    Stop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (true) {
      if (All().find(text) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // What was written since this capture began (after a Contains that waited
  // for the logger), for counting lines.
  std::string Text() {
    Stop();
    std::string all = stderr_text_;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_, ec)) {
      if (!entry.is_regular_file()) continue;
      const std::string text = ReadFile(entry.path().string());
      const auto it = start_sizes_.find(entry.path().string());
      const std::size_t from = it == start_sizes_.end() ? 0 : std::min<std::size_t>(it->second, text.size());
      all += text.substr(from);
    }
    return all;
  }

 private:
  void Stop() {
    if (capturing_) stderr_text_ = ::testing::internal::GetCapturedStderr();
    capturing_ = false;
  }
  std::string All() const {
    std::string all = stderr_text_;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_, ec)) {
      if (entry.is_regular_file()) all += ReadFile(entry.path().string());
    }
    return all;
  }

  std::string dir_;
  std::map<std::string, std::uintmax_t> start_sizes_;
  std::string stderr_text_;
  bool capturing_ = true;
};

}  // namespace testsupport
