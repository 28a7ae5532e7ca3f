#include "platform/gui/mdi_frame.h"

#include "platform/gui/gui_application.h"
#include "platform/gui/input.h"
#include "platform/gui/window_impl.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include <algorithm>

namespace kv::platform {

namespace {

QString qs(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

Rect rect_of(const QRect& g) {
    return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

} // namespace

class SubWindow;

struct ChildFrame::Impl {
    MdiFrame::Impl& frame;
    ChildFrameHandler& handler;
    std::unique_ptr<Window> view;
    SubWindow* sub = nullptr;
    bool suppress = false; // set while program code moves the frame
    bool active = false;
};

class FrameWindow;

struct MdiFrame::Impl {
    FrameWindow* window = nullptr; // owned
    QMdiArea* area = nullptr;      // owned by window
    QVBoxLayout* layout = nullptr; // of the central widget: top bars, the area, bottom bars
    int top_bars = 0;
    std::vector<std::unique_ptr<ChildFrame>> children;
    MdiFrameHandler* handler = nullptr;
    bool menu_refresh_waits = false;
    Menu bar;
    QRect normal; // the last geometry while neither maximised nor minimised
    void destroy(ChildFrame& child);
    void fill(QMenu& menu, const Menu& data);
    void report_placement();
    void restore_maximised();
    void cascade();
    void repaint_later();
};

// The frame's own window: reports its placement, close requests and dropped files.
class FrameWindow : public QMainWindow {
  public:
    explicit FrameWindow(MdiFrame::Impl& frame) : frame_(frame) {}

  protected:
    void moveEvent(QMoveEvent* event) override {
        QMainWindow::moveEvent(event);
        frame_.report_placement();
    }
    void resizeEvent(QResizeEvent* event) override {
        QMainWindow::resizeEvent(event);
        frame_.report_placement();
    }
    void changeEvent(QEvent* event) override {
        QMainWindow::changeEvent(event);
        if (event->type() == QEvent::WindowStateChange) frame_.report_placement();
    }
    void closeEvent(QCloseEvent* event) override {
        if (frame_.handler != nullptr && !frame_.handler->OnCloseQuery()) {
            event->ignore();
            return;
        }
        event->accept();
    }
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (event->mimeData()->hasUrls()) event->acceptProposedAction();
    }
    void dropEvent(QDropEvent* event) override {
        std::vector<std::string> paths;
        for (const QUrl& url : event->mimeData()->urls())
            if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
        event->acceptProposedAction();
        if (frame_.handler != nullptr && !paths.empty()) frame_.handler->OnDropFiles(paths);
    }

  private:
    MdiFrame::Impl& frame_;
};

// Whether the widget with the focus takes the key itself. The toolkit asks a widget so before it
// tries shortcuts; a text field claims every key it edits with (characters, Space, BackSpace,
// Delete, arrows, Home and End, Ctrl+A, X, C, V and Z), other widgets and our own windows claim
// none.
bool focus_claims(QWidget& focus, const QKeyEvent& key) {
    // Space presses a focused button or check box and opens a focused list, as everywhere else
    // on the desktop; the toolkit does that on the key press itself, without asking first.
    if (key.key() == Qt::Key_Space && (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
        (qobject_cast<QAbstractButton*>(&focus) != nullptr || qobject_cast<QComboBox*>(&focus) != nullptr))
        return true;
    QKeyEvent probe(QEvent::ShortcutOverride, key.key(), key.modifiers(), key.nativeScanCode(),
                    key.nativeVirtualKey(), key.nativeModifiers(), key.text(), key.isAutoRepeat(),
                    static_cast<quint16>(key.count()));
    probe.ignore();
    QCoreApplication::sendEvent(&focus, &probe);
    return probe.isAccepted();
}

// Keys pressed anywhere in one frame go to its handler first, as accelerators do, unless the
// widget with the focus claims them: a key typed into a field is the field's.
class FrameKeyFilter : public QObject {
  public:
    explicit FrameKeyFilter(MdiFrame::Impl& frame) : QObject(frame.window), frame_(frame) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || frame_.handler == nullptr) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || widget->window() != frame_.window) return false;
        auto* key_event = static_cast<QKeyEvent*>(event);
        const unsigned key =
            virtual_key(key_event->key(), (key_event->modifiers() & Qt::KeypadModifier) != 0);
        if (key == 0) return false;
        QWidget* focus = QApplication::focusWidget();
        if (focus != nullptr && focus->window() == frame_.window && focus_claims(*focus, *key_event))
            return false;
        unsigned flags = 0;
        if (key_event->modifiers() & Qt::ShiftModifier) flags |= mk_shift;
        if (key_event->modifiers() & Qt::ControlModifier) flags |= mk_control;
        if (key_event->modifiers() & Qt::AltModifier) flags |= accel_alt;
        return frame_.handler->OnKeyDown(key, flags);
    }

  private:
    MdiFrame::Impl& frame_;
};

void MdiFrame::Impl::report_placement() {
    const Qt::WindowStates state = window->windowState();
    if (!(state & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)))
        normal = window->geometry();
    if (handler != nullptr) handler->OnPlacementChanged(rect_of(normal), (state & Qt::WindowMaximized) != 0);
}

void MdiFrame::Impl::fill(QMenu& menu, const Menu& data) {
    menu.clear();
    for (size_t i = 0; i < data.GetItemCount(); ++i) {
        const MenuItem& item = data.item(i);
        if (item.separator) {
            menu.addSeparator();
        } else if (item.submenu) {
            QMenu* sub = menu.addMenu(qs(item.text));
            fill(*sub, *item.submenu);
            sub->setEnabled(item.enabled);
        } else {
            // A tab puts the shortcut text on the right without binding the key to the item.
            QString text = qs(item.text);
            if (!item.shortcut.empty()) text += QLatin1Char('\t') + qs(item.shortcut);
            QAction* action = menu.addAction(text);
            action->setEnabled(item.enabled);
            action->setCheckable(item.checked);
            action->setChecked(item.checked);
            const int id = item.id;
            // The command runs once the menu has closed: it may rebuild this very menu.
            QObject::connect(action, &QAction::triggered, area, [this, id] {
                QMetaObject::invokeMethod(
                    area,
                    [this, id] {
                        if (handler != nullptr) handler->OnCommand(id);
                    },
                    Qt::QueuedConnection);
            });
        }
    }
}

class SubWindow : public QMdiSubWindow {
  public:
    explicit SubWindow(ChildFrame::Impl& child) : child_(child) {}

  protected:
    void moveEvent(QMoveEvent* event) override {
        QMdiSubWindow::moveEvent(event);
        if (!child_.suppress) child_.handler.OnPlacementChanged(rect_of(geometry()), false);
    }
    void resizeEvent(QResizeEvent* event) override {
        QMdiSubWindow::resizeEvent(event);
        if (!child_.suppress) child_.handler.OnPlacementChanged(rect_of(geometry()), true);
    }
    void closeEvent(QCloseEvent* event) override {
        child_.handler.OnClose();
        event->accept();
        // The child frame (and its view) go once the close has finished.
        ChildFrame::Impl& child = child_;
        QMetaObject::invokeMethod(
            child.frame.area,
            [frame = &child.frame, sub = this] {
                for (auto& c : frame->children) {
                    if (c->impl().sub == sub) {
                        frame->destroy(*c);
                        return;
                    }
                }
            },
            Qt::QueuedConnection);
        hide();
    }

  private:
    ChildFrame::Impl& child_;
};

void MdiFrame::Impl::destroy(ChildFrame& child) {
    auto it =
        std::find_if(children.begin(), children.end(), [&](const auto& c) { return c.get() == &child; });
    if (it == children.end()) return;
    // Out of the list before it goes: destroying a frame activates another, whose report walks
    // the list.
    std::unique_ptr<ChildFrame> doomed = std::move(*it);
    children.erase(it);
    doomed.reset();
}

ChildFrame::ChildFrame(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChildFrame::~ChildFrame() {
    // The view's widget belongs to the sub-window: hand it back to the view before both go.
    impl_->suppress = true;
    if (impl_->sub) {
        QWidget* view = impl_->view->impl().widget;
        impl_->sub->setWidget(nullptr);
        if (view->parent()) view->setParent(nullptr);
        impl_->frame.area->removeSubWindow(impl_->sub);
        delete impl_->sub;
    }
    impl_->view.reset();
}

Window& ChildFrame::View() noexcept {
    return *impl_->view;
}

void ChildFrame::SetTitle(std::string_view utf8) {
    impl_->sub->setWindowTitle(qs(utf8));
}

void ChildFrame::MoveFrame(const Rect& frame) {
    impl_->suppress = true;
    const QRect r(frame.left, frame.top, std::max(frame.width(), 0), std::max(frame.height(), 0));
    if (impl_->sub->isMaximized()) {
        // Sized while maximised, the frame would keep its maximised look (no border, no title)
        // at the smaller size: the place is the one it takes when restored.
        impl_->sub->showNormal();
        impl_->sub->setGeometry(r);
        impl_->sub->showMaximized();
    } else {
        impl_->sub->setGeometry(r);
    }
    impl_->suppress = false;
    // A frame placed anew paints its border and title bar only where the area was painted again
    // under it (where it overlapped another frame): the whole area is painted once it stands.
    impl_->frame.repaint_later();
}

void ChildFrame::SetMaximised(bool maximised) {
    if (maximised)
        impl_->sub->showMaximized();
    else
        impl_->sub->showNormal();
}

bool ChildFrame::IsMaximised() const {
    return impl_->sub->isMaximized();
}

Rect ChildFrame::GetFrameRect() const {
    return rect_of(impl_->sub->geometry());
}

void ChildFrame::Activate() {
    impl_->frame.area->setActiveSubWindow(impl_->sub);
}

bool ChildFrame::IsActive() const {
    return impl_->frame.area->activeSubWindow() == impl_->sub;
}

MdiFrame::MdiFrame() : impl_(std::make_unique<Impl>()) {
    ensure_gui_application();
    impl_->window = new FrameWindow(*impl_);
    auto* central = new QWidget(impl_->window);
    impl_->layout = new QVBoxLayout(central);
    impl_->layout->setContentsMargins(0, 0, 0, 0);
    impl_->layout->setSpacing(0);
    impl_->area = new QMdiArea(central);
    impl_->layout->addWidget(impl_->area, 1);
    impl_->window->setCentralWidget(central);
    qApp->installEventFilter(new FrameKeyFilter(*impl_));
    QObject::connect(impl_->area, &QMdiArea::subWindowActivated, impl_->area,
                     [impl = impl_.get()](QMdiSubWindow* now) {
                         for (auto& c : impl->children) {
                             ChildFrame::Impl& child = c->impl();
                             const bool active = child.sub == now;
                             if (active != child.active) {
                                 child.active = active;
                                 child.handler.OnActivate(active);
                             }
                         }
                     });
}

MdiFrame::~MdiFrame() {
    impl_->area->disconnect(); // no activation reports while the frames go
    impl_->handler = nullptr;
    while (!impl_->children.empty()) impl_->destroy(*impl_->children.back());
    delete impl_->window;
}

void MdiFrame::SetWindowText(std::string_view utf8) {
    impl_->window->setWindowTitle(qs(utf8));
}

void MdiFrame::MoveWindow(const Rect& rect) {
    impl_->window->setGeometry(rect.left, rect.top, std::max(rect.width(), 0), std::max(rect.height(), 0));
}

void MdiFrame::ShowWindow(bool show) {
    impl_->window->setVisible(show);
}

void MdiFrame::Repaint() {
    // The whole tree: a top-level's update covers every child window painted into it.
    impl_->window->update();
    for (QWidget* child : impl_->window->findChildren<QWidget*>()) child->update();
}

Rect MdiFrame::GetDocumentArea() const {
    return {0, 0, impl_->area->viewport()->width(), impl_->area->viewport()->height()};
}

ChildFrame& MdiFrame::CreateChild(WindowHandler& view, ChildFrameHandler& frame, std::string_view title,
                                  const Rect& placement, bool sizable) {
    const bool maximised = std::any_of(impl_->children.begin(), impl_->children.end(),
                                       [](const auto& c) { return c->impl().sub->isMaximized(); });
    if (!sizable) impl_->restore_maximised();
    auto impl = std::unique_ptr<ChildFrame::Impl>(new ChildFrame::Impl{*impl_, frame, nullptr});
    impl->suppress = true;
    impl->view = std::make_unique<Window>(view);
    impl->sub = new SubWindow(*impl);
    impl->sub->setAttribute(Qt::WA_DeleteOnClose, false);
    if (!sizable)
        impl->sub->setWindowFlags(Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                  Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Into the area before the view goes in: once any window of the program has a window of its
    // own on the display (a hosted plug-in's editor gives its pane one), showing the view would
    // make the frame such a window, at the top level while it has no parent yet, and a window
    // manager takes a top-level window for its own and sizes it after the area has it.
    impl_->area->addSubWindow(impl->sub);
    impl->sub->setWidget(impl->view->impl().widget);
    impl->view->impl().widget->show();
    impl->sub->setWindowTitle(qs(title));
    impl->sub->setGeometry(placement.left, placement.top, std::max(placement.width(), 0),
                           std::max(placement.height(), 0));
    // Made maximised like its siblings, not by the toolkit at its first showing: the placement
    // above stays the frame's restored place.
    if (sizable && maximised)
        impl->sub->showMaximized();
    else
        impl->sub->show();
    impl->suppress = false;
    impl_->children.push_back(std::unique_ptr<ChildFrame>(new ChildFrame(std::move(impl))));
    return *impl_->children.back();
}

void MdiFrame::CloseChild(ChildFrame& child) {
    child.impl().handler.OnClose();
    impl_->destroy(child);
}

std::vector<ChildFrame*> MdiFrame::Children() const {
    std::vector<ChildFrame*> out;
    for (const auto& c : impl_->children) out.push_back(c.get());
    return out;
}

ChildFrame* MdiFrame::GetActiveChild() const {
    for (const auto& c : impl_->children) {
        if (c->impl().sub == impl_->area->activeSubWindow()) return c.get();
    }
    return nullptr;
}

void MdiFrame::Impl::restore_maximised() {
    for (const auto& c : children) {
        ChildFrame::Impl& child = c->impl();
        if (!child.sub->isMaximized()) continue;
        child.suppress = true;
        child.sub->showNormal();
        child.suppress = false;
        // Told once its restored size is final: its view fits itself to it.
        child.handler.OnPlacementChanged(rect_of(child.sub->geometry()), true);
    }
}

void MdiFrame::Impl::repaint_later() {
    // The views repaint themselves as they are placed, while other frames are still on their
    // way: the whole area is painted again once every frame has its place, title bars and the
    // ground the frames left included.
    QMetaObject::invokeMethod(
        area,
        [this] {
            area->viewport()->update();
            for (const auto& c : children) c->impl().sub->update();
        },
        Qt::QueuedConnection);
}

// Frames go one title bar lower and to the right of the one behind them, in front of it, and
// start again at the top-left after a third of the area's height: every title bar shows. A
// sizable frame takes the cascade's size, the area less the steps; a fixed one keeps its size.
void MdiFrame::Impl::cascade() {
    const QSize room = area->viewport()->size();
    int index = 0;
    for (QMdiSubWindow* sub : area->subWindowList(QMdiArea::StackingOrder)) {
        if (sub->isHidden() || sub->isMinimized()) continue;
        const int step = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub) + 2;
        const int steps = std::max(1, room.height() / (3 * step));
        const int offset = (index++ % (steps + 1)) * step;
        // Only fixed frames choose their buttons themselves.
        const bool sizable = (sub->windowFlags() & Qt::CustomizeWindowHint) == 0;
        const QSize size =
            (sizable ? QSize(room.width() - steps * step, room.height() - steps * step) : sub->size())
                .expandedTo(sub->minimumSizeHint());
        sub->setGeometry(offset, offset, size.width(), size.height());
        sub->raise();
    }
}

void MdiFrame::Cascade() {
    impl_->restore_maximised();
    impl_->cascade();
    impl_->repaint_later();
}

void MdiFrame::Tile() {
    impl_->restore_maximised();
    impl_->area->tileSubWindows();
    impl_->repaint_later();
}

void MdiFrame::ActivateNextChild(bool previous) {
    if (previous)
        impl_->area->activatePreviousSubWindow();
    else
        impl_->area->activateNextSubWindow();
}

void MdiFrame::SetHandler(MdiFrameHandler* handler) noexcept {
    impl_->handler = handler;
}

void MdiFrame::SetMenuBar(Menu bar) {
    impl_->bar = std::move(bar);
    RefreshMenuBar();
}

Menu& MdiFrame::GetMenuBar() noexcept {
    return impl_->bar;
}

void MdiFrame::RefreshMenuBar() {
    // A menu the user has open is not pulled away under the pointer (a start's scan that ends
    // while the File menu is open, say): the new bar comes once the menu has closed.
    if (qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr) {
        if (!impl_->menu_refresh_waits) {
            impl_->menu_refresh_waits = true;
            QTimer::singleShot(50, impl_->window, [this] {
                impl_->menu_refresh_waits = false;
                RefreshMenuBar();
            });
        }
        return;
    }
    QMenuBar* bar = impl_->window->menuBar();
    bar->clear();
    for (size_t i = 0; i < impl_->bar.GetItemCount(); ++i) {
        const MenuItem& item = impl_->bar.item(i);
        if (!item.submenu) continue;
        QMenu* menu = bar->addMenu(qs(item.text));
        impl_->fill(*menu, *item.submenu);
        // Filled again from the data each time it opens, after the handler has updated it.
        QObject::connect(menu, &QMenu::aboutToShow, menu, [impl = impl_.get(), menu, i] {
            if (impl->handler != nullptr) impl->handler->OnInitMenu(impl->bar);
            if (i < impl->bar.GetItemCount() && impl->bar.item(i).submenu)
                impl->fill(*menu, *impl->bar.item(i).submenu);
        });
    }
}

std::vector<std::string> MdiFrame::MenuBarTitles() const {
    std::vector<std::string> titles;
    for (QAction* action : impl_->window->menuBar()->actions())
        titles.push_back(action->text().toStdString());
    return titles;
}

std::vector<std::string> MdiFrame::MenuTexts(size_t menu) const {
    std::vector<std::string> texts;
    const QList<QAction*> menus = impl_->window->menuBar()->actions();
    if (menu >= static_cast<size_t>(menus.size()) || menus[static_cast<qsizetype>(menu)]->menu() == nullptr)
        return texts;
    QMenu* shown = menus[static_cast<qsizetype>(menu)]->menu();
    emit shown->aboutToShow();
    for (QAction* action : shown->actions()) texts.push_back(action->text().toStdString());
    return texts;
}

bool MdiFrame::ChooseMenuItem(int id) {
    if (impl_->handler != nullptr) impl_->handler->OnInitMenu(impl_->bar);
    const MenuItem* item = impl_->bar.FindItem(id);
    if (item == nullptr || !item->enabled || item->separator || item->submenu) return false;
    if (impl_->handler != nullptr) impl_->handler->OnCommand(id);
    return true;
}

void MdiFrame::AddBar(Window& bar, bool top) {
    QWidget* widget = bar.impl().widget;
    const int height = std::max(bar.GetWindowRect().height(), 1);
    widget->setFixedHeight(height);
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (top)
        impl_->layout->insertWidget(impl_->top_bars++, widget);
    else
        impl_->layout->addWidget(widget);
    widget->show();
}

void MdiFrame::SetPlacement(const Rect& normal, bool maximised) {
    impl_->window->setGeometry(normal.left, normal.top, std::max(normal.width(), 1),
                               std::max(normal.height(), 1));
    impl_->normal = impl_->window->geometry();
    if (maximised) impl_->window->setWindowState(impl_->window->windowState() | Qt::WindowMaximized);
}

Rect MdiFrame::GetNormalRect() const {
    return rect_of(impl_->normal.isValid() ? impl_->normal : impl_->window->geometry());
}

bool MdiFrame::IsMaximised() const {
    return (impl_->window->windowState() & Qt::WindowMaximized) != 0;
}

bool MdiFrame::IsWindowVisible() const {
    return impl_->window->isVisible();
}

void MdiFrame::AcceptDrops(bool accept) {
    impl_->window->setAcceptDrops(accept);
}

bool MdiFrame::Close() {
    if (impl_->handler != nullptr && !impl_->handler->OnCloseQuery()) return false;
    impl_->window->hide();
    return true;
}

Surface MdiFrame::Grab() {
    const QImage image = impl_->window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    Surface surface(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) surface.at(x, y) = row[x] & 0x00FFFFFFu;
    }
    return surface;
}

} // namespace kv::platform
