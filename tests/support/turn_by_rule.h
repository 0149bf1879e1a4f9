// The turn of a W x H source worked out by the tests themselves from the
// rule's definitions, not by the engine's PlanTurn or ComputeRotatedSize:
// what the engine is compared with must not come from the engine.
#ifndef ZELVAN_TESTS_SUPPORT_TURN_BY_RULE_H_
#define ZELVAN_TESTS_SUPPORT_TURN_BY_RULE_H_

#include <cmath>
#include <cstdint>

#include "rotate/bilinear_rotation.h"

// The geometry of turning a W x H source by `degrees`, which must give a
// canvas below 2^32 pixels a side. The angle goes through a volatile so that
// the compiler cannot fold the sine and cosine of a literal at compile
// time, whose last bit may differ from the run-time functions'.
inline TurnGeometry TurnByRule(unsigned W, unsigned H, double degrees) {
  volatile double runtimeDegrees = degrees;
  const double theta = runtimeDegrees * kAngleFactor;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  // Canvas sides: W |c| + H |s| and W |s| + H |c|, plus 0.5, truncated.
  const double w = W;
  const double h = H;
  TurnGeometry turn;
  turn.canvasWidth = static_cast<unsigned>(
      static_cast<std::int64_t>(((w * std::fabs(c)) + (h * std::fabs(s))) + 0.5));
  turn.canvasHeight = static_cast<unsigned>(
      static_cast<std::int64_t>(((w * std::fabs(s)) + (h * std::fabs(c))) + 0.5));
  turn.c = c;
  turn.s = s;
  turn.hw = W * 0.5;
  turn.hh = H * 0.5;
  turn.x0 = -(turn.canvasWidth * 0.5);
  turn.y0 = -(turn.canvasHeight * 0.5);
  return turn;
}

#endif  // ZELVAN_TESTS_SUPPORT_TURN_BY_RULE_H_
