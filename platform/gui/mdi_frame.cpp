#include "platform/gui/mdi_frame.h"

#include "platform/gui/gui_application.h"
#include "platform/gui/window_impl.h"

#include <QCloseEvent>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMoveEvent>
#include <QResizeEvent>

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

struct MdiFrame::Impl {
    QMainWindow* window = nullptr; // owned
    QMdiArea* area = nullptr;      // owned by window
    std::vector<std::unique_ptr<ChildFrame>> children;
    void destroy(ChildFrame& child);
};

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
    impl_->sub->setGeometry(frame.left, frame.top, std::max(frame.width(), 0), std::max(frame.height(), 0));
    impl_->suppress = false;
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
    impl_->window = new QMainWindow;
    impl_->area = new QMdiArea(impl_->window);
    impl_->window->setCentralWidget(impl_->area);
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

Rect MdiFrame::GetDocumentArea() const {
    return {0, 0, impl_->area->viewport()->width(), impl_->area->viewport()->height()};
}

ChildFrame& MdiFrame::CreateChild(WindowHandler& view, ChildFrameHandler& frame, std::string_view title,
                                  const Rect& placement) {
    auto impl = std::unique_ptr<ChildFrame::Impl>(new ChildFrame::Impl{*impl_, frame, nullptr});
    impl->suppress = true;
    impl->view = std::make_unique<Window>(view);
    impl->sub = new SubWindow(*impl);
    impl->sub->setAttribute(Qt::WA_DeleteOnClose, false);
    impl->sub->setWidget(impl->view->impl().widget);
    impl->view->impl().widget->show();
    impl->sub->setWindowTitle(qs(title));
    impl_->area->addSubWindow(impl->sub);
    impl->sub->setGeometry(placement.left, placement.top, std::max(placement.width(), 0),
                           std::max(placement.height(), 0));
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

void MdiFrame::Cascade() {
    impl_->area->cascadeSubWindows();
}

void MdiFrame::Tile() {
    impl_->area->tileSubWindows();
}

} // namespace kv::platform
