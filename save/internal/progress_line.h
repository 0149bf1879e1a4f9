// One self-updating line on standard error for saves that take a while.
#ifndef ZELVAN_SAVE_INTERNAL_PROGRESS_LINE_H_
#define ZELVAN_SAVE_INTERNAL_PROGRESS_LINE_H_

#include <chrono>

#include "tiff/strip_file.h"

// Shows "zelvan: writing <name> NN%" as the transient line of `messages`
// (standard error), rewritten in place, once a save has run for longer than
// `quiet` (about a second), and only when `enabled` (standard error is a
// terminal); otherwise it prints nothing at all. Any other line of
// `messages` erases it first; it is erased when the progress ends.
class ProgressLine {
 public:
  ProgressLine(const char* name, bool enabled, FileMessages& messages,
               std::chrono::milliseconds quiet = std::chrono::milliseconds(1000));
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();

  // `done` of `total` units finished.
  void Update(unsigned long long done, unsigned long long total);

 private:
  const char* name_;
  bool enabled_;
  FileMessages& messages_;
  std::chrono::milliseconds quiet_;
  bool shown_ = false;
  int lastPercent_ = -1;
  std::chrono::steady_clock::time_point start_;
};

#endif  // ZELVAN_SAVE_INTERNAL_PROGRESS_LINE_H_
