/*
 * Keeps menus as a tree of plain items, shows such a tree as a pop-up, matches keys to command ids
 * and passes commands along a chain of targets. A pop-up is built afresh from the data each time,
 * so states must be set before it is shown, by hand or by the router's update pass. The id that
 * comes back from a pop-up or a key lookup is what the caller hands to the router, with 0 standing
 * for no command.
 */
#include "platform/gui/menu.h"

#include "platform/gui/gui_application.h"
#include "platform/gui/input.h"
#include "platform/gui/window_impl.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>

namespace kv::platform {

Menu::Menu() = default;
Menu::~Menu() = default;
Menu::Menu(Menu&&) noexcept = default;
Menu& Menu::operator=(Menu&&) noexcept = default;

void Menu::AppendItem(int id, std::string text, std::string shortcut) {
    InsertItem(items_.size(), id, std::move(text), std::move(shortcut));
}

void Menu::AppendSeparator() {
    InsertSeparator(items_.size());
}

// The sub-menu sits in its own heap allocation, so the returned reference survives when items_
// grows and moves its items.
Menu& Menu::AppendSubMenu(std::string text) {
    MenuItem item;
    item.text = std::move(text);
    item.submenu = std::make_unique<Menu>();
    items_.push_back(std::move(item));
    return *items_.back().submenu;
}

void Menu::InsertItem(size_t position, int id, std::string text, std::string shortcut) {
    MenuItem item;
    item.id = id;
    item.text = std::move(text);
    item.shortcut = std::move(shortcut);
    // A position past the end is clamped: with 3 items, position 9 inserts at 3.
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(position, items_.size())),
                  std::move(item));
}

void Menu::InsertSeparator(size_t position) {
    MenuItem item;
    item.separator = true;
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(position, items_.size())),
                  std::move(item));
}

bool Menu::RemoveItem(size_t position) {
    if (position >= items_.size()) return false;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
    return true;
}

// Searches depth first in item order, so the first of several items with the same id wins. An
// entry that opens a sub-menu is never returned itself, only searched.
MenuItem* Menu::FindItem(int id) noexcept {
    for (MenuItem& item : items_) {
        if (item.submenu) {
            if (MenuItem* found = item.submenu->FindItem(id)) return found;
        } else if (!item.separator && item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

void Menu::EnableItem(int id, bool enabled) noexcept {
    if (MenuItem* item = FindItem(id)) item->enabled = enabled;
}

void Menu::CheckItem(int id, bool checked) noexcept {
    if (MenuItem* item = FindItem(id)) item->checked = checked;
}

namespace {

void fill(QMenu& target, const Menu& menu) {
    for (size_t i = 0; i < menu.GetItemCount(); ++i) {
        const MenuItem& item = menu.item(i);
        if (item.separator) {
            target.addSeparator();
            continue;
        }
        const QString text = QString::fromStdString(item.text);
        if (item.submenu) {
            QMenu* sub = target.addMenu(text);
            sub->setEnabled(item.enabled);
            fill(*sub, *item.submenu);
            continue;
        }
        // The shortcut is shown only: the accelerator tables do the work.
        QAction* action = target.addAction(
            item.shortcut.empty() ? text : text + '\t' + QString::fromStdString(item.shortcut));
        action->setData(item.id);
        action->setEnabled(item.enabled);
        // Qt ignores setChecked on an action that is not checkable, so that comes first.
        if (item.checked) {
            action->setCheckable(true);
            action->setChecked(true);
        }
    }
}

} // namespace

int TrackPopupMenu(const Menu& menu, Point screen) {
    ensure_gui_application();
    QMenu popup;
    fill(popup, menu);
    // Blocks in a nested event loop. The action belongs to popup, which must still exist when the
    // id is read; an item whose id is 0 looks the same as a dismissal.
    const QAction* chosen = popup.exec(QPoint(screen.x, screen.y));
    return chosen ? chosen->data().toInt() : 0;
}

void inject_popup_menu_key(unsigned key) {
    QWidget* popup = QApplication::activePopupWidget();
    if (!popup) return;
    bool keypad = false;
    const int code = qt_key(key, keypad);
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
    QApplication::sendEvent(popup, &press);
}

int TranslateAccelerator(const std::vector<Accelerator>& table, unsigned key, unsigned flags) noexcept {
    // Other flag bits are masked off on both sides. Ctrl+Shift+S does not match an entry that has
    // mk_control alone.
    const unsigned modifiers = flags & (mk_shift | mk_control | accel_alt);
    for (const Accelerator& a : table) {
        if (a.key == key && (a.flags & (mk_shift | mk_control | accel_alt)) == modifiers) return a.id;
    }
    return 0;
}

void CommandRouter::AddTarget(CommandTarget& target) {
    targets_.push_back(&target);
}

void CommandRouter::RemoveTarget(CommandTarget& target) noexcept {
    std::erase(targets_, &target);
}

// One CommandUI travels down the chain, so what a target changes without setting handled is still
// there for the next.
CommandUI CommandRouter::Query(int id) {
    CommandUI ui;
    ui.id = id;
    for (CommandTarget* target : targets_) {
        target->OnUpdateCommandUI(ui);
        if (ui.handled) return ui;
    }
    ui.enabled = false;
    return ui;
}

bool CommandRouter::Route(int id) {
    // The states are asked for afresh here, so a command disabled since the menu was shown does
    // not run. The target that answered the query need not be the one that carries it out.
    if (!Query(id).enabled) return false;
    for (CommandTarget* target : targets_) {
        if (target->OnCommand(id)) return true;
    }
    return false;
}

void CommandRouter::UpdateMenu(Menu& menu) {
    for (size_t i = 0; i < menu.GetItemCount(); ++i) {
        MenuItem& item = menu.item(i);
        // A sub-menu entry keeps its own enabled state; only the items inside it are updated.
        if (item.submenu) {
            UpdateMenu(*item.submenu);
        } else if (!item.separator && item.id != 0) {
            const CommandUI ui = Query(item.id);
            item.enabled = ui.enabled;
            item.checked = ui.checked;
        }
    }
}

} // namespace kv::platform
