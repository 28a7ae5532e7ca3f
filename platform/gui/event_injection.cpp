/*
 * Turns the program's own mouse, key and focus values into Qt events and passes them to
 * QApplication::sendEvent. Delivery is synchronous, so handlers have run by the time a function
 * returns, and the events can live on the stack because sendEvent does not take ownership. The
 * target decides how much of Qt's routing takes part: the window's own widget, its top-level
 * widget, or the window that has the focus.
 */
#include "platform/gui/event_injection.h"

#include "platform/gui/input.h"
#include "platform/gui/window.h"
#include "platform/gui/window_impl.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWindow>

namespace kv::platform {

namespace {

// Picks the button bits out of held, while modifiers_of picks the key bits from the same word:
// mk_lbutton with mk_shift gives LeftButton here and ShiftModifier there.
Qt::MouseButtons buttons_of(unsigned held) {
    Qt::MouseButtons b;
    if (held & mk_lbutton) b |= Qt::LeftButton;
    if (held & mk_rbutton) b |= Qt::RightButton;
    if (held & mk_mbutton) b |= Qt::MiddleButton;
    return b;
}

Qt::KeyboardModifiers modifiers_of(unsigned held) {
    Qt::KeyboardModifiers m;
    if (held & mk_shift) m |= Qt::ShiftModifier;
    if (held & mk_control) m |= Qt::ControlModifier;
    return m;
}

QKeyEvent key_event(bool down, unsigned key, unsigned flags, std::string_view text) {
    bool keypad = false;
    // This call comes before the modifiers are completed, because keypad is its second result.
    const int code = qt_key(key, keypad);
    Qt::KeyboardModifiers modifiers = modifiers_of(flags);
    if (keypad) modifiers |= Qt::KeypadModifier;
    return {down ? QEvent::KeyPress : QEvent::KeyRelease, code, modifiers,
            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), (flags & kf_repeat) != 0};
}

} // namespace

void inject_mouse(Window& window, MouseAction action, MouseButton button, int x, int y, unsigned held) {
    QWidget* widget = window.impl().widget;
    const QPointF local(x, y);
    const QPointF global = widget->mapToGlobal(local);
    // An action outside the three tested here is sent as a move.
    const QEvent::Type type = action == MouseAction::press          ? QEvent::MouseButtonPress
                              : action == MouseAction::release      ? QEvent::MouseButtonRelease
                              : action == MouseAction::double_click ? QEvent::MouseButtonDblClick
                                                                    : QEvent::MouseMove;
    // This is the button that caused the event, apart from those held. A left release names the
    // left button here while held no longer has mk_lbutton; a plain move passes none.
    const Qt::MouseButton b = button == MouseButton::left     ? Qt::LeftButton
                              : button == MouseButton::right  ? Qt::RightButton
                              : button == MouseButton::middle ? Qt::MiddleButton
                                                              : Qt::NoButton;
    QMouseEvent event(type, local, local, global, b, buttons_of(held), modifiers_of(held));
    QApplication::sendEvent(widget, &event);
}

void inject_wheel(Window& window, int delta, int x, int y, unsigned held) {
    QWidget* widget = window.impl().widget;
    const QPointF local(x, y);
    // The delta goes in as the vertical angle and the pixel delta stays null, so a receiver has to
    // scroll by the angle.
    QWheelEvent event(local, widget->mapToGlobal(local), QPoint(), QPoint(0, delta), buttons_of(held),
                      modifiers_of(held), Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// Goes straight to this window's widget, whether or not it has the focus.
void inject_key(Window& window, bool down, unsigned key, unsigned flags, std::string_view text) {
    QKeyEvent event = key_event(down, key, flags, text);
    QApplication::sendEvent(window.impl().widget, &event);
}

bool inject_key_to_active_window(bool down, unsigned key, unsigned flags, std::string_view text) {
    QWindow* active = QGuiApplication::focusWindow();
    if (active == nullptr) return false;
    QKeyEvent event = key_event(down, key, flags, text);
    QApplication::sendEvent(active, &event);
    // True means that the event was sent, not that a widget accepted it.
    return true;
}

// Only the event is delivered; Qt's own record of the focus widget does not change.
void inject_focus(Window& window, bool gained) {
    QFocusEvent event(gained ? QEvent::FocusIn : QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(window.impl().widget, &event);
}

void inject_deactivate(Window& window) {
    QEvent event(QEvent::WindowDeactivate);
    QApplication::sendEvent(window.impl().widget->window(), &event);
}

} // namespace kv::platform

namespace kv::platform {

// Sent at once, without the hover delay that comes before a real request. The event carries the
// same point in widget and in screen coordinates.
void inject_tool_tip_request(Window& window, int x, int y) {
    QWidget* widget = window.impl().widget;
    QHelpEvent event(QEvent::ToolTip, QPoint(x, y), widget->mapToGlobal(QPoint(x, y)));
    QApplication::sendEvent(widget, &event);
}

} // namespace kv::platform
