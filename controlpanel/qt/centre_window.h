// Centring a dialog over its parent window, or over the screen when it has none.
#pragma once

class QWidget;

namespace zv {

void CentreOverParent(QWidget& window);

}  // namespace zv
