#pragma once
// Private to platform/gui: the widget behind a Window and the key table shared by the window and
// the event injection.

#include "platform/gui/window.h"

#include <QWidget>

namespace kv::platform {

class WindowWidget;

struct Window::Impl {
    Window& owner;
    WindowHandler& handler;
    Window* parent;
    WindowWidget* widget = nullptr; // owned by the parent widget, or by this for a top level
    Surface back_buffer;
    int wheel_rest = 0; // wheel movement short of a whole notch
    std::function<ToolTipAnswer(Point)> tool_tips;
    // The last area given to the toolkit to repaint since the widget last painted (inside it).
    Rect repaint_asked{};
};

class WindowWidget : public QWidget {
  public:
    WindowWidget(Window::Impl& impl, QWidget* parent);
    Window::Impl& impl() noexcept { return impl_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;
    // Tab and Shift+Tab are keys the views handle themselves.
    bool focusNextPrevChild(bool) override { return false; }

  private:
    void route_mouse(QMouseEvent* event, bool press);
    void show_tool_tip(QPoint local, QPoint global);
    Window::Impl& impl_;
};

// Virtual-key code of a toolkit key; 0 for keys without one.
unsigned virtual_key(int qt_key, bool keypad) noexcept;
// The toolkit key of a virtual-key code, and whether it is on the keypad; 0 when unknown.
int qt_key(unsigned virtual_key, bool& keypad) noexcept;

} // namespace kv::platform
