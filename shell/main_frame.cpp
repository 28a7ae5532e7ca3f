/*
 * Connects the window's menus, keys, timers, drops and closing to the application behind
 * main_frame_host, which decides what each command does and whether it can run. Menu picks, tool
 * bar buttons and accelerators all end in the host's OnCommand. Menu state is not pushed when
 * something changes: OnInitMenu asks the host for it and writes it into the bar's items. One
 * hidden window carries two timers, the heartbeat that drives the engine's messages and display,
 * and the delayed write of the placement.
 */
#include "shell/main_frame.h"

#include "model/catalogue/module_factory.h"
#include "platform/gui/gui_application.h"
#include "platform/gui/input.h"
#include "platform/gui/menu.h"
#include "shell/bars.h"
#include "shell/commands.h"
#include "shell/insert_menu.h"

#include <optional>

namespace kv {

struct CMainFrame::parts {
    platform::MdiFrame frame;
    std::unique_ptr<CMyToolBar> toolbar;
    CStatusBar status;
    std::unique_ptr<platform::Window> timers; // hidden: carries the frame's timers
};

CMainFrame::CMainFrame(main_frame_host& app) : app_(app), parts_(std::make_unique<parts>()) {
    parts_->toolbar = std::make_unique<CMyToolBar>([this](int id) { app_.OnCommand(id); },
                                                   [this](int id) { return app_.IsCommandEnabled(id); },
                                                   [this](int id) { return app_.IsCommandChecked(id); });
    parts_->frame.AddBar(parts_->toolbar->window(), true);
    parts_->frame.AddBar(parts_->status.window(), false);
    parts_->frame.SetHandler(this);
    parts_->frame.AcceptDrops(true);
    parts_->timers = std::make_unique<platform::Window>(*this);
    parts_->timers->SetTimer(heartbeat_timer, heartbeat_ms);
}

CMainFrame::~CMainFrame() {
    // The timers go first, so no heartbeat calls into the application during teardown; the frame
    // then drops its pointer to this handler before the handler is gone.
    parts_->timers.reset();
    parts_->frame.SetHandler(nullptr);
}

platform::MdiFrame& CMainFrame::frame() noexcept {
    return parts_->frame;
}

CMyToolBar& CMainFrame::toolbar() noexcept {
    return *parts_->toolbar;
}

CStatusBar& CMainFrame::status_bar() noexcept {
    return parts_->status;
}

// The Insert menu is filled before the bar is moved into the frame, as bar must not be used after
// the move.
void CMainFrame::SetMenu(platform::Menu bar) {
    RebuildInsertMenu(bar);
    parts_->frame.SetMenuBar(std::move(bar));
}

// OnTimer kills this timer before writing, so one request does not lead to repeated writes.
void CMainFrame::PlacementChangedLater() {
    parts_->timers->SetTimer(placement_timer, main_frame_host::placement_quiet_ms);
}

void CMainFrame::OnCommand(int id) {
    app_.OnCommand(id);
}

void CMainFrame::OnInitMenu(platform::Menu& bar) {
    // The Insert menu is filled on first use when it holds only its "&Prefab..." item.
    for (size_t i = 0; i < bar.GetItemCount(); ++i) {
        // One or two items count as unfilled; with three or more the menu is kept, which saves
        // building it at each opening.
        platform::MenuItem& item = bar.item(i);
        if (item.submenu && item.submenu->GetItemCount() > 0 && item.submenu->item(0).id == ID_PREFAB_MAIN &&
            item.submenu->GetItemCount() < 3)
            RebuildInsertMenu(bar);
    }
    // The lambda receives itself as an argument because it cannot name itself to recurse into
    // submenus.
    const auto update = [this](auto& self, platform::Menu& menu) -> void {
        for (size_t i = 0; i < menu.GetItemCount(); ++i) {
            platform::MenuItem& item = menu.item(i);
            if (item.submenu) {
                self(self, *item.submenu);
            } else if (!item.separator) {
                item.enabled = app_.IsCommandEnabled(item.id);
                item.checked = app_.IsCommandChecked(item.id);
                // Undo and Redo name the step they take.
                if (item.id == ID_EDIT_UNDO || item.id == ID_EDIT_REDO)
                    item.text = app_.GetCommandText(item.id);
            }
        }
    };
    update(update, bar);
    // The recent files in place of the "Recent File" item of the File menu.
    for (size_t i = 0; i < bar.GetItemCount(); ++i) {
        platform::MenuItem& top = bar.item(i);
        if (!top.submenu || top.submenu->GetItemCount() == 0 || top.submenu->item(0).id != ID_FILE_NEW)
            continue;
        platform::Menu& menu = *top.submenu;
        std::optional<size_t> first;
        // k stays put after a removal, since the next item has moved into its place.
        for (size_t k = 0; k < menu.GetItemCount();) {
            const int id = menu.item(k).id;
            if (id >= ID_FILE_MRU_FIRST && id < ID_FILE_MRU_FIRST + main_frame_host::recent_file_count) {
                if (!first) first = k;
                menu.RemoveItem(k);
            } else {
                ++k;
            }
        }
        // The old entries mark where the new ones go, so a menu without one is left alone. This is
        // why an empty list still gets a disabled placeholder carrying ID_FILE_MRU_FIRST: without
        // it the position would be lost for the next opening.
        if (!first) continue;
        const std::vector<std::string>& recent = app_.GetRecentFiles();
        if (recent.empty()) {
            menu.InsertItem(*first, ID_FILE_MRU_FIRST, "Recent File");
            menu.item(*first).enabled = false;
        }
        // The list must not exceed recent_file_count, or the surplus ids would fall outside the
        // range removed above.
        for (size_t k = 0; k < recent.size(); ++k) {
            // An '&' in a name is shown, not taken as the mnemonic.
            std::string shown = recent[k];
            // Stepping by two passes the doubled pair: in "A&B" the '&' at 1 gives "A&&B" and the
            // search resumes at 3.
            for (size_t p = 0; (p = shown.find('&', p)) != std::string::npos; p += 2) shown.insert(p, "&");
            menu.InsertItem(*first + k, ID_FILE_MRU_FIRST + static_cast<int>(k),
                            "&" + std::to_string(k + 1) + " " + shown);
        }
    }
}

bool CMainFrame::OnKeyDown(unsigned key, unsigned flags) {
    if (key == platform::vk_space && flags == 0) {
        app_.OnPlayKey();
        return true;
    }
    const int id = platform::TranslateAccelerator(main_accelerators(), key, flags);
    if (id == 0) return false;
    // A disabled command's key still counts as handled.
    if (app_.IsCommandEnabled(id)) app_.OnCommand(id);
    return true;
}

void CMainFrame::OnPlacementChanged(const platform::Rect& normal, bool maximised) {
    app_.SetWindowPlacement(maximised, normal);
}

// Cancelling the save question keeps the frame open; only after it is settled is the quit noted
// and the loop ended.
bool CMainFrame::OnCloseQuery() {
    if (!app_.SaveModified()) return false;
    app_.NoteQuitAsked();
    platform::quit_event_loop(0);
    return true;
}

// Each file replaces the document before it, so the last one opened stays; a cancel or failure
// skips the rest.
void CMainFrame::OnDropFiles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths)
        if (!app_.OpenDocumentFile(path)) break;
}

void CMainFrame::OnTimer(unsigned id) {
    if (id == heartbeat_timer) {
        // The engine's messages are pumped before its state is shown, so the display reflects what
        // they changed.
        app_.OnHeartbeat();
        app_.PumpEngineMessages();
        app_.ShowEngineState();
    } else if (id == placement_timer) {
        parts_->timers->KillTimer(placement_timer);
        app_.WritePlacement();
    }
}

// The menu is recognised by its first item's id, wherever it stands in the bar, and emptied before
// filling so that repeated calls add no duplicates.
void RebuildInsertMenu(platform::Menu& bar) {
    for (size_t i = 0; i < bar.GetItemCount(); ++i) {
        platform::MenuItem& item = bar.item(i);
        if (!item.submenu || item.submenu->GetItemCount() == 0 || item.submenu->item(0).id != ID_PREFAB_MAIN)
            continue;
        *item.submenu = platform::Menu();
        BuildInsertMenu(*item.submenu, ID_INSERT_MAIN_FIRST, INSERT_MASK_PANEL | INSERT_MASK_STRUCTURE,
                        ModuleFactory::Instance());
    }
}

} // namespace kv
