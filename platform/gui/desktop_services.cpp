/*
 * Shows the program's dialogs, pop-up menus and help window as Qt widgets, and passes text, files
 * and pictures on to the clipboard, the desktop's default program and the printer. The user
 * services create the GUI application first, convert UTF-8 to QString, run the Qt object and turn
 * its answer into the program's own types. The help window, the opener and the picture printer are
 * kept in function-local statics, so they last between calls. A replacement opener or printer is
 * tried before the Qt route. While a modal dialog runs its own event loop, the inject functions
 * feed key events to its focused widget.
 */
#include "platform/gui/desktop_services.h"

#include "platform/gui/gui_application.h"
#include "platform/gui/input.h"
#include "platform/gui/menu.h"
#include "platform/gui/qt_bridge.h"
#include "platform/gui/window_impl.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>
#include <QUrl>

#include <algorithm>

namespace kv::platform {

namespace {

QString to_qstring(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Converts the items recursively. Children are tested first, so an entry with children becomes a
// submenu even if its id is 0 and its text is empty. An entry with id 0 but some text is still an
// ordinary item, not a separator.
Menu to_menu(const std::vector<PopupMenuItem>& items) {
    Menu menu;
    for (const PopupMenuItem& item : items) {
        if (!item.children.empty()) {
            Menu& sub = menu.AppendSubMenu(item.text);
            sub = to_menu(item.children);
            // The entry just appended is the last one, hence the count less one. Only the enabled
            // flag is carried over here; the check mark is read for plain items alone.
            menu.item(menu.GetItemCount() - 1).enabled = item.enabled;
        } else if (item.id == 0 && item.text.empty()) {
            menu.AppendSeparator();
        } else {
            menu.AppendItem(item.id, item.text);
            menu.item(menu.GetItemCount() - 1).enabled = item.enabled;
            menu.item(menu.GetItemCount() - 1).checked = item.checked;
        }
    }
    return menu;
}

// Returns a reference so that show_help can store a new window in it. QPointer turns null by
// itself when Qt deletes the widget, where a plain pointer would dangle after the user closes the
// window.
QPointer<QTextBrowser>& help_window() {
    static QPointer<QTextBrowser> window;
    return window;
}

// An empty function means that the desktop's own way of opening is used.
DefaultProgramOpener& opener() {
    static DefaultProgramOpener current;
    return current;
}

// sendEvent handles the event before it returns and does not take ownership, so both events can
// live on the stack. The release is sent too because some widgets act on it, as a button does for
// the space key.
void send_key(QWidget* target, int code, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

} // namespace

DesktopUserServices::DesktopUserServices(std::string help_folder) : help_folder_(std::move(help_folder)) {}

// The style holds two independent fields, one for the icon and one for the buttons, each picked
// out with its own mask. An unlisted icon value shows no icon, and an unlisted button value gives
// a lone OK button.
MessageBoxResult DesktopUserServices::MessageBox(std::string_view text, std::string_view caption,
                                                 unsigned style) {
    ensure_gui_application();
    QMessageBox box;
    box.setWindowTitle(caption.empty() ? QStringLiteral("Korvantis") : to_qstring(caption));
    box.setText(to_qstring(text));
    switch (style & mb_icon_mask) {
    case mb_icon_error:
        box.setIcon(QMessageBox::Critical);
        break;
    case mb_icon_question:
        box.setIcon(QMessageBox::Question);
        break;
    case mb_icon_warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case mb_icon_information:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    // The first button is the default; Escape answers as closing the box would.
    switch (style & mb_buttons_mask) {
    case mb_ok_cancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case mb_yes_no_cancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case mb_yes_no:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        // There is no Cancel button in this set, so dismissing the box counts as No.
        box.setEscapeButton(QMessageBox::No);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        break;
    }
    box.exec();
    // If the clicked button maps to none of the four known ones, the answer is derived from the
    // style instead.
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Cancel:
        return MessageBoxResult::cancel;
    case QMessageBox::Yes:
        return MessageBoxResult::yes;
    case QMessageBox::No:
        return MessageBoxResult::no;
    case QMessageBox::Ok:
        return MessageBoxResult::ok;
    default:
        return default_answer(style);
    }
}

// Splits the text at '|' and takes the parts in pairs of name and patterns. For example "Images
// (*.a;*.b)|*.a;*.b|" gives the parts "Images (*.a;*.b)" and "*.a;*.b", and comes out as "Images
// (*.a *.b)". A closing '|' adds no empty part, because the loop stops once start reaches the end.
std::string dialog_filter(std::string_view filter) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < filter.size()) {
        size_t end = filter.find('|', start);
        if (end == std::string_view::npos) end = filter.size();
        parts.emplace_back(filter.substr(start, end - start));
        start = end + 1;
    }
    std::string out;
    // A last name without patterns has no partner and is dropped.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string patterns = parts[i + 1];
        std::replace(patterns.begin(), patterns.end(), ';', ' ');
        // The toolkit shows the patterns in brackets after the name itself, so a name that
        // already ends in its own bracketed list loses it rather than showing two.
        std::string name = parts[i];
        // rfind removes only the last bracketed group, so "Set (old) (*.x)" keeps "Set (old)".
        // back() is reached only after a match, when the name cannot be empty.
        if (const size_t open = name.rfind(" ("); open != std::string::npos && name.back() == ')')
            name.erase(open);
        if (!out.empty()) out += ";;";
        out.append(name).append(" (").append(patterns).append(")");
    }
    return out;
}

std::optional<std::string> DesktopUserServices::file_dialog(const FileDialogRequest& request) {
    ensure_gui_application();
    // Our own dialog rather than the desktop's, so that it behaves the same everywhere and can
    // be scripted.
    QFileDialog dialog(nullptr, request.save ? QStringLiteral("Save As") : QStringLiteral("Open"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving has to accept a name that does not exist yet; opening does not.
    dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    const std::string filter = dialog_filter(request.filter);
    if (!filter.empty()) dialog.setNameFilter(to_qstring(filter));
    if (!request.default_name.empty()) {
        const QFileInfo info(to_qstring(request.default_name));
        // Only a default name with a folder part moves the dialog. "out/a.txt" opens the folder
        // "out" below the current directory with a.txt selected, while a bare "a.txt" leaves the
        // starting folder alone.
        if (info.isAbsolute() || request.default_name.find('/') != std::string::npos)
            dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    }
    // Cancelling and an empty selection both give nothing, so front() below has an entry to
    // return.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

std::optional<std::string> folder_dialog(std::string_view title, std::string_view start_folder) {
    ensure_gui_application();
    QFileDialog dialog(nullptr, to_qstring(title));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    // Qt applies this option only in the Directory file mode set above.
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (!start_folder.empty()) dialog.setDirectory(to_qstring(start_folder));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

int DesktopUserServices::popup_menu(const std::vector<PopupMenuItem>& items) {
    ensure_gui_application();
    const QPoint at = QCursor::pos();
    // The converted menu is a temporary that lives until TrackPopupMenu has returned.
    return TrackPopupMenu(to_menu(items), {at.x(), at.y()});
}

void DesktopUserServices::show_help(std::string_view page) {
    ensure_gui_application();
    QPointer<QTextBrowser>& window = help_window();
    // Null both before the first call and after the window was closed, since closing deletes it.
    // An open window is reused and only changes its page.
    if (!window) {
        window = new QTextBrowser;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(QStringLiteral("Korvantis Help"));
        window->setOpenExternalLinks(true);
        // A narrow table column wraps between words; a word never breaks (the page scrolls).
        window->setWordWrapMode(QTextOption::WordWrap);
        window->resize(640, 480);
    }
    // A topic may name a place on its page after '#'; the file is the part before it.
    const std::string_view file = page.substr(0, page.find('#'));
    QUrl url = QUrl::fromLocalFile(QDir(to_qstring(help_folder_)).filePath(to_qstring(file)));
    // The fragment is set apart from the path because fromLocalFile would take '#' as part of the
    // file name. For "keys.html#copy" the file has 9 characters, so the fragment starts at 10 and
    // is "copy".
    if (file.size() < page.size()) url.setFragment(to_qstring(page.substr(file.size() + 1)));
    window->setSource(url);
    window->show();
    window->raise();
}

// Reads the source from the window itself, so after the user has followed a link this is the page
// now displayed, not the one last passed to show_help.
std::string shown_help_page() {
    const QPointer<QTextBrowser>& window = help_window();
    if (!window || !window->isVisible()) return {};
    return window->source().toLocalFile().toStdString();
}

// Qt may lay out a document lazily. Asking for its size after setting the width completes the
// layout, so the line counts read below are final.
std::vector<std::string> shown_help_lines() {
    const QPointer<QTextBrowser>& window = help_window();
    std::vector<std::string> lines;
    if (!window || !window->isVisible()) return lines;
    QTextDocument* page = window->document();
    // Laid out at the width the window gives its page.
    page->setTextWidth(window->viewport()->width());
    (void)page->documentLayout()->documentSize();
    for (QTextBlock block = page->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        if (layout == nullptr) continue;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // Line positions count from the start of their block, so a paragraph wrapped over
            // three lines gives three entries.
            lines.push_back(block.text().mid(line.textStart(), line.textLength()).toStdString());
        }
    }
    return lines;
}

void set_clipboard_text(std::string_view utf8) {
    ensure_gui_application();
    QGuiApplication::clipboard()->setText(to_qstring(utf8));
}

std::string clipboard_text() {
    ensure_gui_application();
    return QGuiApplication::clipboard()->text().toStdString();
}

bool open_with_default_program(std::string_view path_or_url) {
    const QString text = to_qstring(path_or_url);
    // A URL carries its scheme ("https://..."); anything else is a path, made absolute.
    const QUrl url = text.contains(QStringLiteral("://"))
                         ? QUrl(text)
                         : QUrl::fromLocalFile(QFileInfo(text).absoluteFilePath());
    if (opener()) return opener()(url.toString().toStdString());
    ensure_gui_application();
    return QDesktopServices::openUrl(url);
}

DefaultProgramOpener set_default_program_opener(DefaultProgramOpener replacement) {
    // Handing back the previous opener lets a caller restore it afterwards.
    return std::exchange(opener(), std::move(replacement));
}

namespace {

PicturePrinter& printer() {
    static PicturePrinter current;
    return current;
}

} // namespace

bool print_picture(Surface& picture, std::string_view title) {
    if (printer()) return printer()(picture, std::string(title));
    ensure_gui_application();
    QPrinter device;
    device.setDocName(to_qstring(title));
    QPrintDialog dialog(&device);
    dialog.setWindowTitle(QStringLiteral("Print"));
    if (dialog.exec() != QDialog::Accepted) return false;
    QPainter painter;
    if (!painter.begin(&device)) return false;
    const QImage image = qt::wrap(picture);
    const QRect page = painter.viewport();
    QSize size = image.size();
    // Enlarges as well as shrinks. A picture of 800 by 400 on a page of 1000 by 1400 becomes 1000
    // by 500 and is placed at the top left.
    size.scale(page.size(), Qt::KeepAspectRatio);
    painter.drawImage(QRect(page.topLeft(), size), image);
    return painter.end();
}

PicturePrinter set_picture_printer(PicturePrinter replacement) {
    return std::exchange(printer(), std::move(replacement));
}

void inject_dialog_key(unsigned key) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    bool keypad = false;
    const int code = qt_key(key, keypad);
    // The widget that has the focus within the dialog, even when the dialog's window is not the
    // active one (headless, nothing is).
    QWidget* target = modal->focusWidget() ? modal->focusWidget() : modal;
    // Escape and Return carry the control character that a real key press would; other keys are
    // sent without text.
    const QString text = key == vk_escape   ? QStringLiteral("\x1b")
                         : key == vk_return ? QStringLiteral("\r")
                                            : QString();
    send_key(target, code, text);
}

void inject_dialog_text(std::string_view utf8) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    // The widget that has the focus within the dialog, even when the dialog's window is not the
    // active one (headless, nothing is).
    QWidget* target = modal->focusWidget() ? modal->focusWidget() : modal;
    // Key code 0 leaves the text alone to say what was typed. The target was chosen before the
    // loop, so the whole text goes to one widget even if the focus moves meanwhile.
    for (const QChar c : to_qstring(utf8)) send_key(target, 0, QString(c));
}

} // namespace kv::platform
