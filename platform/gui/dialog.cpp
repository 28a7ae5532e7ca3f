// Dialogs over the toolkit: a QDialog laid out on a grid from the template, the handler's calls
// bridged to the widgets.

#include "platform/gui/dialog.h"

#include "platform/gui/gui_application.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <set>

namespace kv::platform {

namespace {

// The view's length is passed on, so the text needs no terminating zero and may be a slice of a
// longer string.
QString qtext_of(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The name ties a widget to its control id: id 7 becomes "kv_control_7". DoModal sets it, and the
// handler's calls and the open_dialog functions find widgets by it, so they must all build it
// here.
QString control_object_name(int id) {
    return QStringLiteral("kv_control_%1").arg(id);
}

const QString dialog_object_name = QStringLiteral("kv_dialog");

// The widgets of one dialog as DialogControls. Changes the handler makes are not reported back
// to it as user choices, nor are the changes of widgets dying with a closed dialog: the controls
// outlive their dialog and go quiet when it has closed.
class widget_controls final : public DialogControls {
  public:
    void Attach(QDialog& dialog) noexcept { dialog_ = &dialog; }
    // This increment is never undone, so the count cannot return to zero afterwards, even when a
    // hush comes and goes: 1, 2, then 1 again.
    void Closed() noexcept { ++quiet_; }
    bool quiet() const noexcept { return quiet_ != 0; }

    void ResetContent(int id) override {
        // Clearing a control that has a current item makes Qt signal a change of selection; the
        // hush keeps that from reaching OnSelChange.
        hush h(*this);
        if (QListWidget* list = list_of(id)) list->clear();
        if (QComboBox* combo = combo_of(id)) combo->clear();
    }

    int AddString(int id, std::string_view text, intptr_t data) override {
        hush h(*this);
        const bool sorted = sorted_.contains(id);
        if (QListWidget* list = list_of(id)) {
            // The place is worked out before the item goes in, so the index is both where it is
            // inserted and what is returned. Adding "beta" to a sorted "Alpha", "Beta", "Gamma"
            // gives 2, after its equal; an unsorted control would give 3, the end.
            const size_t at =
                sorted ? sorted_position(texts_of(id), text) : static_cast<size_t>(list->count());
            auto* item = new QListWidgetItem(qtext_of(text));
            item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(data));
            list->insertItem(static_cast<int>(at), item);
            return static_cast<int>(at);
        }
        if (QComboBox* combo = combo_of(id)) {
            const size_t at =
                sorted ? sorted_position(texts_of(id), text) : static_cast<size_t>(combo->count());
            // Qt makes the first item put into an empty combo box current by itself, so the
            // earlier index is kept to undo that. A selection that already existed is left to Qt,
            // which keeps it on the same item when one is inserted above it.
            const int before = combo->currentIndex();
            combo->insertItem(static_cast<int>(at), qtext_of(text), QVariant::fromValue<qlonglong>(data));
            // A drop-down list starts with nothing chosen, like a list box.
            if (before < 0) combo->setCurrentIndex(-1);
            return static_cast<int>(at);
        }
        return -1;
    }

    int GetCount(int id) override {
        if (QListWidget* list = list_of(id)) return list->count();
        if (QComboBox* combo = combo_of(id)) return combo->count();
        return 0;
    }

    int GetCurSel(int id) override {
        if (QListWidget* list = list_of(id)) {
            // Reads the selection, not the current row, because Qt tracks the two separately and a
            // row can be current without being selected. Single selection mode means the list
            // holds at most one entry.
            const QList<QListWidgetItem*> chosen = list->selectedItems();
            return chosen.isEmpty() ? -1 : list->row(chosen.front());
        }
        if (QComboBox* combo = combo_of(id)) return combo->currentIndex();
        return -1;
    }

    void SetCurSel(int id, int index) override {
        hush h(*this);
        // With three items, -1 to 2 pass. An unknown id counts 0, so only -1 passes and then finds
        // no widget to change.
        if (index < -1 || index >= GetCount(id)) return;
        if (QListWidget* list = list_of(id)) {
            list->setCurrentRow(index);
            // Removing the current row need not remove the highlight, and GetCurSel reads the
            // highlight, so it is cleared as well.
            if (index < 0) list->clearSelection();
        }
        if (QComboBox* combo = combo_of(id)) combo->setCurrentIndex(index);
    }

    std::string GetItemText(int id, int index) override {
        // The check must come first: QListWidget::item returns null for a row out of range, and
        // the result is used directly.
        if (index < 0 || index >= GetCount(id)) return {};
        if (QListWidget* list = list_of(id)) return list->item(index)->text().toStdString();
        if (QComboBox* combo = combo_of(id)) return combo->itemText(index).toStdString();
        return {};
    }

    intptr_t GetItemData(int id, int index) override {
        if (index < 0 || index >= GetCount(id)) return 0;
        if (QListWidget* list = list_of(id))
            return static_cast<intptr_t>(list->item(index)->data(Qt::UserRole).toLongLong());
        if (QComboBox* combo = combo_of(id))
            return static_cast<intptr_t>(combo->itemData(index).toLongLong());
        return 0;
    }

    void SetWindowText(int id, std::string_view text) override {
        // Serves both text kinds, since DoModal builds each as a QLineEdit. It needs no hush
        // because no text signal is connected to the handler.
        if (QLineEdit* edit = edit_of(id)) edit->setText(qtext_of(text));
    }

    std::string GetWindowText(int id) override {
        QLineEdit* edit = edit_of(id);
        return edit == nullptr ? std::string() : edit->text().toStdString();
    }

    // Affects only later AddString calls; items already present are not reordered. DoModal
    // therefore marks controls before OnInitDialog fills them.
    void MarkSorted(int id) { sorted_.insert(id); }

  private:
    // Counts the handler's own changes in progress.
    class hush {
      public:
        // A count instead of a flag, so that scopes can nest and the end of one does not cancel
        // another or the lasting quiet set by Closed.
        explicit hush(widget_controls& c) : c_(c) { ++c_.quiet_; }
        ~hush() { --c_.quiet_; }
        hush(const hush&) = delete;
        hush& operator=(const hush&) = delete;

      private:
        widget_controls& c_;
    };

    // The lookup matches type as well as name, so for a combo's id this returns null. The methods
    // above rely on that to pick their branch, and on unknown ids failing all three lookups.
    QListWidget* list_of(int id) { return dialog_->findChild<QListWidget*>(control_object_name(id)); }
    QComboBox* combo_of(int id) { return dialog_->findChild<QComboBox*>(control_object_name(id)); }
    QLineEdit* edit_of(int id) { return dialog_->findChild<QLineEdit*>(control_object_name(id)); }

    std::vector<std::string> texts_of(int id) {
        std::vector<std::string> texts;
        for (int i = 0, n = GetCount(id); i < n; ++i) texts.push_back(GetItemText(id, i));
        return texts;
    }

    QDialog* dialog_ = nullptr; // set before the handler is first called
    std::set<int> sorted_;
    int quiet_ = 0;
};

// Looks only at the active modal widget. If another modal window, such as a message box, is in
// front, its name differs and the result is null even though a dialog from DoModal is still open
// beneath.
QDialog* open_dialog() {
    QWidget* modal = QApplication::activeModalWidget();
    auto* dialog = qobject_cast<QDialog*>(modal);
    return dialog != nullptr && dialog->objectName() == dialog_object_name ? dialog : nullptr;
}

} // namespace

DialogResult DoModal(const DialogTemplate& layout, DialogHandler& handler) {
    ensure_gui_application();
    // Declared before the dialog so that it is destroyed after it: widgets can still signal while
    // the dialog is torn down, and their connections refer to this object.
    widget_controls controls;
    QDialog dialog;
    controls.Attach(dialog);
    dialog.setObjectName(dialog_object_name);
    dialog.setWindowTitle(qtext_of(layout.caption));
    auto* outer = new QVBoxLayout(&dialog);
    auto* grid = new QGridLayout;
    outer->addLayout(grid);

    for (const DialogControl& control : layout.controls) {
        auto* cell = new QVBoxLayout;
        // Each case must set this, because the code after the switch uses it unchecked. A new
        // control kind needs its own case here.
        QWidget* widget = nullptr;
        switch (control.kind) {
        case DialogControlKind::list_box: {
            auto* list = new QListWidget(&dialog);
            list->setSelectionMode(QAbstractItemView::SingleSelection);
            // Fires for changes made by code as well as by the user, hence the quiet test. The id
            // is captured by value because the loop's control reference is gone by the time the
            // signal arrives; controls and handler outlive the dialog's loop.
            QObject::connect(list, &QListWidget::currentRowChanged, &dialog,
                             [&controls, &handler, id = control.id] {
                                 if (!controls.quiet()) handler.OnSelChange(controls, id);
                             });
            widget = list;
            break;
        }
        case DialogControlKind::combo_box: {
            auto* combo = new QComboBox(&dialog);
            combo->setEditable(false);
            QObject::connect(combo, &QComboBox::currentIndexChanged, &dialog,
                             [&controls, &handler, id = control.id] {
                                 if (!controls.quiet()) handler.OnSelChange(controls, id);
                             });
            widget = combo;
            break;
        }
        case DialogControlKind::read_only_text:
        case DialogControlKind::edit_text: {
            auto* edit = new QLineEdit(&dialog);
            edit->setReadOnly(control.kind == DialogControlKind::read_only_text);
            widget = edit;
            break;
        }
        }
        // Name and sorted mark must be in place before OnInitDialog, which reaches the widget by
        // this name.
        widget->setObjectName(control_object_name(control.id));
        if (control.sorted) controls.MarkSorted(control.id);
        if (!control.label.empty()) {
            auto* label = new QLabel(qtext_of(control.label), &dialog);
            // Lets an ampersand shortcut in the label move the focus to the control.
            label->setBuddy(widget);
            cell->addWidget(label);
        }
        cell->addWidget(widget);
        grid->addLayout(cell, control.row, control.column);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    outer->addWidget(buttons);
    // The handler decides whether OK closes the dialog: on false nothing is called, so the modal
    // loop goes on with the controls as they are.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&dialog, &controls, &handler] {
        if (handler.OnOK(controls)) dialog.accept();
    });
    // Cancel closes without consulting the handler, which learns of it only through DoModal's
    // result.
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    // Runs after the signals are connected and before the loop starts, so the dialog first appears
    // filled, and the hush in each control call keeps the filling from being reported as user
    // choices.
    handler.OnInitDialog(controls);
    const int result = dialog.exec();
    // Must precede the return, where the dialog and its widgets are destroyed.
    controls.Closed();
    return result == QDialog::Accepted ? DialogResult::ok : DialogResult::cancel;
}

// Unlike SetCurSel, this takes no hush and refuses -1. Choosing the item that is already current
// returns true, but Qt signals no change, so the handler is not called.
bool choose_in_open_dialog(int id, int index) {
    QDialog* dialog = open_dialog();
    if (dialog == nullptr) return false;
    // Through the widget's own selection, as a click would choose, so the handler hears it.
    if (auto* list = dialog->findChild<QListWidget*>(control_object_name(id))) {
        if (index < 0 || index >= list->count()) return false;
        list->setCurrentRow(index);
        return true;
    }
    if (auto* combo = dialog->findChild<QComboBox*>(control_object_name(id))) {
        if (index < 0 || index >= combo->count()) return false;
        combo->setCurrentIndex(index);
        return true;
    }
    return false;
}

// Gives the items in display order, so a position in the result is the index choose_in_open_dialog
// takes. A text control's id yields an empty result.
std::vector<std::string> open_dialog_items(int id) {
    std::vector<std::string> items;
    QDialog* dialog = open_dialog();
    if (dialog == nullptr) return items;
    if (auto* list = dialog->findChild<QListWidget*>(control_object_name(id)))
        for (int i = 0; i < list->count(); ++i) items.push_back(list->item(i)->text().toStdString());
    if (auto* combo = dialog->findChild<QComboBox*>(control_object_name(id)))
        for (int i = 0; i < combo->count(); ++i) items.push_back(combo->itemText(i).toStdString());
    return items;
}

// Finds text controls only; the id of a list or combo reads as empty.
std::string open_dialog_text(int id) {
    QDialog* dialog = open_dialog();
    if (dialog == nullptr) return {};
    auto* edit = dialog->findChild<QLineEdit*>(control_object_name(id));
    return edit == nullptr ? std::string() : edit->text().toStdString();
}

std::string open_dialog_caption() {
    QDialog* dialog = open_dialog();
    return dialog == nullptr ? std::string() : dialog->windowTitle().toStdString();
}

} // namespace kv::platform
