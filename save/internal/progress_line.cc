#include "save/internal/progress_line.h"

#include <cstdio>

ProgressLine::ProgressLine(const char* name, bool enabled,
                           std::chrono::milliseconds quiet, std::FILE* out)
    : name_(name),
      enabled_(enabled),
      quiet_(quiet),
      out_(out),
      start_(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() {
  // Back to the start of the line, and erase it.
  if (shown_) std::fputs("\r\033[K", out_);
}

void ProgressLine::Update(unsigned long long done, unsigned long long total) {
  if (!enabled_ || total == 0) return;
  if (!shown_ && std::chrono::steady_clock::now() - start_ < quiet_) return;
  const int percent = static_cast<int>(done * 100 / total);
  if (percent == lastPercent_) return;
  std::fprintf(out_, "\rzelvan: writing %s %3d%%", name_, percent);
  std::fflush(out_);
  shown_ = true;
  lastPercent_ = percent;
}
