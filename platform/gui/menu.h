#pragma once
// Menus as data (ids, texts, shortcut texts, enabled and checked states, separators, sub-menus),
// pop-up menus that return the chosen id, accelerator tables, and the routing of commands with
// their update-UI step.
//
// Thread rules: GUI thread only. TrackPopupMenu runs a modal loop until the menu closes.

#include "platform/framework/geometry.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv::platform {

class Menu;

struct MenuItem {
    int id = 0;           // the command; 0 for separators and sub-menu entries
    std::string text;     // "&" marks the mnemonic letter; "&&" is a plain "&"
    std::string shortcut; // shown on the right, as "Ctrl+S"
    bool enabled = true;
    bool checked = false;
    bool separator = false;
    std::unique_ptr<Menu> submenu; // owned
};

class Menu {
  public:
    Menu();
    ~Menu();
    Menu(Menu&&) noexcept;
    Menu& operator=(Menu&&) noexcept;

    void AppendItem(int id, std::string text, std::string shortcut = {});
    void AppendSeparator();
    // A new, empty sub-menu at the end; the reference stays valid while the item exists.
    Menu& AppendSubMenu(std::string text);
    // Before the item at position; at the end when position is past it.
    void InsertItem(size_t position, int id, std::string text, std::string shortcut = {});
    void InsertSeparator(size_t position);
    // False when there is no item at position.
    bool RemoveItem(size_t position);

    size_t GetItemCount() const noexcept { return items_.size(); }
    MenuItem& item(size_t position) { return items_.at(position); }
    const MenuItem& item(size_t position) const { return items_.at(position); }
    // The item with the id here or in a sub-menu; nullptr when there is none.
    MenuItem* FindItem(int id) noexcept;
    // Both do nothing for an unknown id.
    void EnableItem(int id, bool enabled) noexcept;
    void CheckItem(int id, bool checked) noexcept;

  private:
    std::vector<MenuItem> items_;
};

// Shows the menu at a screen point until the user chooses or dismisses it. The chosen item's id;
// 0 when the menu was dismissed (Escape, a click elsewhere).
int TrackPopupMenu(const Menu& menu, Point screen);

// Key presses for the open pop-up menu (the innermost one when a sub-menu is open), for tests and
// scripts; nothing when no pop-up menu is open. key: a virtual-key code (input.h).
void inject_popup_menu_key(unsigned key);

// Commands bound to keys. flags: mk_shift and mk_control (input.h), and accel_alt.
inline constexpr unsigned accel_alt = 0x10000;
struct Accelerator {
    unsigned key = 0;
    unsigned flags = 0;
    int id = 0;
};
// The command of the first accelerator that matches the key and exactly these modifiers; 0 when
// none does.
int TranslateAccelerator(const std::vector<Accelerator>& table, unsigned key, unsigned flags) noexcept;

// What a command target may change about a command before it is shown or run.
struct CommandUI {
    int id = 0;
    bool enabled = true;
    bool checked = false;
    bool handled = false; // set by the target that answered
};

// One link of the command chain (a view, its frame, the application).
class CommandTarget {
  public:
    virtual ~CommandTarget() = default;
    // True when the command was carried out here.
    virtual bool OnCommand(int id) = 0;
    // Sets ui.handled (and the state) when this target answers for the command.
    virtual void OnUpdateCommandUI(CommandUI& ui) { (void)ui; }
};

// Offers commands to its targets in order, the first that answers wins.
class CommandRouter {
  public:
    // Targets are not owned; they stay alive while added.
    void AddTarget(CommandTarget& target);
    void RemoveTarget(CommandTarget& target) noexcept;
    // A command that no target answers for in its update step is disabled and not run.
    bool Route(int id);
    CommandUI Query(int id);
    // Brings every command item of the menu and its sub-menus up to date before it is shown.
    void UpdateMenu(Menu& menu);

  private:
    std::vector<CommandTarget*> targets_;
};

} // namespace kv::platform
