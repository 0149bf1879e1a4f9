/*
 * Turns counts of finished units into a whole percentage and passes a line to messages_ only when
 * that number changes.
 */
#include "save/internal/progress_line.h"

#include <cstdio>

ProgressLine::ProgressLine(const char* name, bool enabled,
                           FileMessages& messages,
                           std::chrono::milliseconds quiet)
    : name_(name),
      enabled_(enabled),
      messages_(messages),
      quiet_(quiet),
      start_(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() {
  if (shown_) messages_.EraseTransient();
}

void ProgressLine::Update(unsigned long long done, unsigned long long total) {
  if (!enabled_ || total == 0) return;
  if (!shown_ && std::chrono::steady_clock::now() - start_ < quiet_) return;
  // Rounds down: 199 of 200 gives 99, so 100 waits for the last unit.
  const int percent = static_cast<int>(done * 100 / total);
  // lastPercent_ starts at -1, so a first 0% still counts as a change.
  if (percent == lastPercent_) return;
  char text[600];
  std::snprintf(text, sizeof(text), "zelvan: writing %s %3d%%", name_, percent);
  messages_.ShowTransient(text);
  shown_ = true;
  lastPercent_ = percent;
}
