// One self-updating line on standard error for saves that take a while.
#ifndef ZELVAN_SAVE_INTERNAL_PROGRESS_LINE_H_
#define ZELVAN_SAVE_INTERNAL_PROGRESS_LINE_H_

#include <chrono>

#include <cstdio>

// Shows "zelvan: writing <name> NN%" on `out` (standard error), rewritten in
// place, once a save has run for longer than `quiet` (about a second), and
// only when `enabled` (standard error is a terminal); otherwise it prints
// nothing at all. The line is erased when the progress ends.
class ProgressLine {
 public:
  ProgressLine(const char* name, bool enabled,
               std::chrono::milliseconds quiet = std::chrono::milliseconds(1000),
               std::FILE* out = stderr);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();

  // `done` of `total` units finished.
  void Update(unsigned long long done, unsigned long long total);

 private:
  const char* name_;
  bool enabled_;
  std::chrono::milliseconds quiet_;
  std::FILE* out_;
  bool shown_ = false;
  int lastPercent_ = -1;
  std::chrono::steady_clock::time_point start_;
};

#endif  // ZELVAN_SAVE_INTERNAL_PROGRESS_LINE_H_
