/*
 * Keeps a modeless dialog with a count, a bar and a Cancel button in step with a task that the
 * caller runs itself. The constructor builds and shows the dialog, SetProgress rewrites its title,
 * label and bar, and every way of cancelling ends in one flag that the caller polls through
 * CancelPressed. No events are handled here, so a click is noticed only if the caller lets the
 * toolkit run between steps. The window made last also publishes its text through two globals,
 * which open_progress_text reads.
 */
#include "platform/gui/progress_window.h"

#include "platform/gui/gui_application.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace kv::platform {

// The dialog takes Escape and its close button as Cancel.
class progress_dialog final : public QDialog {
  public:
    using QDialog::QDialog;
    bool cancelled = false;

  protected:
    // The base class is not called, so Escape only raises the flag; the dialog stays up until its
    // ProgressWindow is destroyed.
    void reject() override { cancelled = true; }
    void closeEvent(QCloseEvent* event) override {
        cancelled = true;
        event->ignore();
    }
};

namespace {
ProgressWindow* g_open_progress = nullptr;
std::string g_open_progress_text;
} // namespace

struct ProgressWindow::parts {
    std::string caption;
    // Owned; a parent window that goes first takes it along, which the pointer notices.
    QPointer<progress_dialog> dialog;
    QLabel* label = nullptr;
    QProgressBar* bar = nullptr;
};

ProgressWindow::ProgressWindow(std::string_view caption) : parts_(std::make_unique<parts>()) {
    ensure_gui_application();
    parts_->caption = std::string(caption);
    // Null when no window of the program is active; the dialog then has no parent and only the
    // destructor deletes it.
    QWidget* over = QApplication::activeWindow();
    auto* dialog = new progress_dialog(over); // NOLINT(cppcoreguidelines-owning-memory): the toolkit's tree
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setModal(false);
    dialog->setWindowTitle(QString::fromStdString(parts_->caption));
    auto* layout = new QVBoxLayout(dialog);
    parts_->label = new QLabel(dialog);
    parts_->label->setMinimumWidth(320);
    parts_->bar = new QProgressBar(dialog);
    // An empty range makes the bar show a busy state until SetProgress sets a real total.
    parts_->bar->setRange(0, 0);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->cancelled = true; });
    layout->addWidget(parts_->label);
    layout->addWidget(parts_->bar);
    layout->addWidget(cancel, 0, Qt::AlignRight);
    parts_->dialog = dialog;
    dialog->show();
    dialog->raise();
    g_open_progress = this;
    g_open_progress_text.clear();
}

ProgressWindow::~ProgressWindow() {
    // A window made later may have taken the globals over; they are then left as they are.
    if (g_open_progress == this) {
        g_open_progress = nullptr;
        g_open_progress_text.clear();
    }
    if (parts_->dialog) {
        parts_->dialog->hide();
        delete parts_->dialog.data();
    }
}

void ProgressWindow::SetProgress(size_t done, size_t total, std::string_view current) {
    if (!parts_->dialog) return;
    const std::string count = std::to_string(done) + " of " + std::to_string(total);
    const std::string text = current.empty() ? count : count + ": " + std::string(current);
    if (g_open_progress == this) g_open_progress_text = text;
    parts_->dialog->setWindowTitle(QString::fromStdString(parts_->caption + ": " + count));
    parts_->label->setText(QString::fromStdString(text));
    parts_->bar->setRange(0, static_cast<int>(total));
    parts_->bar->setValue(static_cast<int>(done));
}

// A dialog that went with its parent counts as cancelled, so the task stops.
bool ProgressWindow::CancelPressed() const {
    return !parts_->dialog || parts_->dialog->cancelled;
}

std::string open_progress_text() {
    return g_open_progress != nullptr ? g_open_progress_text : std::string();
}

} // namespace kv::platform
