#include "platform/gui/native_control.h"

#include "platform/gui/input.h"
#include "platform/gui/native_control_host.h"
#include "platform/gui/qt_bridge.h"
#include "platform/gui/window.h"
#include "platform/gui/window_impl.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>

#include <algorithm>
#include <climits>
#include <functional>

namespace kv::platform {

namespace {

QString qstr(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A length limit that applies to typing only: a longer text put in from the program stays whole,
// and the user may still shorten it.
class LengthLimit final : public QValidator {
  public:
    // previous: the edit's text before the change being checked (kept up to date by the owner,
    // since the edit already holds the new text while it asks).
    LengthLimit(QObject* parent, const QString& previous, int limit)
        : QValidator(parent), previous_(previous), limit_(limit) {}
    State validate(QString& input, int& /*pos*/) const override {
        if (input.size() > limit_ && input.size() > previous_.size()) return Invalid;
        return Acceptable;
    }

  private:
    const QString& previous_;
    int limit_;
};

} // namespace

// The control's own widgets have a named namespace: the control's implementation, a class of
// external linkage, holds them.
namespace native_widgets {

// The up and down arrows of a spin, one above the other.
class SpinWidget final : public QWidget {
  public:
    explicit SpinWidget(QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        up = new QToolButton(this);
        down = new QToolButton(this);
        up->setArrowType(Qt::UpArrow);
        down->setArrowType(Qt::DownArrow);
        for (QToolButton* b : {up, down}) {
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            b->setAutoRepeat(true);
            b->setFocusPolicy(Qt::NoFocus);
            layout->addWidget(b);
        }
        setFocusPolicy(Qt::StrongFocus);
    }
    QToolButton* up;
    QToolButton* down;
};

// A picture that takes left presses as a button would, without ever drawing itself pressed.
class BitmapWidget final : public QWidget {
  public:
    BitmapWidget(QWidget* parent, std::function<void()> on_press)
        : QWidget(parent), on_press_(std::move(on_press)) {
        setFocusPolicy(Qt::NoFocus);
    }
    void set_picture(const QImage& picture) {
        picture_ = picture;
        update();
    }
    void press() { on_press_(); }

  protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        if (picture_.isNull()) return;
        painter.fillRect(rect(), picture_.pixelColor(0, 0));
        painter.drawImage((width() - picture_.width()) / 2, (height() - picture_.height()) / 2, picture_);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) on_press_();
        event->accept();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }

  private:
    std::function<void()> on_press_;
    QImage picture_;
};

} // namespace native_widgets

namespace {

// Marks a change made through our interface, which the handler does not hear of.
class quiet_scope {
  public:
    explicit quiet_scope(bool& flag) : flag_(flag), old_(flag) { flag = true; }
    ~quiet_scope() { flag_ = old_; }
    quiet_scope(const quiet_scope&) = delete;
    quiet_scope& operator=(const quiet_scope&) = delete;

  private:
    bool& flag_;
    bool old_;
};

} // namespace

struct NativeControl::Impl : public QObject {
    NativeControl& owner;
    QPointer<QWidget> widget;
    // The window made for this control, whose keyboard focus the control takes; null for a
    // control laid out among others in a toolkit widget.
    QPointer<QWidget> own_window;
    QPushButton* button = nullptr;
    QAbstractButton* box = nullptr; // check or radio
    QComboBox* combo = nullptr;
    QLineEdit* line = nullptr;
    QPlainTextEdit* text = nullptr;
    native_widgets::SpinWidget* spin = nullptr;
    QSlider* slider = nullptr;
    QListWidget* list = nullptr;
    native_widgets::BitmapWidget* bitmap = nullptr;
    int limit = 0;
    QString last_text; // the edit's text before the change in progress

    explicit Impl(NativeControl& o) : owner(o) {}

    // A combo's drop-down list window, watched for its closing.
    QPointer<QWidget> list_window;
    // ShowDropDown is closing the list: the program's own closing is not the user's.
    bool closing_by_program = false;

    // The combo while it is whole: the widget tells of its focus loss from its destructor too,
    // when its combo part has gone already.
    QComboBox* live_combo() const { return qobject_cast<QComboBox*>(widget.data()); }

    // The combo's own list is dropped down and holds the keyboard. The toolkit moves the focus
    // into that list while it is down; to the rest of the program the combo still has it.
    bool in_own_list() const {
        QComboBox* box = live_combo();
        if (box == nullptr || !box->view()->isVisible()) return false;
        QWidget* popup = box->view()->window();
        QWidget* focus = QApplication::focusWidget();
        if (QApplication::activePopupWidget() != popup || focus == nullptr) return false;
        // While the list opens the toolkit may tell the combo of the loss before the list has it.
        return popup->isAncestorOf(focus) || focus == box || box->isAncestorOf(focus);
    }

    // A mouse event at a point of the screen, to the widget a pointer would give it: while a
    // pop-up shows, the pop-up holds the pointer and the widget of it under the point takes the
    // event; otherwise the combo does.
    void send_mouse(QEvent::Type type, const QPoint& global, Qt::MouseButton button, Qt::MouseButtons held) {
        QWidget* target = combo;
        if (QWidget* popup = QApplication::activePopupWidget()) {
            target = popup->childAt(popup->mapFromGlobal(global));
            if (target == nullptr) target = popup;
        }
        const QPointF local = target->mapFromGlobal(QPointF(global));
        QMouseEvent mouse(type, local, QPointF(global), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &mouse);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == list_window) {
            // The list closed. The toolkit gives the keyboard back to the combo, unless the
            // list was left for somewhere else: then the combo lost the focus while its list
            // held it, and hears of that now. Both after the event, so that a choice made with
            // the closing is reported first.
            if (event->type() == QEvent::Hide) {
                const bool by_user = !closing_by_program;
                closing_by_program = false;
                QMetaObject::invokeMethod(
                    this,
                    [this, by_user] {
                        const QPointer<Impl> alive(this);
                        if (by_user) owner.notify(NativeNotify::close_up);
                        if (alive && widget && !widget->hasFocus() && !in_own_list())
                            owner.notify(NativeNotify::kill_focus);
                    },
                    Qt::QueuedConnection);
            }
            return false;
        }
        if (event->type() == QEvent::FocusIn) owner.notify(NativeNotify::set_focus);
        if (event->type() == QEvent::FocusOut && !in_own_list()) owner.notify(NativeNotify::kill_focus);
        if (event->type() == QEvent::KeyPress && owner.kind() != NativeKind::multi_line_edit) {
            const auto* key_event = static_cast<QKeyEvent*>(event);
            const int key = key_event->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab ||
                key == Qt::Key_Backtab) {
                const bool tab = key == Qt::Key_Tab || key == Qt::Key_Backtab;
                owner.navigation_key_ = tab ? vk_tab : vk_return;
                owner.navigation_backwards_ =
                    key == Qt::Key_Backtab || (tab && (key_event->modifiers() & Qt::ShiftModifier) != 0);
                owner.notify(NativeNotify::navigate);
                return true;
            }
        }
        if (spin != nullptr && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Up || key == Qt::Key_Down) {
                owner.spin_step(key == Qt::Key_Up ? 1 : -1);
                return true;
            }
        }
        return false;
    }
};

NativeControl::NativeControl(NativeKind kind, Window& parent, NativeControlHandler& handler)
    : NativeControl(kind, parent.impl().widget, handler) {
    // A control that is its own window takes the keys its window is given. Here the window is a
    // separate widget around it: without this the window would take the focus from the control
    // whenever the program focuses it (a click into a field, Tab to the next), and the field
    // would show its caret but never see a key.
    QWidget* window = parent.impl().widget;
    if (window->focusProxy() == nullptr && impl_->widget->focusPolicy() != Qt::NoFocus) {
        window->setFocusProxy(impl_->widget);
        impl_->own_window = window;
    }
}

std::unique_ptr<NativeControl> make_native_control_in(NativeKind kind, QWidget& host,
                                                      NativeControlHandler& handler) {
    return std::unique_ptr<NativeControl>(new NativeControl(kind, &host, handler));
}

QWidget* native_widget(NativeControl& control) noexcept {
    return control.impl().widget.data();
}

NativeControl::NativeControl(NativeKind kind, QWidget* host, NativeControlHandler& handler)
    : kind_(kind), handler_(handler), impl_(std::make_unique<Impl>(*this)) {
    Impl& m = *impl_;
    switch (kind) {
    case NativeKind::button:
        m.widget = m.button = new QPushButton(host);
        QObject::connect(m.button, &QPushButton::pressed, &m, [this] { notify(NativeNotify::pressed); });
        QObject::connect(m.button, &QPushButton::released, &m, [this] { notify(NativeNotify::released); });
        QObject::connect(m.button, &QPushButton::clicked, &m, [this] { notify(NativeNotify::clicked); });
        break;
    case NativeKind::check_box:
    case NativeKind::radio_button:
        if (kind == NativeKind::check_box)
            m.box = new QCheckBox(host);
        else
            m.box = new QRadioButton(host);
        m.widget = m.box;
        QObject::connect(m.box, &QAbstractButton::clicked, &m, [this] { notify(NativeNotify::clicked); });
        break;
    case NativeKind::drop_down_list:
    case NativeKind::editable_combo:
        m.widget = m.combo = new QComboBox(host);
        m.combo->setEditable(kind == NativeKind::editable_combo);
        m.combo->setInsertPolicy(QComboBox::NoInsert);
        QObject::connect(m.combo, &QComboBox::activated, &m, [this] { notify(NativeNotify::sel_change); });
        if (m.combo->lineEdit() != nullptr) {
            m.line = m.combo->lineEdit();
            m.line->setMaxLength(INT_MAX);
            QObject::connect(m.line, &QLineEdit::textEdited, &m,
                             [this] { notify(NativeNotify::text_change); });
        }
        break;
    case NativeKind::edit:
        m.widget = m.line = new QLineEdit(host);
        m.line->setMaxLength(INT_MAX);
        QObject::connect(m.line, &QLineEdit::textEdited, &m, [this] { notify(NativeNotify::text_change); });
        break;
    case NativeKind::multi_line_edit:
        m.widget = m.text = new QPlainTextEdit(host);
        QObject::connect(m.text, &QPlainTextEdit::textChanged, &m, [this] {
            Impl& i = *impl_;
            const QString now = i.text->toPlainText();
            if (!quiet_ && i.limit > 0 && now.size() > i.limit && now.size() > i.last_text.size()) {
                const quiet_scope quiet(quiet_);
                i.text->setPlainText(i.last_text);
                i.text->moveCursor(QTextCursor::End);
                return;
            }
            i.last_text = now;
            notify(NativeNotify::text_change);
        });
        break;
    case NativeKind::spin:
        m.widget = m.spin = new native_widgets::SpinWidget(host);
        QObject::connect(m.spin->up, &QToolButton::clicked, &m, [this] { spin_step(1); });
        QObject::connect(m.spin->down, &QToolButton::clicked, &m, [this] { spin_step(-1); });
        lower_ = 1;
        upper_ = 128;
        pos_ = 1;
        break;
    case NativeKind::vertical_slider:
        m.widget = m.slider = new QSlider(Qt::Vertical, host);
        // The toolkit's slider has its maximum at the top and fills the groove from the bottom;
        // ours counts positions down the track, so the widget holds the mirrored value.
        m.slider->setTickPosition(QSlider::TicksBothSides);
        m.slider->setRange(lower_, upper_);
        m.slider->setPageStep(10);
        m.slider->setValue(mirrored(pos_));
        QObject::connect(m.slider, &QSlider::valueChanged, &m, [this](int value) {
            pos_ = mirrored(value);
            notify(NativeNotify::position);
        });
        break;
    case NativeKind::list_box:
        m.widget = m.list = new QListWidget(host);
        QObject::connect(m.list, &QListWidget::currentRowChanged, &m,
                         [this] { notify(NativeNotify::sel_change); });
        break;
    case NativeKind::bitmap_button:
        m.widget = m.bitmap =
            new native_widgets::BitmapWidget(host, [this] { notify(NativeNotify::pressed); });
        break;
    }
    if (m.line != nullptr)
        QObject::connect(m.line, &QLineEdit::textChanged, &m,
                         [this](const QString& t) { impl_->last_text = t; });
    m.widget->installEventFilter(&m);
    if (m.line != nullptr && m.line != m.widget) m.line->installEventFilter(&m);
    if (m.combo != nullptr) {
        m.list_window = m.combo->view()->window();
        m.list_window->installEventFilter(&m);
    }
    m.widget->hide();
}

NativeControl::~NativeControl() {
    quiet_ = true;
    if (impl_->own_window && impl_->own_window->focusProxy() == impl_->widget)
        impl_->own_window->setFocusProxy(nullptr);
    // The parent window may have gone first and taken the widget with it.
    delete impl_->widget.data();
}

void NativeControl::notify(NativeNotify what) {
    if (!quiet_) handler_.OnControlNotify(*this, what);
}

void NativeControl::MoveWindow(const Rect& rect) {
    if (!impl_->widget) return;
    impl_->widget->setGeometry(rect.left, rect.top, std::max(rect.width(), 0), std::max(rect.height(), 0));
    impl_->widget->show();
}

Rect NativeControl::GetWindowRect() const {
    if (!impl_->widget) return {};
    const QRect g = impl_->widget->geometry();
    return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

void NativeControl::ShowWindow(bool show) {
    if (impl_->widget) impl_->widget->setVisible(show);
}

bool NativeControl::IsWindowVisible() const {
    return impl_->widget && impl_->widget->isVisible();
}

void NativeControl::EnableWindow(bool enable) {
    if (impl_->widget) impl_->widget->setEnabled(enable);
}

bool NativeControl::IsWindowEnabled() const {
    return impl_->widget && impl_->widget->isEnabled();
}

void NativeControl::SetFont(const Font& font) {
    if (impl_->widget) impl_->widget->setFont(qt::qfont(font));
}

void NativeControl::SetFocus() {
    if (impl_->widget) impl_->widget->setFocus(Qt::OtherFocusReason);
}

bool NativeControl::HasFocus() const {
    return impl_->widget && (impl_->widget->hasFocus() || impl_->in_own_list());
}

void NativeControl::SetWindowText(std::string_view utf8) {
    const quiet_scope quiet(quiet_);
    Impl& m = *impl_;
    if (!m.widget) return;
    if (m.line != nullptr)
        m.line->setText(qstr(utf8));
    else if (m.text != nullptr)
        m.text->setPlainText(qstr(utf8));
    else if (m.button != nullptr)
        m.button->setText(qstr(utf8));
    else if (m.box != nullptr)
        m.box->setText(qstr(utf8));
}

std::string NativeControl::GetWindowText() const {
    const Impl& m = *impl_;
    if (!m.widget) return {};
    if (m.line != nullptr) return m.line->text().toStdString();
    if (m.text != nullptr) return m.text->toPlainText().toStdString();
    if (m.combo != nullptr) return m.combo->currentText().toStdString();
    if (m.button != nullptr) return m.button->text().toStdString();
    if (m.box != nullptr) return m.box->text().toStdString();
    return {};
}

void NativeControl::SetLimitText(int characters) {
    Impl& m = *impl_;
    m.limit = std::max(characters, 0);
    if (m.line != nullptr) {
        m.last_text = m.line->text();
        m.line->setValidator(m.limit > 0 ? new LengthLimit(m.line, m.last_text, m.limit) : nullptr);
    }
}

void NativeControl::SetReadOnly(bool read_only) {
    if (impl_->line != nullptr) impl_->line->setReadOnly(read_only);
    if (impl_->text != nullptr) impl_->text->setReadOnly(read_only);
}

bool NativeControl::IsReadOnly() const {
    if (impl_->line != nullptr) return impl_->line->isReadOnly();
    if (impl_->text != nullptr) return impl_->text->isReadOnly();
    return false;
}

void NativeControl::SelectAll() {
    if (impl_->line != nullptr) impl_->line->selectAll();
    if (impl_->text != nullptr) impl_->text->selectAll();
}

void NativeControl::ResetContent() {
    const quiet_scope quiet(quiet_);
    if (impl_->combo != nullptr) impl_->combo->clear();
    if (impl_->list != nullptr) impl_->list->clear();
}

int NativeControl::AddString(std::string_view utf8, intptr_t data) {
    const quiet_scope quiet(quiet_);
    Impl& m = *impl_;
    const QVariant v = QVariant::fromValue(static_cast<qlonglong>(data));
    if (m.combo != nullptr) {
        m.combo->addItem(qstr(utf8), v);
        // A drop-down list selects its first item on its own; ours starts with none.
        if (m.combo->count() == 1 && m.combo->isEditable() == false) m.combo->setCurrentIndex(-1);
        return m.combo->count() - 1;
    }
    if (m.list != nullptr) {
        auto* item = new QListWidgetItem(qstr(utf8), m.list);
        item->setData(Qt::UserRole, v);
        if (m.list->count() == 1) m.list->setCurrentRow(-1);
        return m.list->count() - 1;
    }
    return -1;
}

int NativeControl::InsertString(int index, std::string_view utf8, intptr_t data) {
    const quiet_scope quiet(quiet_);
    Impl& m = *impl_;
    const int at = std::clamp(index, 0, GetCount());
    const QVariant v = QVariant::fromValue(static_cast<qlonglong>(data));
    if (m.combo != nullptr) {
        const int before = m.combo->currentIndex();
        m.combo->insertItem(at, qstr(utf8), v);
        if (before < 0 && !m.combo->isEditable()) m.combo->setCurrentIndex(-1);
        return at;
    }
    if (m.list != nullptr) {
        const int before = m.list->currentRow();
        auto* item = new QListWidgetItem(qstr(utf8));
        item->setData(Qt::UserRole, v);
        m.list->insertItem(at, item);
        if (before < 0) m.list->setCurrentRow(-1);
        return at;
    }
    return -1;
}

int NativeControl::GetCount() const {
    if (impl_->combo != nullptr) return impl_->combo->count();
    if (impl_->list != nullptr) return impl_->list->count();
    return 0;
}

int NativeControl::GetCurSel() const {
    if (impl_->combo != nullptr) return impl_->combo->currentIndex();
    if (impl_->list != nullptr) return impl_->list->currentRow();
    return -1;
}

void NativeControl::SetCurSel(int index) {
    const quiet_scope quiet(quiet_);
    if (index < -1 || index >= GetCount()) index = -1;
    if (impl_->combo != nullptr) impl_->combo->setCurrentIndex(index);
    if (impl_->list != nullptr) {
        impl_->list->setCurrentRow(index);
        if (index < 0) impl_->list->clearSelection();
    }
}

bool NativeControl::GetDroppedState() const {
    QComboBox* box = impl_->live_combo();
    return box != nullptr && box->view()->isVisible();
}

void NativeControl::ShowDropDown(bool show) {
    QComboBox* box = impl_->live_combo();
    if (box == nullptr || !box->isVisible() || show == GetDroppedState()) return;
    if (!show) {
        impl_->closing_by_program = true;
        box->hidePopup();
        return;
    }
    // After the events already queued: a focus just given to the combo reaches it first, and the
    // toolkit then gives it back to the combo when the list closes.
    QMetaObject::invokeMethod(
        box,
        [box] {
            if (box->isVisible() && !box->view()->isVisible()) box->showPopup();
        },
        Qt::QueuedConnection);
}

std::string NativeControl::GetItemText(int index) const {
    if (index < 0 || index >= GetCount()) return {};
    if (impl_->combo != nullptr) return impl_->combo->itemText(index).toStdString();
    return impl_->list->item(index)->text().toStdString();
}

intptr_t NativeControl::GetItemData(int index) const {
    if (index < 0 || index >= GetCount()) return 0;
    if (impl_->combo != nullptr) return static_cast<intptr_t>(impl_->combo->itemData(index).toLongLong());
    return static_cast<intptr_t>(impl_->list->item(index)->data(Qt::UserRole).toLongLong());
}

void NativeControl::SetRange(int lower, int upper) {
    const quiet_scope quiet(quiet_);
    lower_ = lower;
    upper_ = upper;
    if (impl_->slider != nullptr) {
        lower_ = std::min(lower, upper);
        upper_ = std::max(lower, upper);
        impl_->slider->setRange(lower_, upper_);
        impl_->slider->setValue(mirrored(std::clamp(pos_, lower_, upper_)));
        pos_ = mirrored(impl_->slider->value());
        return;
    }
    SetPos(pos_);
}

void NativeControl::SetPos(int position) {
    const quiet_scope quiet(quiet_);
    pos_ = std::clamp(position, std::min(lower_, upper_), std::max(lower_, upper_));
    if (impl_->slider != nullptr) impl_->slider->setValue(mirrored(pos_));
}

void NativeControl::SetTickFrequency(int every) {
    if (impl_->slider == nullptr) return;
    impl_->slider->setTickInterval(std::max(every, 0));
    impl_->slider->setTickPosition(every > 0 ? QSlider::TicksBothSides : QSlider::NoTicks);
}

void NativeControl::spin_step(int direction) {
    if (!IsWindowEnabled()) return;
    int from = pos_;
    if (buddy_ != nullptr) from = parse_leading_int(buddy_->GetWindowText());
    // Up moves toward the upper bound, whichever way round the range was given.
    const long long step = upper_ >= lower_ ? direction : -direction;
    const long long next = std::clamp<long long>(static_cast<long long>(from) + step,
                                                 std::min(lower_, upper_), std::max(lower_, upper_));
    pos_ = static_cast<int>(next);
    if (buddy_ != nullptr) buddy_->SetWindowText(std::to_string(pos_));
    notify(NativeNotify::position);
}

void NativeControl::SetCheck(bool checked) {
    const quiet_scope quiet(quiet_);
    if (impl_->box != nullptr) impl_->box->setChecked(checked);
}

void NativeControl::SetBitmap(const Surface& picture) {
    if (impl_->bitmap == nullptr) return;
    QImage image(picture.width(), picture.height(), QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) row[x] = 0xFF000000u | picture.at(x, y);
    }
    impl_->bitmap->set_picture(image);
}

bool NativeControl::GetCheck() const {
    return impl_->box != nullptr && impl_->box->isChecked();
}

Surface NativeControl::Grab() {
    if (!impl_->widget) return {};
    const QImage image = impl_->widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    Surface surface(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) surface.at(x, y) = row[x] & 0x00FFFFFFu;
    }
    return surface;
}

void NativeControl::UserClick() {
    Impl& m = *impl_;
    if (m.button != nullptr) m.button->click();
    if (m.box != nullptr) m.box->click();
    if (m.bitmap != nullptr) m.bitmap->press();
}

void NativeControl::UserChoose(int index) {
    Impl& m = *impl_;
    if (index < 0 || index >= GetCount()) return;
    if (m.combo != nullptr) {
        m.combo->setCurrentIndex(index);
        if (!quiet_) m.combo->activated(index);
    }
    if (m.list != nullptr) m.list->setCurrentRow(index);
}

void NativeControl::UserClickArrow() {
    Impl& m = *impl_;
    if (!m.widget || m.combo == nullptr || !m.combo->isVisible()) return;
    QStyleOptionComboBox option;
    option.initFrom(m.combo);
    option.editable = m.combo->isEditable();
    option.subControls = QStyle::SC_All;
    const QRect arrow =
        m.combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, m.combo);
    const QPoint at = m.combo->mapToGlobal(arrow.center());
    m.send_mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    m.send_mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

void NativeControl::UserClickItem(int index) {
    Impl& m = *impl_;
    if (!GetDroppedState() || index < 0 || index >= GetCount()) return;
    QAbstractItemView* view = m.combo->view();
    const QRect item =
        view->visualRect(m.combo->model()->index(index, m.combo->modelColumn(), m.combo->rootModelIndex()));
    const QPoint at = view->viewport()->mapToGlobal(item.center());
    // The pointer comes to the item first, as a hand moves it there.
    m.send_mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    if (!GetDroppedState()) return;
    m.send_mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    if (!GetDroppedState()) return;
    m.send_mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

void NativeControl::UserType(std::string_view utf8) {
    Impl& m = *impl_;
    QWidget* target = m.line != nullptr ? static_cast<QWidget*>(m.line) : m.text;
    if (target == nullptr) return;
    if (m.line != nullptr) m.line->end(false);
    if (m.text != nullptr) m.text->moveCursor(QTextCursor::End);
    // As key presses, so that the limit and read-only state apply as they do to the user.
    for (const QChar c : qstr(utf8)) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(target, &press);
    }
}

void NativeControl::UserStep(int steps) {
    Impl& m = *impl_;
    if (m.spin != nullptr)
        for (int i = 0; i < std::abs(steps); ++i) (steps > 0 ? m.spin->up : m.spin->down)->click();
    if (m.slider != nullptr)
        for (int i = 0; i < std::abs(steps); ++i)
            m.slider->triggerAction(steps > 0 ? QAbstractSlider::SliderSingleStepSub
                                              : QAbstractSlider::SliderSingleStepAdd);
}

void NativeControl::UserDrag(int position) {
    if (impl_->slider == nullptr) return;
    impl_->slider->setSliderDown(true);
    impl_->slider->setSliderPosition(mirrored(position));
    impl_->slider->setSliderDown(false);
}

void NativeControl::UserPressKey(unsigned virtual_key, unsigned flags) {
    QWidget* target = impl_->line != nullptr ? static_cast<QWidget*>(impl_->line) : impl_->widget.data();
    if (target == nullptr) return;
    bool keypad = false;
    const int key = qt_key(virtual_key, keypad);
    Qt::KeyboardModifiers modifiers = keypad ? Qt::KeypadModifier : Qt::NoModifier;
    if ((flags & mk_shift) != 0) modifiers |= Qt::ShiftModifier;
    if ((flags & mk_control) != 0) modifiers |= Qt::ControlModifier;
    QString text;
    if (virtual_key == vk_return) text = QStringLiteral("\r");
    if (virtual_key == vk_tab) text = QStringLiteral("\t");
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
}

void NativeControl::UserFocus(bool gained) {
    QWidget* target = impl_->line != nullptr ? static_cast<QWidget*>(impl_->line) : impl_->widget.data();
    if (target == nullptr) return;
    QFocusEvent event(gained ? QEvent::FocusIn : QEvent::FocusOut, Qt::MouseFocusReason);
    QCoreApplication::sendEvent(target, &event);
}

int parse_leading_int(std::string_view text) noexcept {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

} // namespace kv::platform
