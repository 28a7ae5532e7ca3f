// Dialogs over the toolkit: a QDialog laid out on a grid from the template, holding native controls
// that the handler's calls reach.

#include "platform/gui/dialog.h"

#include "platform/gui/gui_application.h"
#include "platform/gui/input.h"
#include "platform/gui/native_control_host.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>
#include <memory>

namespace kv::platform {

namespace {

QString qtext_of(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

const QString dialog_object_name = QStringLiteral("kv_dialog");

// The controls of one dialog as DialogControls, each a native control. Changes the handler makes
// are not reported back to it as user choices (the native controls keep quiet about changes made
// through their interface), nor are the changes of controls dying with a closed dialog.
class widget_controls final : public DialogControls, public NativeControlHandler {
  public:
    widget_controls(DialogHandler& handler, QDialog& dialog) : handler_(handler), dialog_(dialog) {}
    void Closed() noexcept { closed_ = true; }

    NativeControl& Add(const DialogControl& control) {
        const NativeKind kind = control.kind == DialogControlKind::list_box    ? NativeKind::list_box
                                : control.kind == DialogControlKind::combo_box ? NativeKind::drop_down_list
                                                                               : NativeKind::edit;
        entry& e = controls_[control.id];
        e.control = make_native_control_in(kind, dialog_, *this);
        e.sorted = control.sorted;
        if (control.kind == DialogControlKind::read_only_text) e.control->SetReadOnly(true);
        e.control->ShowWindow(true);
        return *e.control;
    }
    NativeControl* Find(int id) {
        const auto it = controls_.find(id);
        return it != controls_.end() ? it->second.control.get() : nullptr;
    }

    void ResetContent(int id) override {
        if (NativeControl* c = Find(id)) c->ResetContent();
    }

    int AddString(int id, std::string_view text, intptr_t data) override {
        NativeControl* c = Find(id);
        if (c == nullptr || c->kind() == NativeKind::edit) return -1;
        if (!controls_[id].sorted) return c->AddString(text, data);
        return c->InsertString(static_cast<int>(sorted_position(texts_of(*c), text)), text, data);
    }

    int GetCount(int id) override {
        NativeControl* c = Find(id);
        return c != nullptr ? c->GetCount() : 0;
    }

    int GetCurSel(int id) override {
        NativeControl* c = Find(id);
        return c != nullptr ? c->GetCurSel() : -1;
    }

    void SetCurSel(int id, int index) override {
        NativeControl* c = Find(id);
        if (c != nullptr && index >= -1 && index < c->GetCount()) c->SetCurSel(index);
    }

    std::string GetItemText(int id, int index) override {
        NativeControl* c = Find(id);
        return c != nullptr ? c->GetItemText(index) : std::string();
    }

    intptr_t GetItemData(int id, int index) override {
        NativeControl* c = Find(id);
        return c != nullptr ? c->GetItemData(index) : 0;
    }

    void SetWindowText(int id, std::string_view text) override {
        if (NativeControl* c = Find(id); c != nullptr && c->kind() == NativeKind::edit)
            c->SetWindowText(text);
    }

    std::string GetWindowText(int id) override {
        NativeControl* c = Find(id);
        return c != nullptr && c->kind() == NativeKind::edit ? c->GetWindowText() : std::string();
    }

    void OnControlNotify(NativeControl& control, NativeNotify what) override {
        if (closed_) return;
        if (what == NativeNotify::navigate) {
            // The controls leave Enter and Tab to their window: OK, or the next control.
            if (control.NavigationKey() == vk_return) {
                if (auto* ok = dialog_.findChild<QDialogButtonBox*>())
                    ok->button(QDialogButtonBox::Ok)->click();
            } else if (QWidget* widget = native_widget(control)) {
                QWidget* next = control.NavigationBackwards() ? widget->previousInFocusChain()
                                                              : widget->nextInFocusChain();
                if (next != nullptr) next->setFocus(Qt::TabFocusReason);
            }
            return;
        }
        if (what != NativeNotify::sel_change) return;
        for (const auto& [id, e] : controls_)
            if (e.control.get() == &control) handler_.OnSelChange(*this, id);
    }

  private:
    struct entry {
        std::unique_ptr<NativeControl> control;
        bool sorted = false;
    };

    static std::vector<std::string> texts_of(NativeControl& c) {
        std::vector<std::string> texts;
        for (int i = 0, n = c.GetCount(); i < n; ++i) texts.push_back(c.GetItemText(i));
        return texts;
    }

    DialogHandler& handler_;
    QDialog& dialog_;
    std::map<int, entry> controls_;
    bool closed_ = false;
};

const char* const controls_property = "kv_controls";

QDialog* open_dialog() {
    QWidget* modal = QApplication::activeModalWidget();
    auto* dialog = qobject_cast<QDialog*>(modal);
    return dialog != nullptr && dialog->objectName() == dialog_object_name ? dialog : nullptr;
}

// The controls of the open dialog made by DoModal; null when none is open.
widget_controls* open_controls() {
    QDialog* dialog = open_dialog();
    return dialog != nullptr
               ? static_cast<widget_controls*>(dialog->property(controls_property).value<void*>())
               : nullptr;
}

} // namespace

DialogResult DoModal(const DialogTemplate& layout, DialogHandler& handler) {
    ensure_gui_application();
    QDialog dialog;
    widget_controls controls(handler, dialog);
    dialog.setObjectName(dialog_object_name);
    dialog.setProperty(controls_property, QVariant::fromValue(static_cast<void*>(&controls)));
    dialog.setWindowTitle(qtext_of(layout.caption));
    auto* outer = new QVBoxLayout(&dialog);
    auto* grid = new QGridLayout;
    outer->addLayout(grid);

    for (const DialogControl& control : layout.controls) {
        auto* cell = new QVBoxLayout;
        QWidget* widget = native_widget(controls.Add(control));
        if (!control.label.empty()) {
            auto* label = new QLabel(qtext_of(control.label), &dialog);
            label->setBuddy(widget);
            cell->addWidget(label);
        }
        cell->addWidget(widget);
        grid->addLayout(cell, control.row, control.column);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    outer->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&dialog, &controls, &handler] {
        if (handler.OnOK(controls)) dialog.accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    handler.OnInitDialog(controls);
    const int result = dialog.exec();
    controls.Closed();
    return result == QDialog::Accepted ? DialogResult::ok : DialogResult::cancel;
}

bool choose_in_open_dialog(int id, int index) {
    widget_controls* controls = open_controls();
    NativeControl* control = controls != nullptr ? controls->Find(id) : nullptr;
    if (control == nullptr || control->kind() == NativeKind::edit) return false;
    if (index < 0 || index >= control->GetCount()) return false;
    // As a click would choose, so the handler hears it.
    control->UserChoose(index);
    return true;
}

std::vector<std::string> open_dialog_items(int id) {
    std::vector<std::string> items;
    widget_controls* controls = open_controls();
    NativeControl* control = controls != nullptr ? controls->Find(id) : nullptr;
    if (control == nullptr) return items;
    for (int i = 0; i < control->GetCount(); ++i) items.push_back(control->GetItemText(i));
    return items;
}

std::string open_dialog_text(int id) {
    widget_controls* controls = open_controls();
    return controls != nullptr ? controls->GetWindowText(id) : std::string();
}

std::string open_dialog_caption() {
    QDialog* dialog = open_dialog();
    return dialog == nullptr ? std::string() : dialog->windowTitle().toStdString();
}

} // namespace kv::platform
