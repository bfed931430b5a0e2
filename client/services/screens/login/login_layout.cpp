/*
 * Stateless arithmetic in window coordinates for sizing the form and placing the history list.
 */
#include "services/screens/login/login_layout.h"

#include <algorithm>

namespace zelvane::client {

double LoginLayout::formWidth(double windowWidth, double windowHeight) {
  if (std::min(windowWidth, windowHeight) >= 768) return std::clamp(windowWidth * 0.6, 400.0, 500.0);
  return std::clamp(windowWidth * 0.9, 280.0, 400.0);
}

QRectF LoginLayout::historyPlacement(const QRectF& input, double windowHeight, double keyboardHeight) {
  const double below = windowHeight - input.bottom() - keyboardHeight - 20;
  const double above = input.top() - 20;
  // An input from 500 to 540 in a 700 high window without keyboard leaves 140 below and 480 above,
  // so the list goes up: 200 high, at y 296.
  const bool up = below < 150 && above > below;
  const double height = std::max(0.0, std::min(kHistoryMaxHeight, up ? above : below));
  const double y = up ? input.top() - kHistoryGap - height : input.bottom() + kHistoryGap;
  return {input.left(), y, input.width(), height};
}

}  // namespace zelvane::client
