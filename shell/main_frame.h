#pragma once
// The window program's main frame, answering to the application object (shell/korvantis_app.h).
//
// GUI thread.

#include "platform/gui/mdi_frame.h"
#include "platform/gui/window.h"

#include <memory>
#include <string>
#include <vector>

namespace kv {

class CKorvantisApp;

// The main frame: the toolkit's frame with the menu bar, tool bar and status bar, the heartbeat
// timer and the quiet timer of the placement.
class CMainFrame : public platform::MdiFrameHandler, public platform::WindowHandler {
  public:
    static constexpr unsigned heartbeat_timer = 1;
    static constexpr unsigned placement_timer = 2;
    static constexpr int heartbeat_ms = 50;

    explicit CMainFrame(CKorvantisApp& app);
    ~CMainFrame() override;

    platform::MdiFrame& frame() noexcept;
    class CMyToolBar& toolbar() noexcept;
    class CStatusBar& status_bar() noexcept;
    // Refills the Insert menu of the bar and sets it.
    void SetMenu(platform::Menu bar);
    void PlacementChangedLater();

    // MdiFrameHandler
    void OnCommand(int id) override;
    void OnInitMenu(platform::Menu& bar) override;
    bool OnKeyDown(unsigned key, unsigned flags) override;
    void OnPlacementChanged(const platform::Rect& normal, bool maximised) override;
    bool OnCloseQuery() override;
    void OnDropFiles(const std::vector<std::string>& paths) override;
    // WindowHandler of the timer window (its keys are the frame's, above)
    using platform::WindowHandler::OnKeyDown;
    void OnTimer(unsigned id) override;

  private:
    struct parts;
    CKorvantisApp& app_;
    std::unique_ptr<parts> parts_;
};

// Fills the menu bar's Insert menu (the sub-menu whose first item is "&Prefab...") from the
// catalogue.
void RebuildInsertMenu(platform::Menu& bar);

} // namespace kv
