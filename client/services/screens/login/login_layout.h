#pragma once

// The login screen's geometry rules: the form's width for the window, and where the domain
// history list floats relative to the domain input.

#include <QRectF>

namespace zelvane::client {

class LoginLayout {
 public:
  static constexpr double kHistoryMaxHeight = 200;
  static constexpr double kHistoryGap = 4;

  // A window whose shorter side is at least 768: 60% of its width within 400-500; else 90% within
  // 280-400.
  static double formWidth(double windowWidth, double windowHeight);
  // The list's rectangle in the coordinates of `input` (the input's rectangle in the window): as
  // wide as the input, 4 below it, or 4 above it when the space below is under 150 and the space
  // above is larger; at most 200 high and at most the chosen space.
  static QRectF historyPlacement(const QRectF& input, double windowHeight, double keyboardHeight);
};

}  // namespace zelvane::client
