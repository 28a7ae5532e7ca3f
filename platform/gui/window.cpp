/*
 * Puts a classic message-style window interface on top of Qt widgets: Qt events reach a
 * WindowWidget, are turned into key codes, flags and local coordinates, and end in calls on the
 * window's handler. Mouse and wheel input goes to the capture holder when there is one, otherwise
 * to the window that received it. Painting goes through a back buffer that is kept between paints.
 * The capture holder, the timer list and the tool tip are shared by all windows, so a Window must
 * drop its capture and timers before its widget goes. A single Qt timer serves the whole timer
 * list and is armed anew after a change or a run.
 */
#include "platform/gui/window.h"

#include "platform/framework/clock.h"
#include "platform/framework/user_services.h"
#include "platform/gui/device_context.h"
#include "platform/gui/gui_application.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/input.h"
#include "platform/gui/qt_bridge.h"
#include "platform/gui/window_impl.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <vector>

namespace kv::platform {

namespace {

// The window that gets all mouse input, or null. Not owned: the Window destructor clears it, so it
// does not outlive its window.
Window* capture_window = nullptr;

// Takes the capture away from its holder and tells it so.
void lose_capture() {
    // Cleared before the handler is told, so inside OnCaptureLost the old holder already sees
    // HasCapture as false and a ReleaseCapture there does nothing.
    Window* holder = std::exchange(capture_window, nullptr);
    if (!holder) return;
    // The holder may have taken the capture while hidden, without a toolkit grab, so the grab is
    // released only if it is really this widget's.
    if (QWidget::mouseGrabber() == holder->impl().widget) holder->impl().widget->releaseMouse();
    holder->impl().handler.OnCaptureLost();
}

// Left button with Shift held gives mk_lbutton | mk_shift. Modifiers other than Shift and Control
// are dropped; key events pass no buttons and so get modifier bits only.
unsigned flags_of(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    unsigned flags = 0;
    if (buttons & Qt::LeftButton) flags |= mk_lbutton;
    if (buttons & Qt::RightButton) flags |= mk_rbutton;
    if (buttons & Qt::MiddleButton) flags |= mk_mbutton;
    if (modifiers & Qt::ShiftModifier) flags |= mk_shift;
    if (modifiers & Qt::ControlModifier) flags |= mk_control;
    return flags;
}

struct KeyPair {
    int qt;
    unsigned vk;
    // True limits the entry to the keypad; false lets it match on either part of the keyboard.
    bool keypad;
};

// Order matters for the way back: qt_key takes the first entry with a given virtual key, so vk_tab
// gives Key_Tab, not Key_Backtab, and vk_return gives Key_Return, not the keypad's Key_Enter.
constexpr KeyPair key_table[] = {
    {Qt::Key_Backspace, vk_back, false},   {Qt::Key_Tab, vk_tab, false},
    {Qt::Key_Backtab, vk_tab, false},      {Qt::Key_Return, vk_return, false},
    {Qt::Key_Enter, vk_return, true},      {Qt::Key_Shift, vk_shift, false},
    {Qt::Key_Control, vk_control, false},  {Qt::Key_Alt, vk_menu, false},
    {Qt::Key_Escape, vk_escape, false},    {Qt::Key_Space, vk_space, false},
    {Qt::Key_PageUp, vk_prior, false},     {Qt::Key_PageDown, vk_next, false},
    {Qt::Key_End, vk_end, false},          {Qt::Key_Home, vk_home, false},
    {Qt::Key_Left, vk_left, false},        {Qt::Key_Up, vk_up, false},
    {Qt::Key_Right, vk_right, false},      {Qt::Key_Down, vk_down, false},
    {Qt::Key_Insert, vk_insert, false},    {Qt::Key_Delete, vk_delete, false},
    {Qt::Key_Asterisk, vk_multiply, true}, {Qt::Key_Plus, vk_add, true},
    {Qt::Key_Minus, vk_subtract, true},    {Qt::Key_Period, vk_decimal, true},
    {Qt::Key_Slash, vk_divide, true},
};

// Timers of all windows, in the order they were set.
struct TimerEntry {
    // Not owned. Window and id together identify a timer; SetTimer reuses a matching entry, so a
    // pair occurs once.
    Window* window;
    unsigned id;
    int64_t period_ms;
    // On the clock of now_ms(), as an absolute time and not a remaining wait.
    int64_t due_ms;
};
std::vector<TimerEntry> timers;

QTimer& timer_pump() {
    static QTimer* pump = [] {
        auto* t = new QTimer(QCoreApplication::instance());
        // Single shot because the wait differs from one wake-up to the next; schedule_timers works
        // it out again after each run.
        t->setSingleShot(true);
        // A coarse timer may fire before the next timer is due; the pump would then find nothing
        // to do and wake again at once, doubling the idle wake-ups of every window timer.
        t->setTimerType(Qt::PreciseTimer);
        QObject::connect(t, &QTimer::timeout, [] { run_due_timers(); });
        return t;
    }();
    return *pump;
}

// Wakes the event loop when the next timer falls due.
void schedule_timers() {
    if (timers.empty()) {
        timer_pump().stop();
        return;
    }
    int64_t next = INT64_MAX;
    for (const TimerEntry& t : timers) next = std::min(next, t.due_ms);
    // An overdue timer gives a wait of 0, so it runs on the next turn of the event loop. A wait
    // cut to INT_MAX merely wakes the pump early: nothing is due then and the rest is scheduled
    // anew.
    const int64_t wait = std::clamp<int64_t>(next - now_ms(), 0, INT_MAX);
    timer_pump().start(static_cast<int>(wait));
}

// Leaves the pump as it is; if it wakes for a timer that has gone, run_due_timers finds nothing
// due and schedules the next one.
void kill_timers_of(Window* window) {
    std::erase_if(timers, [window](const TimerEntry& t) { return t.window == window; });
}

// The one tip window of the program: the tip's text in the tool-tip colours, wrapped, framed.
class ToolTipWidget : public QWidget {
  public:
    ToolTipWidget() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint) {}
    // The tool the tip belongs to, -1 for none; compared with the source's answer to tell whether
    // the pointer is still on the same tool.
    intptr_t tool = -1;
    std::string text;

    void show_text(intptr_t new_tool, std::string new_text, QPoint at) {
        tool = new_tool;
        text = std::move(new_text);
        // A one-pixel surface is enough, as the context is needed only to measure the text:
        // dt_calcrect sizes r and draws nothing. A text measured at 80 by 13 gives a tip of 86 by
        // 19.
        Surface probe(1, 1);
        DeviceContext dc(probe);
        Rect r{0, 0, tool_tip_wrap_width, 0};
        dc.DrawText(text, r, dt_wordbreak | dt_calcrect);
        // A pixel of frame and two of margin on each side.
        setGeometry(at.x(), at.y() + 20, r.width() + 6, r.height() + 6);
        show();
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        Surface surface(width(), height());
        {
            DeviceContext dc(surface);
            dc.FillSolidRect({0, 0, width(), height()}, sys_color(SysColor::info_bk));
            dc.SelectPen({PenStyle::solid, 1, sys_color(SysColor::info_text)});
            dc.SelectBrush(Brush::null_brush());
            dc.Rectangle(0, 0, width(), height());
            dc.SetBkMode(BkMode::transparent);
            dc.SetTextColor(sys_color(SysColor::info_text));
            // Wraps at the same width as the measurement in show_text, so the lines break at the
            // same places and fit the height found there.
            Rect r{3, 3, 3 + tool_tip_wrap_width, height() - 3};
            dc.DrawText(text, r, dt_wordbreak);
        }
        QPainter painter(this);
        painter.drawImage(0, 0, qt::wrap(surface));
    }
};

ToolTipWidget& tool_tip() {
    // Made on first use and never deleted, so no widget destructor runs among the static ones at
    // program exit. Since this can create a widget, the application must exist before the first
    // call.
    static ToolTipWidget* tip = new ToolTipWidget;
    return *tip;
}

void hide_tool_tip() {
    if (QCoreApplication::instance() == nullptr) return;
    ToolTipWidget& tip = tool_tip();
    tip.hide();
    tip.tool = -1;
    tip.text.clear();
}

} // namespace

namespace {

// Holds message boxes asked for while it lives until the event loop's next turn, after the event
// being handled has finished (a box shown inside a paint or a layout would re-enter it).
class DeferUntilNextTurn {
  public:
    // The held object sits in a shared_ptr so that the posted lambda can be copied.
    DeferUntilNextTurn() : defer_(std::make_shared<DeferMessageBoxes>()) {}
    ~DeferUntilNextTurn() {
        // The hold passes to the posted task and ends when that task runs, not when this scope
        // closes.
        post_to_gui_thread([d = std::move(defer_)]() mutable { d.reset(); });
    }
    DeferUntilNextTurn(const DeferUntilNextTurn&) = delete;
    DeferUntilNextTurn& operator=(const DeferUntilNextTurn&) = delete;

  private:
    std::shared_ptr<DeferMessageBoxes> defer_;
};

} // namespace

// Letters and digits have the same codes in Qt and as virtual keys. Key_5 gives '5' from the main
// keys but vk_numpad0 + 5 from the keypad, which is why the keypad digits are tested first.
// Returns 0 for a key without a counterpart.
unsigned virtual_key(int key, bool keypad) noexcept {
    if (keypad && key >= Qt::Key_0 && key <= Qt::Key_9)
        return vk_numpad0 + static_cast<unsigned>(key - Qt::Key_0);
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return static_cast<unsigned>(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return vk_f1 + static_cast<unsigned>(key - Qt::Key_F1);
    for (const KeyPair& k : key_table) {
        // An arrow key matches with or without the keypad flag, while Key_Plus gives vk_add only
        // from the keypad; the main plus key yields 0 and arrives through OnChar alone.
        if (k.qt == key && (k.keypad == keypad || !k.keypad)) return k.vk;
    }
    return 0;
}

// The reverse of virtual_key; keypad is set on every path, and the result is 0 for an unknown key.
// vk_numpad0 + 7 gives Key_7 with keypad true.
int qt_key(unsigned vk, bool& keypad) noexcept {
    keypad = false;
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return static_cast<int>(vk);
    if (vk >= vk_numpad0 && vk <= vk_numpad0 + 9) {
        keypad = true;
        return Qt::Key_0 + static_cast<int>(vk - vk_numpad0);
    }
    if (vk >= vk_f1 && vk < vk_f1 + 12) return Qt::Key_F1 + static_cast<int>(vk - vk_f1);
    for (const KeyPair& k : key_table) {
        if (k.vk == vk) {
            keypad = k.keypad;
            return k.qt;
        }
    }
    return 0;
}

WindowWidget::WindowWidget(Window::Impl& impl, QWidget* parent) : QWidget(parent), impl_(impl) {
    // Tells Qt not to erase the background first: paintEvent covers the whole area from the back
    // buffer.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    // Without tracking Qt sends moves only while a button is down, and OnMouseMove would miss
    // plain hovering.
    setMouseTracking(true);
}

void WindowWidget::paintEvent(QPaintEvent* event) {
    // What was asked for is painted now; whatever is asked for from here on is asked anew.
    impl_.repaint_asked = {};
    Surface& back = impl_.back_buffer;
    // A change of size starts the buffer white; otherwise it keeps the last picture, and the
    // handler need only redraw the clipped part.
    if (back.width() != width() || back.height() != height()) back.resize(width(), height(), 0xFFFFFF);
    const QRect r = event->rect();
    const DeferUntilNextTurn defer;
    {
        DeviceContext dc(back);
        // QRect's right and bottom are the last pixels inside, while Rect's are one past: a
        // rectangle at 10 with width 5 has right() 14 and is clipped at 15.
        dc.PushClip({r.left(), r.top(), r.right() + 1, r.bottom() + 1});
        impl_.handler.OnPaint(dc);
    }
    QPainter painter(this);
    painter.drawImage(r, qt::wrap(back), r);
}

void WindowWidget::resizeEvent(QResizeEvent*) {
    const DeferUntilNextTurn defer; // layout, like painting, shows no message box
    // The back buffer is left alone here; the next paintEvent notices the new size.
    impl_.handler.OnSize(width(), height());
}

void WindowWidget::route_mouse(QMouseEvent* event, bool press) {
    Window* target = capture_window ? capture_window : &impl_.owner;
    // Goes through global coordinates because the target may be another window than the one that
    // got the event; under capture the point can lie outside the target or be negative.
    const QPoint p = target->impl().widget->mapFromGlobal(event->globalPosition().toPoint());
    const unsigned flags = flags_of(event->buttons(), event->modifiers());
    WindowHandler& h = target->impl().handler;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // The second press of a double click arrives as an ordinary button-down, so handlers see two
    // downs and two ups.
    case QEvent::MouseButtonDblClick:
        if (press && event->button() == Qt::LeftButton) h.OnLButtonDown(flags, p.x(), p.y());
        if (press && event->button() == Qt::RightButton) h.OnRButtonDown(flags, p.x(), p.y());
        break;
    case QEvent::MouseButtonRelease:
        if (event->button() == Qt::LeftButton) h.OnLButtonUp(flags, p.x(), p.y());
        if (event->button() == Qt::RightButton) h.OnRButtonUp(flags, p.x(), p.y());
        break;
    default:
        h.OnMouseMove(flags, p.x(), p.y());
        break;
    }
}

void WindowWidget::mousePressEvent(QMouseEvent* event) {
    route_mouse(event, true);
}
void WindowWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    route_mouse(event, true);
}
void WindowWidget::mouseReleaseEvent(QMouseEvent* event) {
    route_mouse(event, false);
}
void WindowWidget::mouseMoveEvent(QMouseEvent* event) {
    // Moving onto another tool (or off every tool) takes the tip away until the pointer rests.
    if (tool_tip().isVisible() && impl_.tool_tips) {
        const QPoint p = event->position().toPoint();
        // The source is asked again at each move while a tip shows, and the tip goes before the
        // handler sees the move.
        if (impl_.tool_tips({p.x(), p.y()}).tool != tool_tip().tool) hide_tool_tip();
    }
    route_mouse(event, false);
}

void WindowWidget::show_tool_tip(QPoint local, QPoint global) {
    ToolTipAnswer answer;
    if (impl_.tool_tips) answer = impl_.tool_tips({local.x(), local.y()});
    if (answer.tool == -1 || answer.text.empty()) {
        hide_tool_tip();
        return;
    }
    // The same tip is left where it is, without moving or measuring it again.
    if (tool_tip().isVisible() && tool_tip().tool == answer.tool && tool_tip().text == answer.text) return;
    tool_tip().show_text(answer.tool, std::move(answer.text), global);
}

void WindowWidget::wheelEvent(QWheelEvent* event) {
    Window* target = capture_window ? capture_window : &impl_.owner;
    Window::Impl& t = target->impl();
    // Fine-grained wheels and touchpads send parts of a notch. They add up per target window: with
    // steps of half a wheel_delta, the first gives no call and the second gives one notch with
    // rest 0. Division rounds toward zero, so scrolling down works alike with a negative rest.
    t.wheel_rest += event->angleDelta().y();
    const int notches = t.wheel_rest / wheel_delta;
    if (notches == 0) return;
    t.wheel_rest -= notches * wheel_delta;
    const QPoint p = t.widget->mapFromGlobal(event->globalPosition().toPoint());
    t.handler.OnMouseWheel(flags_of(event->buttons(), event->modifiers()), notches * wheel_delta, p.x(),
                           p.y());
}

void WindowWidget::keyPressEvent(QKeyEvent* event) {
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    const unsigned vk = virtual_key(event->key(), keypad);
    const unsigned repeat = static_cast<unsigned>(std::max(event->count(), 1));
    const unsigned flags = flags_of({}, event->modifiers()) | (event->isAutoRepeat() ? kf_repeat : 0);
    // Key-down comes before the character, and each can come without the other: an arrow key has
    // no text, and a character whose key has no virtual key still reaches OnChar.
    if (vk) impl_.handler.OnKeyDown(vk, repeat, flags);
    const QString text = event->text();
    if (!text.isEmpty()) {
        const QList<uint> code_points = text.toUcs4();
        // Decoded to UCS-4 so that a character outside the basic plane arrives as one code point
        // and not as half of a surrogate pair. Only the first code point of the text is passed on.
        if (!code_points.isEmpty()) impl_.handler.OnChar(code_points.front(), repeat, flags);
    }
}

void WindowWidget::keyReleaseEvent(QKeyEvent* event) {
    if (event->isAutoRepeat()) return; // a held key: only the key-downs repeat
    const unsigned vk = virtual_key(event->key(), event->modifiers() & Qt::KeypadModifier);
    if (vk) impl_.handler.OnKeyUp(vk, 1, flags_of({}, event->modifiers()));
}

void WindowWidget::focusInEvent(QFocusEvent*) {
    impl_.handler.OnSetFocus();
}

void WindowWidget::focusOutEvent(QFocusEvent*) {
    // The capture goes first, so a handler in mid-drag gets OnCaptureLost before OnKillFocus.
    if (capture_window == &impl_.owner) lose_capture();
    impl_.handler.OnKillFocus();
}

void WindowWidget::hideEvent(QHideEvent*) {
    if (capture_window == &impl_.owner) lose_capture();
}

bool WindowWidget::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(e);
        show_tool_tip(help->pos(), help->globalPos());
        // Handled here even when no tip results, so Qt's own tool-tip handling does not run.
        return true;
    }
    // Checked apart from focusOutEvent because the capture holder need not have the focus: any
    // holder within the deactivated top-level window loses it.
    if (e->type() == QEvent::WindowDeactivate && capture_window &&
        capture_window->impl().widget->window() == window())
        lose_capture();
    return QWidget::event(e);
}

Window::Window(WindowHandler& handler, Window* parent)
    : impl_(std::make_unique<Impl>(Impl{*this, handler, parent, nullptr, Surface(), 0, {}})) {
    ensure_gui_application();
    // The widget keeps a reference to the Impl, so the Impl is built first with a null widget and
    // filled in here.
    impl_->widget = new WindowWidget(*impl_, parent ? parent->impl_->widget : nullptr);
    impl_->widget->hide();
}

Window::~Window() {
    // Only cleared, without OnCaptureLost: the handler is not called while its window is being
    // destroyed.
    if (capture_window == this) capture_window = nullptr;
    // Also protects a run in progress: run_due_timers looks each timer up again before it touches
    // the window.
    kill_timers_of(this);
    // A child window that outlives us keeps its widget: it becomes a hidden top-level window.
    for (QObject* child : impl_->widget->children()) {
        if (auto* w = dynamic_cast<WindowWidget*>(child)) {
            w->hide();
            w->setParent(nullptr);
            w->impl().parent = nullptr;
        }
    }
    delete impl_->widget;
}

Window* Window::GetParent() const noexcept {
    return impl_->parent;
}

void Window::SetWindowText(std::string_view utf8) {
    impl_->widget->setWindowTitle(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

void Window::MoveWindow(const Rect& rect) {
    // An inverted rectangle becomes an empty widget at its left and top.
    impl_->widget->setGeometry(rect.left, rect.top, std::max(rect.width(), 0), std::max(rect.height(), 0));
}

// In the parent's coordinates for a child window, in screen coordinates for a top-level one,
// without the frame of the window manager.
Rect Window::GetWindowRect() const {
    const QRect g = impl_->widget->geometry();
    return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

Rect Window::GetClientRect() const {
    return {0, 0, impl_->widget->width(), impl_->widget->height()};
}

void Window::ShowWindow(bool show) {
    impl_->widget->setVisible(show);
}

bool Window::IsWindowVisible() const {
    return impl_->widget->isVisible();
}

void Window::RaiseWindow() {
    impl_->widget->raise();
}

void Window::LowerWindow() {
    impl_->widget->lower();
}

void Window::InvalidateRect(const Rect& rect) {
    QWidget* widget = impl_->widget;
    // Only the part inside the widget is ever painted. A view that gains thousands of boxes asks
    // for each one's area, mostly outside the widget or inside an area asked for already: each
    // request costs the toolkit a walk up its widgets, while the area to paint stays the same.
    const Rect area = rect.intersect({0, 0, widget->width(), widget->height()});
    if (area.empty()) return;
    Rect& asked = impl_->repaint_asked;
    // If joining adds nothing, the area lies inside the one already asked for. paintEvent empties
    // the record, so the first request after a paint always gets through.
    if (!asked.empty() && asked.unite(area) == asked) return;
    // Keeps the latest area and not the union, which may hold pixels nobody asked for: {0, 0, 10,
    // 10} and {20, 0, 30, 10} unite to a rectangle with the gap from 10 to 20, and a later request
    // there would be lost.
    asked = area;
    widget->update(area.left, area.top, area.width(), area.height());
}

void Window::Invalidate() {
    impl_->widget->update();
}

// Delivers the pending paint requests before it returns, so OnPaint can run inside this call; with
// nothing pending nothing is painted.
void Window::UpdateWindow() {
    // The toolkit paints a whole top-level window at once; what is pending elsewhere in it is
    // painted too.
    QCoreApplication::sendPostedEvents(impl_->widget->window(), QEvent::UpdateRequest);
    QCoreApplication::sendPostedEvents(impl_->widget->window(), QEvent::UpdateLater);
}

void Window::SetCapture() {
    // Taking the capture again must not send this window its own OnCaptureLost.
    if (capture_window == this) return;
    lose_capture();
    capture_window = this;
    // Qt can grab the mouse only for a visible widget. A hidden window still becomes the holder,
    // and events that reach our other widgets are routed to it.
    if (impl_->widget->isVisible()) impl_->widget->grabMouse();
}

// Giving the capture up by choice sends no OnCaptureLost, and a call from a window that is not the
// holder changes nothing.
void Window::ReleaseCapture() {
    if (capture_window != this) return;
    capture_window = nullptr;
    if (QWidget::mouseGrabber() == impl_->widget) impl_->widget->releaseMouse();
}

bool Window::HasCapture() const noexcept {
    return capture_window == this;
}

Window* Window::GetCapture() noexcept {
    return capture_window;
}

void Window::SetFocus() {
    impl_->widget->setFocus(Qt::OtherFocusReason);
}

bool Window::HasControlFocusWithin() const {
    QWidget* focus = QApplication::focusWidget();
    // True only for a focused widget that is not one of our windows, such as an embedded Qt
    // control, at any depth below this one.
    return focus != nullptr && dynamic_cast<WindowWidget*>(focus) == nullptr &&
           impl_->widget->isAncestorOf(focus);
}

bool Window::HasFocus() const {
    return impl_->widget->hasFocus();
}

void Window::SetTimer(unsigned id, int period_ms) {
    // A period of 0 or less becomes 1 ms, so a timer's due time always moves forward.
    const int64_t period = std::max(period_ms, 1);
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const TimerEntry& t) { return t.window == this && t.id == id; });
    if (it != timers.end()) {
        // Setting a running timer restarts it: with a period of 100 set again after 40 ms, it
        // fires 140 ms after the first call.
        it->period_ms = period;
        it->due_ms = now_ms() + period;
    } else {
        timers.push_back({this, id, period, now_ms() + period});
    }
    schedule_timers();
}

void Window::KillTimer(unsigned id) {
    std::erase_if(timers, [&](const TimerEntry& t) { return t.window == this && t.id == id; });
    schedule_timers();
}

// An empty function turns tips off for this window; both places that use it test for that.
void Window::SetToolTipSource(std::function<ToolTipAnswer(Point)> hit_test) {
    impl_->tool_tips = std::move(hit_test);
}

std::string Window::ShownToolTip() {
    // The application is tested first because tool_tip() would otherwise create a widget without
    // one.
    if (QCoreApplication::instance() == nullptr || !tool_tip().isVisible()) return {};
    return tool_tip().text;
}

Rect Window::ShownToolTipRect() {
    if (QCoreApplication::instance() == nullptr || !tool_tip().isVisible()) return {};
    const QRect g = tool_tip().geometry();
    return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

// Calls OnPaint directly on a fresh surface, without clip or back buffer, so the screen and
// pending repaints are not involved. Child windows are drawn over it by recursion; other Qt
// widgets are left out, and Grab is the call that includes them.
Surface Window::RenderOffscreen() {
    Surface surface(impl_->widget->width(), impl_->widget->height(), 0xFFFFFF);
    {
        DeviceContext dc(surface);
        impl_->handler.OnPaint(dc);
    }
    for (QObject* child : impl_->widget->children()) {
        auto* w = dynamic_cast<WindowWidget*>(child);
        // isVisible is also false while an ancestor is hidden, so children appear only when this
        // window itself is on show.
        if (!w || !w->isVisible()) continue;
        const Surface part = w->impl().owner.RenderOffscreen();
        DeviceContext dc(surface);
        dc.BitBlt(w->x(), w->y(), part.width(), part.height(), part, 0, 0);
    }
    return surface;
}

Surface Window::Grab() {
    const QImage image = impl_->widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Sized from the image and not the widget, since on a scaled display the grabbed picture has
    // more pixels than the widget has units.
    Surface surface(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        // Format_RGB32 stores 0xFF in the top byte; surface pixels are 0x00RRGGBB.
        for (int x = 0; x < image.width(); ++x) surface.at(x, y) = row[x] & 0x00FFFFFFu;
    }
    return surface;
}

void run_due_timers() {
    const int64_t now = now_ms();
    // The due timers are collected first and fired afterwards, because OnTimer may set or kill
    // timers and so change the list while it is being walked.
    std::vector<std::pair<Window*, unsigned>> due;
    for (TimerEntry& t : timers) {
        if (t.due_ms > now) continue;
        // A timer that fell behind fires once and keeps its rhythm from now on.
        t.due_ms = now + t.period_ms;
        // With a period of 100, a timer due at 1000 but reached at 1350 fires once and is next due
        // at 1450; the missed rounds are dropped.
        due.emplace_back(t.window, t.id);
    }
    for (const auto& entry : due) {
        Window* const window = entry.first;
        const auto id = entry.second;
        // An earlier handler may have killed this timer or destroyed its window.
        const bool alive = std::any_of(timers.begin(), timers.end(),
                                       [&](const TimerEntry& t) { return t.window == window && t.id == id; });
        if (alive) window->impl().handler.OnTimer(id);
    }
    // Needed after every run, even one that fired nothing, as the single-shot pump would otherwise
    // stay silent.
    schedule_timers();
}

uintptr_t native_window_id(Window& window) {
    QWidget* widget = window.impl().widget;
    if (widget == nullptr) return 0;
    // Asking for the id makes Qt create a native window for the widget if it has none yet.
    const WId id = widget->winId();
    // Another connection to the display may name the window at once: the toolkit's requests go
    // out first.
    QGuiApplication::sync();
    return static_cast<uintptr_t>(id);
}

} // namespace kv::platform
