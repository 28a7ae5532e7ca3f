// Property sheets and form dialogs over the toolkit: each page a widget laid out on a grid from
// its template, the handler's calls bridged to the widgets; a sheet a tab widget whose pages are
// made when first shown.

#include "platform/gui/property_sheet.h"

#include "platform/framework/user_services.h"
#include "platform/gui/gui_application.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace kv::platform {

namespace {

// The length comes from the view, so the text needs no terminating zero; its bytes are read as
// UTF-8.
QString qtext_of(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Marks the dialogs made here. The open-sheet functions compare the active modal widget's name
// with it, so a message box in front of a sheet is not taken for the sheet.
const QString sheet_object_name = QStringLiteral("kv_sheet");

// Id 7 gives kv_sheet_control_7. build_one names the widget this way and open_sheet_control finds
// it by the same name, so both must go through here.
QString control_name(int id) {
    return QStringLiteral("kv_sheet_control_%1").arg(id);
}

// The widgets of one page as PageControls. Changes the handler makes are not reported back to
// it as user actions.
class page_widgets final : public PageControls {
  public:
    // The widgets belong to the toolkit's tree, not to the entry. The pointers are null until
    // build_one has run, and the methods treat a null widget like an unknown id.
    struct entry {
        PageControl layout;
        QWidget* widget = nullptr; // what is enabled, shown and focused
        QWidget* label = nullptr;  // the label above a list or edit, shown with it
        QSlider* slider = nullptr; // sliders
        int low = 0, high = 100;   // spin buttons
    };

    // Entries are keyed by id, so of two controls with the same id the later one replaces the
    // earlier. The handler is kept by reference and must outlive this object.
    page_widgets(const PageTemplate& layout, PageHandler& handler, std::function<void()> modified_changed)
        : handler_(handler), modified_changed_(std::move(modified_changed)) {
        for (const PageControl& control : layout.controls) entries_[control.id].layout = control;
    }

    // Makes the page's widgets in `page` and fills them through the handler.
    void Build(QWidget& page) {
        auto* grid = new QGridLayout(&page);
        // The map gives ascending id order, not template order; the place on the grid comes from
        // each control's own row and column.
        for (auto& [id, e] : entries_) build_one(page, *grid, e);
        // rowCount is the index of the first unused row. Giving that row the stretch lets it take
        // the spare height, so the controls stay together at the top.
        grid->setRowStretch(grid->rowCount(), 1);
        // Some toolkit signals also fire for changes made by code, such as a slider's
        // valueChanged. Without this, filling the page would call OnCommand in the middle of
        // OnInitDialog.
        hush h(*this);
        handler_.OnInitDialog(*this);
    }

    bool modified() const noexcept { return modified_; }

    void ResetContent(int id) override {
        hush h(*this);
        if (QComboBox* combo = combo_of(id)) {
            // The typing field keeps its text, as the toolkit's lists keep what was typed.
            const QString typed = combo->currentText();
            combo->clear();
            if (combo->isEditable()) combo->setEditText(typed);
        } else if (QListWidget* list = list_of(id)) {
            list->clear();
        }
    }

    // Returns the index where the item landed, which in a sorted list need not be the end, or -1
    // when the id is no list. Callers that select the new item must use this index.
    int AddString(int id, std::string_view text, intptr_t data) override {
        hush h(*this);
        QComboBox* combo = combo_of(id);
        QListWidget* list = list_of(id);
        if (combo == nullptr && list == nullptr) return -1;
        const int count = combo != nullptr ? combo->count() : list->count();
        size_t at = static_cast<size_t>(count);
        // The existing texts are read back from the widget on every call, so the position always
        // fits what is shown. The entry is known to exist here because a widget was found for the
        // id.
        if (entries_[id].layout.sorted) {
            std::vector<std::string> texts;
            texts.reserve(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) texts.push_back(GetItemText(id, i));
            at = sorted_position(texts, text);
        }
        if (list != nullptr) {
            auto* item = new QListWidgetItem(qtext_of(text));
            // The caller's value travels with the item as a 64-bit integer, so it stays right when
            // a sorted insertion shifts the rows. GetItemData reads it back from the same role.
            item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(data));
            list->insertItem(static_cast<int>(at), item);
            return static_cast<int>(at);
        }
        // The toolkit selects the first item put into an empty combo box. Remembering that nothing
        // was selected lets the code below undo this; with an item already selected, the toolkit
        // keeps that item current itself.
        const int before = combo->currentIndex();
        const QString typed = combo->currentText();
        combo->insertItem(static_cast<int>(at), qtext_of(text), QVariant::fromValue<qlonglong>(data));
        if (before < 0) {
            combo->setCurrentIndex(-1);
            // Setting the index to -1 empties the typing field, so the typed text has to be put
            // back after it, not before.
            if (combo->isEditable()) combo->setEditText(typed);
        }
        return static_cast<int>(at);
    }

    int GetCount(int id) override {
        if (QComboBox* combo = combo_of(id)) return combo->count();
        if (QListWidget* list = list_of(id)) return list->count();
        return 0;
    }

    int GetCurSel(int id) override {
        if (QComboBox* combo = combo_of(id)) return combo->currentIndex();
        if (QListWidget* list = list_of(id)) {
            // The selection is asked, not the current row: a list can have a current row, the one
            // with the keyboard focus, while nothing is selected.
            const QList<QListWidgetItem*> chosen = list->selectedItems();
            return chosen.isEmpty() ? -1 : list->row(chosen.front());
        }
        return -1;
    }

    void SetCurSel(int id, int index) override {
        hush h(*this);
        if (QComboBox* combo = combo_of(id)) {
            // -1 is allowed and clears the selection; anything else outside the list is ignored.
            // With 3 items, -1 to 2 are accepted and 3 changes nothing.
            if (index >= -1 && index < combo->count()) combo->setCurrentIndex(index);
        } else if (QListWidget* list = list_of(id)) {
            if (index < -1 || index >= list->count()) return;
            list->clearSelection();
            if (index >= 0) list->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
        }
    }

    std::string GetItemText(int id, int index) override {
        if (QComboBox* combo = combo_of(id))
            return index < 0 || index >= combo->count() ? std::string()
                                                        : combo->itemText(index).toStdString();
        if (QListWidget* list = list_of(id))
            return index < 0 || index >= list->count() ? std::string()
                                                       : list->item(index)->text().toStdString();
        return {};
    }

    intptr_t GetItemData(int id, int index) override {
        if (QComboBox* combo = combo_of(id)) {
            if (index < 0 || index >= combo->count()) return 0;
            return static_cast<intptr_t>(combo->itemData(index).toLongLong());
        }
        if (QListWidget* list = list_of(id)) {
            if (index < 0 || index >= list->count()) return 0;
            return static_cast<intptr_t>(list->item(index)->data(Qt::UserRole).toLongLong());
        }
        return 0;
    }

    // The widget's class decides what its text is. Group headings are built as labels and take the
    // label branch. Lists, sliders and combo boxes without a typing field match no branch and stay
    // unchanged.
    void SetWindowText(int id, std::string_view text) override {
        hush h(*this);
        QWidget* w = widget_of(id);
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            edit->setText(qtext_of(text));
        else if (auto* lines = qobject_cast<QPlainTextEdit*>(w))
            lines->setPlainText(qtext_of(text));
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            button->setText(qtext_of(text));
        else if (auto* label = qobject_cast<QLabel*>(w))
            label->setText(qtext_of(text));
        else if (auto* group = qobject_cast<QGroupBox*>(w))
            group->setTitle(qtext_of(text));
        else if (auto* combo = qobject_cast<QComboBox*>(w); combo != nullptr && combo->isEditable())
            combo->setEditText(qtext_of(text));
    }

    // Mirrors SetWindowText branch by branch; a control without a text of its own gives an empty
    // string, as does an unknown id.
    std::string GetWindowText(int id) override {
        QWidget* w = widget_of(id);
        if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text().toStdString();
        if (auto* lines = qobject_cast<QPlainTextEdit*>(w)) return lines->toPlainText().toStdString();
        if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text().toStdString();
        if (auto* label = qobject_cast<QLabel*>(w)) return label->text().toStdString();
        if (auto* group = qobject_cast<QGroupBox*>(w)) return group->title().toStdString();
        if (auto* combo = qobject_cast<QComboBox*>(w); combo != nullptr && combo->isEditable())
            return combo->currentText().toStdString();
        return {};
    }

    void SetCheck(int id, bool checked) override {
        hush h(*this);
        auto* button = qobject_cast<QAbstractButton*>(widget_of(id));
        if (button == nullptr || !button->isCheckable()) return;
        // Radio buttons are not exclusive by themselves here, so the others of the group are
        // cleared first. Unchecking clears just this button, which can leave a group with none
        // checked.
        if (checked) uncheck_group_of(id);
        button->setChecked(checked);
    }

    bool GetCheck(int id) override {
        auto* button = qobject_cast<QAbstractButton*>(widget_of(id));
        return button != nullptr && button->isCheckable() && button->isChecked();
    }

    void SetRange(int id, int low, int high) override {
        hush h(*this);
        const auto it = entries_.find(id);
        if (it == entries_.end()) return;
        // Kept for every kind, because spin buttons have no toolkit object that holds a range. A
        // slider also gets it directly and moves its value inside the new limits.
        it->second.low = low;
        it->second.high = high;
        if (it->second.slider != nullptr) it->second.slider->setRange(low, high);
    }

    std::pair<int, int> GetRange(int id) override {
        const auto it = entries_.find(id);
        if (it == entries_.end()) return {0, 0};
        // A slider is asked itself, since the toolkit may have adjusted the limits it was given.
        if (it->second.slider != nullptr) return {it->second.slider->minimum(), it->second.slider->maximum()};
        return {it->second.low, it->second.high};
    }

    void SetPos(int id, int position) override {
        hush h(*this);
        const auto it = entries_.find(id);
        if (it == entries_.end()) return;
        entry& e = it->second;
        if (e.slider != nullptr) e.slider->setValue(position);
        // A spin control stores no position: its number is the text of its buddy, the edit field
        // beside it. Taking the lower and higher limit with min and max lets a reversed range
        // work: with low 10 and high 0, position 12 writes "10".
        if (e.layout.kind == PageControlKind::spin && e.layout.buddy != 0)
            SetWindowText(e.layout.buddy, std::to_string(std::clamp(position, std::min(e.low, e.high),
                                                                    std::max(e.low, e.high))));
    }

    // For a spin control the number is parsed from the buddy's text as it stands, not clamped to
    // the range. Text that parse_int_field refuses gives 0, as does an unknown id.
    int GetPos(int id) override {
        const auto it = entries_.find(id);
        if (it == entries_.end()) return 0;
        if (it->second.slider != nullptr) return it->second.slider->value();
        int number = 0;
        if (it->second.layout.kind == PageControlKind::spin && it->second.layout.buddy != 0 &&
            parse_int_field(GetWindowText(it->second.layout.buddy), number))
            return number;
        return 0;
    }

    void SetTicks(int id, int frequency) override {
        if (QSlider* slider = slider_of(id)) {
            slider->setTickInterval(frequency);
            // A frequency of 0 or less takes the tick marks away.
            slider->setTickPosition(frequency > 0 ? QSlider::TicksBelow : QSlider::NoTicks);
        }
    }

    void SetPageSize(int id, int size) override {
        if (QSlider* slider = slider_of(id)) slider->setPageStep(size);
    }

    void EnableWindow(int id, bool enabled) override {
        if (QWidget* w = widget_of(id)) w->setEnabled(enabled);
    }

    bool IsWindowEnabled(int id) override {
        QWidget* w = widget_of(id);
        return w != nullptr && w->isEnabled();
    }

    void ShowWindow(int id, bool shown) override {
        const auto it = entries_.find(id);
        if (it == entries_.end() || it->second.widget == nullptr) return;
        // Hidden widgets keep their place on the grid.
        for (QWidget* w : {it->second.widget, it->second.label}) {
            if (w == nullptr) continue;
            QSizePolicy policy = w->sizePolicy();
            // Without this the grid would close the gap and the other controls would jump each
            // time one is hidden or shown.
            policy.setRetainSizeWhenHidden(true);
            w->setSizePolicy(policy);
            w->setVisible(shown);
        }
        // Recorded here because the toolkit calls a widget invisible while its dialog is not yet
        // shown or its tab is not in front. IsWindowVisible has to answer what the handler asked
        // for, not that.
        hidden_[id] = !shown;
    }

    // An id never passed to ShowWindow gets a false entry in hidden_ and so counts as visible.
    bool IsWindowVisible(int id) override { return widget_of(id) != nullptr && !hidden_[id]; }

    void SetFocus(int id) override {
        if (QWidget* w = widget_of(id)) w->setFocus();
    }

    // Not affected by the hush: a handler may mark its page changed from within OnInitDialog or
    // OnCommand, and the callback then refreshes the Apply button.
    void SetModified(bool modified) override {
        modified_ = modified;
        if (modified_changed_) modified_changed_();
    }

  private:
    // Holds back OnCommand for its lifetime. It counts instead of setting a flag because the calls
    // nest: SetPos on a spin control calls SetWindowText, and the inner one ending must not lift
    // the outer one's silence.
    class hush {
      public:
        explicit hush(page_widgets& p) : p_(p) { ++p_.quiet_; }
        ~hush() { --p_.quiet_; }
        hush(const hush&) = delete;
        hush& operator=(const hush&) = delete;

      private:
        page_widgets& p_;
    };

    // Widget signals reach the handler through here, so this one test separates user actions from
    // changes made by code.
    void user_action(int id) {
        if (quiet_ == 0) handler_.OnCommand(*this, id);
    }

    // Clears the other radio buttons that share this one's group number. For any other kind it
    // does nothing, so SetCheck can call it for check boxes too.
    void uncheck_group_of(int id) {
        const entry& e = entries_[id];
        if (e.layout.kind != PageControlKind::radio_button) return;
        for (auto& [other_id, other] : entries_)
            if (other_id != id && other.layout.kind == PageControlKind::radio_button &&
                other.layout.group == e.layout.group)
                if (auto* radio = qobject_cast<QRadioButton*>(other.widget)) radio->setChecked(false);
    }

    // Makes the widget for one template entry, connects its signal to user_action, names it and
    // puts it on the grid. The lambdas capture this and the id, so this object must live as long
    // as the page's widgets can send signals.
    void build_one(QWidget& page, QGridLayout& grid, entry& e) {
        const PageControl& c = e.layout;
        const int id = c.id;
        QWidget* widget = nullptr;
        bool labelled = false;
        switch (c.kind) {
        case PageControlKind::label:
            widget = new QLabel(qtext_of(c.text), &page);
            break;
        case PageControlKind::group: {
            auto* label = new QLabel(qtext_of(c.text), &page);
            QFont bold = label->font();
            bold.setBold(true);
            label->setFont(bold);
            widget = label;
            break;
        }
        case PageControlKind::check_box: {
            auto* box = new QCheckBox(qtext_of(c.text), &page);
            QObject::connect(box, &QCheckBox::clicked, &page, [this, id] { user_action(id); });
            widget = box;
            break;
        }
        case PageControlKind::radio_button: {
            auto* radio = new QRadioButton(qtext_of(c.text), &page);
            // The toolkit's own exclusion works on all radio buttons with the same parent, which
            // would join every group on the page into one. uncheck_group_of does the job by group
            // number instead.
            radio->setAutoExclusive(false);
            QObject::connect(radio, &QRadioButton::clicked, &page, [this, id, radio] {
                {
                    hush h(*this);
                    uncheck_group_of(id);
                    // Without the toolkit's exclusion, a click on a checked radio button switches
                    // it off. Setting it again means a click always ends with this button checked.
                    radio->setChecked(true);
                }
                user_action(id);
            });
            widget = radio;
            break;
        }
        case PageControlKind::push_button: {
            auto* button = new QPushButton(qtext_of(c.text), &page);
            // Keeps the Enter key with the dialog's OK button; a push button in a dialog otherwise
            // becomes the default when it has the focus.
            button->setAutoDefault(false);
            QObject::connect(button, &QPushButton::clicked, &page, [this, id] { user_action(id); });
            widget = button;
            break;
        }
        case PageControlKind::combo_box: {
            auto* combo = new QComboBox(&page);
            combo->setEditable(false);
            QObject::connect(combo, &QComboBox::activated, &page, [this, id] { user_action(id); });
            widget = combo;
            labelled = true;
            break;
        }
        case PageControlKind::editable_combo: {
            auto* combo = new QComboBox(&page);
            combo->setEditable(true);
            // A typed text stays the field's own; it never becomes an item of the list.
            combo->setInsertPolicy(QComboBox::NoInsert);
            QObject::connect(combo, &QComboBox::activated, &page, [this, id] { user_action(id); });
            // textEdited reports typing but not setEditText or setText, whereas activated reports
            // a choice from the list. Together they cover both ways the user changes the field.
            QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, &page,
                             [this, id] { user_action(id); });
            widget = combo;
            labelled = true;
            break;
        }
        case PageControlKind::list_box: {
            auto* list = new QListWidget(&page);
            list->setSelectionMode(QAbstractItemView::SingleSelection);
            // This signal also fires when code changes the selection, so the hush in SetCurSel,
            // ResetContent and AddString is what keeps those changes from the handler.
            QObject::connect(list, &QListWidget::itemSelectionChanged, &page,
                             [this, id] { user_action(id); });
            widget = list;
            labelled = true;
            break;
        }
        case PageControlKind::edit:
        case PageControlKind::read_only_edit: {
            auto* edit = new QLineEdit(&page);
            edit->setReadOnly(c.kind == PageControlKind::read_only_edit);
            QObject::connect(edit, &QLineEdit::textEdited, &page, [this, id] { user_action(id); });
            widget = edit;
            labelled = true;
            break;
        }
        case PageControlKind::multi_line_edit: {
            auto* lines = new QPlainTextEdit(&page);
            lines->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            lines->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            // The multi-line field has no signal for typing alone; textChanged fires for
            // setPlainText as well and relies on the hush in SetWindowText.
            QObject::connect(lines, &QPlainTextEdit::textChanged, &page, [this, id] { user_action(id); });
            widget = lines;
            labelled = true;
            break;
        }
        case PageControlKind::slider: {
            auto* slider = new QSlider(Qt::Horizontal, &page);
            QObject::connect(slider, &QSlider::valueChanged, &page, [this, id] { user_action(id); });
            e.slider = slider;
            widget = slider;
            break;
        }
        case PageControlKind::spin: {
            auto* arrows = new QWidget(&page);
            auto* column = new QVBoxLayout(arrows);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            for (const int step : {1, -1}) {
                auto* arrow = new QToolButton(arrows);
                arrow->setArrowType(step > 0 ? Qt::UpArrow : Qt::DownArrow);
                arrow->setFixedSize(16, 11);
                arrow->setObjectName(step > 0 ? QStringLiteral("up") : QStringLiteral("down"));
                QObject::connect(arrow, &QToolButton::clicked, &page, [this, id, step] {
                    // SetPos silences its own changes, so the handler hears of the click once,
                    // afterwards, when the new number can already be read. With a range of 0 to
                    // 100 and "500" typed in the buddy, the down arrow computes 499 and writes
                    // "100".
                    SetPos(id, GetPos(id) + step);
                    user_action(id);
                });
                column->addWidget(arrow);
            }
            widget = arrows;
            break;
        }
        }
        e.widget = widget;
        widget->setObjectName(control_name(id));
        QWidget* cell = widget;
        // The label and its control share one cell of the grid, stacked in a small widget of their
        // own. Without a label text the control goes into the grid directly.
        if (labelled && !c.text.empty()) {
            cell = new QWidget(&page);
            auto* stack = new QVBoxLayout(cell);
            stack->setContentsMargins(0, 0, 0, 0);
            auto* label = new QLabel(qtext_of(c.text), cell);
            // Lets a mnemonic in the label's text move the focus to the control.
            label->setBuddy(widget);
            stack->addWidget(label);
            widget->setParent(cell);
            stack->addWidget(widget);
            e.label = label;
        }
        // A span of 0 or less in the template is taken as one column.
        grid.addWidget(cell, c.row, c.column, 1, std::max(1, c.column_span));
    }

    entry* find(int id) {
        const auto it = entries_.find(id);
        return it == entries_.end() ? nullptr : &it->second;
    }
    QWidget* widget_of(int id) {
        entry* e = find(id);
        return e == nullptr ? nullptr : e->widget;
    }
    // Null for an unknown id, an unbuilt widget or another kind of control, because qobject_cast
    // passes null through. The list methods rely on this instead of checking the kind first.
    QComboBox* combo_of(int id) { return qobject_cast<QComboBox*>(widget_of(id)); }
    QListWidget* list_of(int id) { return qobject_cast<QListWidget*>(widget_of(id)); }
    QSlider* slider_of(int id) {
        entry* e = find(id);
        return e == nullptr ? nullptr : e->slider;
    }

    PageHandler& handler_;
    std::function<void()> modified_changed_;
    std::map<int, entry> entries_;
    std::map<int, bool> hidden_;
    bool modified_ = false;
    int quiet_ = 0;
};

// One sheet or form dialog: the dialog, its pages (made when first shown) and its buttons.
class sheet_window {
  public:
    // Builds the frame: tabs with empty pages, or one plain page, and the buttons. No handler is
    // called yet; show_first must follow, or the page in front stays empty. The page vector is
    // kept by reference and must outlive this object.
    sheet_window(std::string_view caption, const std::vector<SheetPage>& pages, bool tabs,
                 std::string_view ok_text)
        : pages_(pages), made_(pages.size()) {
        ensure_gui_application();
        dialog_.setObjectName(sheet_object_name);
        dialog_.setWindowTitle(qtext_of(caption));
        auto* outer = new QVBoxLayout(&dialog_);
        if (tabs) {
            tabs_ = new QTabWidget(&dialog_);
            // Every tab stays in sight: the sheet is at least as wide as its tab row.
            tabs_->setUsesScrollButtons(false);
            for (const SheetPage& page : pages_) tabs_->addTab(new QWidget, qtext_of(page.layout.caption));
            outer->addWidget(tabs_);
        } else {
            single_ = new QWidget(&dialog_);
            outer->addWidget(single_);
        }
        QDialogButtonBox::StandardButtons which = QDialogButtonBox::Ok | QDialogButtonBox::Cancel;
        if (tabs) which |= QDialogButtonBox::Apply;
        // One page with a topic is enough for the Help button to exist; update_help then disables
        // it on pages without one.
        const bool has_help = std::any_of(pages_.begin(), pages_.end(), [](const SheetPage& page) {
            return !page.layout.help_topic.empty();
        });
        if (has_help) which |= QDialogButtonBox::Help;
        buttons_ = new QDialogButtonBox(which, &dialog_);
        buttons_->button(QDialogButtonBox::Ok)->setText(qtext_of(ok_text));
        buttons_->button(QDialogButtonBox::Ok)->setDefault(true);
        outer->addWidget(buttons_);
        QObject::connect(buttons_->button(QDialogButtonBox::Ok), &QPushButton::clicked, &dialog_, [this] {
            // A page that refuses its values keeps the dialog open.
            if (apply()) dialog_.accept();
        });
        QObject::connect(buttons_, &QDialogButtonBox::rejected, &dialog_, &QDialog::reject);
        if (has_help) {
            QPushButton* help = buttons_->button(QDialogButtonBox::Help);
            help->setObjectName(QStringLiteral("sheet_help"));
            QObject::connect(help, &QPushButton::clicked, &dialog_, [this] {
                const std::string& topic = pages_[static_cast<size_t>(current())].layout.help_topic;
                if (!topic.empty()) show_help(topic);
            });
        }
        if (tabs) {
            QObject::connect(buttons_->button(QDialogButtonBox::Apply), &QPushButton::clicked, &dialog_,
                             [this] { apply(); });
            // Connected after the tabs were added, so adding the first tab, which makes it
            // current, does not build page 0 before show_first has chosen the page.
            QObject::connect(tabs_, &QTabWidget::currentChanged, &dialog_, [this](int index) {
                make(index);
                update_help();
            });
        }
        update_apply();
    }

    void show_first(int index) {
        // An index outside the pages goes to the nearest one: with 3 pages, 7 becomes 2. There
        // must be at least one page, or the upper limit would be -1.
        index = std::clamp(index, 0, static_cast<int>(pages_.size()) - 1);
        if (tabs_ != nullptr) {
            // Choosing a tab that is already current sends no signal, so the page is made
            // explicitly below in both cases, and the signal is held back to leave a single path.
            tabs_->blockSignals(true);
            tabs_->setCurrentIndex(index);
            tabs_->blockSignals(false);
        }
        make(index);
        update_help();
    }

    DialogResult exec() {
        return dialog_.exec() == QDialog::Accepted ? DialogResult::ok : DialogResult::cancel;
    }

    // Draws the dialog into an image without showing it or running its event loop. The surface has
    // the size of the grabbed image, which is counted in device pixels.
    Surface render() {
        dialog_.adjustSize();
        const QImage image = dialog_.grab().toImage().convertToFormat(QImage::Format_RGB32);
        Surface surface(image.width(), image.height());
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
            // RGB32 keeps 0xFF in the top byte; the mask clears it, so white 0xFFFFFFFF is stored
            // as 0x00FFFFFF.
            for (int x = 0; x < image.width(); ++x) surface.at(x, y) = row[x] & 0x00FFFFFFu;
        }
        return surface;
    }

  private:
    // Does nothing for an index out of range, such as the -1 of an empty tab row, or for a page
    // made before, so turning back to a tab keeps what was entered there.
    void make(int index) {
        if (index < 0 || index >= static_cast<int>(pages_.size())) return;
        auto& made = made_[static_cast<size_t>(index)];
        if (made) return;
        const SheetPage& page = pages_[static_cast<size_t>(index)];
        // Stored in made_ before Build runs, so that if OnInitDialog calls SetModified,
        // update_apply already sees this page.
        made = std::make_unique<page_widgets>(page.layout, *page.handler, [this] { update_apply(); });
        QWidget* host = tabs_ != nullptr ? tabs_->widget(index) : single_;
        made->Build(*host);
    }

    // Asks the pages in order and stops at the first refusal. If page 1 of 3 refuses, page 0 is
    // already applied and no longer modified, page 1 comes to the front and page 2 is not asked.
    bool apply() {
        for (size_t i = 0; i < pages_.size(); ++i) {
            // A page that was never shown has no widgets and nothing the user could have changed,
            // so its handler is not called.
            if (!made_[i]) continue;
            if (!pages_[i].handler->OnApply(*made_[i])) {
                if (tabs_ != nullptr) tabs_->setCurrentIndex(static_cast<int>(i));
                return false;
            }
            made_[i]->SetModified(false);
        }
        return true;
    }

    // The tab index is -1 when no tab is current; 0 is used then, so the result can index pages_.
    int current() const { return tabs_ != nullptr ? std::max(tabs_->currentIndex(), 0) : 0; }

    // Help answers for the page in front only.
    void update_help() {
        QPushButton* button = buttons_ != nullptr ? buttons_->button(QDialogButtonBox::Help) : nullptr;
        if (button == nullptr) return;
        button->setEnabled(!pages_[static_cast<size_t>(current())].layout.help_topic.empty());
    }

    // Apply is enabled while at least one page that has been made is modified. A form without tabs
    // has no Apply button, and the call returns early.
    void update_apply() {
        QPushButton* button = buttons_ != nullptr ? buttons_->button(QDialogButtonBox::Apply) : nullptr;
        if (button == nullptr) return;
        button->setEnabled(
            std::any_of(made_.begin(), made_.end(), [](const auto& m) { return m && m->modified(); }));
    }

    const std::vector<SheetPage>& pages_;
    // Declared before dialog_ and therefore destroyed after it: the widgets' lambdas point into
    // these objects, which must still exist while the dialog takes its widgets down.
    std::vector<std::unique_ptr<page_widgets>> made_;
    QDialog dialog_;
    QTabWidget* tabs_ = nullptr;
    QWidget* single_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

} // namespace

// Blocks in the dialog's own event loop until it closes. Cancel is also the answer for an empty
// list, which show_first could not handle. Values taken over by Apply stay so even if Cancel
// follows.
DialogResult DoModalSheet(std::string_view caption, const std::vector<SheetPage>& pages, int first_page) {
    if (pages.empty()) return DialogResult::cancel;
    sheet_window window(caption, pages, true, "OK");
    window.show_first(first_page);
    return window.exec();
}

// The vector is declared before the window, so it outlives the reference the window keeps to it.
// Without tabs there is no Apply button, and OnApply is reached through OK alone.
DialogResult DoModalPage(const PageTemplate& layout, PageHandler& handler) {
    const std::vector<SheetPage> pages{{layout, &handler}};
    sheet_window window(layout.caption, pages, false, layout.ok_text);
    window.show_first(0);
    return window.exec();
}

// Empty when no modal window is open or the one in front is not a sheet or form made here.
std::string open_sheet_caption() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal->objectName() != sheet_object_name) return {};
    return modal->windowTitle().toStdString();
}

namespace {

// The control of the open sheet's page in front (or its only page); null when none is shown.
QWidget* open_sheet_control(int id) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal->objectName() != sheet_object_name) return nullptr;
    QWidget* page = modal;
    // Only the tab in front is searched, as pages may use the same ids. A form has no tab widget,
    // so the dialog itself is searched.
    if (auto* tabs = modal->findChild<QTabWidget*>()) page = tabs->currentWidget();
    if (page == nullptr) return nullptr;
    QWidget* control = page->findChild<QWidget*>(control_name(id));
    // A control hidden through ShowWindow is treated as absent, since a user could not reach it
    // either.
    return control != nullptr && control->isVisible() ? control : nullptr;
}

} // namespace

// Acts through the widget's own click, so the handler is called as for the mouse. step matters for
// spin controls only: above 0 presses the up arrow, otherwise the down arrow, found by the names
// build_one gave them.
bool click_in_open_sheet(int id, int step) {
    QWidget* control = open_sheet_control(id);
    if (control == nullptr) return false;
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->click();
        return true;
    }
    if (auto* arrow =
            control->findChild<QToolButton*>(step > 0 ? QStringLiteral("up") : QStringLiteral("down"))) {
        arrow->click();
        return true;
    }
    return false;
}

bool click_open_sheet_help() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal->objectName() != sheet_object_name) return false;
    auto* help = modal->findChild<QPushButton*>(QStringLiteral("sheet_help"));
    // False when the sheet has no Help button or the page in front has no topic.
    if (help == nullptr || !help->isEnabled()) return false;
    help->click();
    return true;
}

// Replaces the whole text by inserting over a full selection. On a line edit, setText would not
// send textEdited, and the handler would not hear of the typing. Read-only fields are refused.
bool type_in_open_sheet(int id, std::string_view text) {
    QWidget* control = open_sheet_control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(control); edit != nullptr && !edit->isReadOnly()) {
        edit->selectAll();
        edit->insert(qtext_of(text));
        return true;
    }
    if (auto* lines = qobject_cast<QPlainTextEdit*>(control)) {
        lines->selectAll();
        lines->insertPlainText(qtext_of(text));
        return true;
    }
    if (auto* combo = qobject_cast<QComboBox*>(control); combo != nullptr && combo->isEditable()) {
        combo->lineEdit()->selectAll();
        combo->lineEdit()->insert(qtext_of(text));
        return true;
    }
    return false;
}

// A missing control comes back as null, fails every cast and gives an empty string. Unlike
// GetWindowText, a combo box without a typing field gives its selected item's text.
std::string open_sheet_text(int id) {
    QWidget* control = open_sheet_control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text().toStdString();
    if (auto* lines = qobject_cast<QPlainTextEdit*>(control)) return lines->toPlainText().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text().toStdString();
    if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentText().toStdString();
    return {};
}

bool open_sheet_checked(int id) {
    auto* button = qobject_cast<QAbstractButton*>(open_sheet_control(id));
    return button != nullptr && button->isChecked();
}

// Takes the same path as DoModalSheet up to the last step, so the chosen page's OnInitDialog runs
// and its content is in the picture. No pages give a default-made surface.
Surface RenderSheet(std::string_view caption, const std::vector<SheetPage>& pages, int index) {
    if (pages.empty()) return {};
    sheet_window window(caption, pages, true, "OK");
    window.show_first(index);
    return window.render();
}

Surface RenderPage(const PageTemplate& layout, PageHandler& handler) {
    const std::vector<SheetPage> pages{{layout, &handler}};
    sheet_window window(layout.caption, pages, false, layout.ok_text);
    window.show_first(0);
    return window.render();
}

} // namespace kv::platform
