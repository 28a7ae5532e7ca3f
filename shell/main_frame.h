#pragma once
// The window program's main frame, answering to the application object (shell/korvantis_app.h)
// through main_frame_host.
//
// GUI thread.

#include "platform/gui/mdi_frame.h"
#include "platform/gui/window.h"

#include "platform/framework/geometry.h"

#include <memory>
#include <string>
#include <vector>

namespace kv {

// What the frame asks of the application: its commands, the files dropped or closed, the
// heartbeat and the placement. The application object answers it.
class main_frame_host {
  public:
    // The recent files the File menu lists.
    static constexpr int recent_file_count = 8;
    // The quiet time after the last move or size of the frame before its placement is written.
    static constexpr int placement_quiet_ms = 2000;

    virtual void OnCommand(int id) = 0;
    virtual bool IsCommandEnabled(int id) = 0;
    virtual bool IsCommandChecked(int id) = 0;
    // The label of "&Undo" and "&Redo".
    virtual std::string GetCommandText(int id) const = 0;
    virtual const std::vector<std::string>& GetRecentFiles() const = 0;
    // Space: the engine started or stopped, and shown so.
    virtual void OnPlayKey() = 0;
    // Each tick of the frame's heartbeat (heartbeat_ms), in this order.
    virtual void OnHeartbeat() = 0;
    virtual void PumpEngineMessages() = 0;
    virtual void ShowEngineState() = 0;
    virtual void SetWindowPlacement(bool maximised, const platform::Rect& normal) = 0;
    // placement_quiet_ms after the last change of the placement.
    virtual void WritePlacement() = 0;
    // The frame is asked to close: false when the user cancelled the save question.
    virtual bool SaveModified() = 0;
    virtual void NoteQuitAsked() = 0;
    // A file dropped on the frame: false ends the files dropped with it.
    virtual bool OpenDocumentFile(const std::string& path) = 0;

  protected:
    ~main_frame_host() = default;
};

// The main frame: the toolkit's frame with the menu bar, tool bar and status bar, the heartbeat
// timer and the quiet timer of the placement.
class CMainFrame : public platform::MdiFrameHandler, public platform::WindowHandler {
  public:
    static constexpr unsigned heartbeat_timer = 1;
    static constexpr unsigned placement_timer = 2;
    static constexpr int heartbeat_ms = 50;

    explicit CMainFrame(main_frame_host& app);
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
    main_frame_host& app_;
    std::unique_ptr<parts> parts_;
};

// Fills the menu bar's Insert menu (the sub-menu whose first item is "&Prefab...") from the
// catalogue.
void RebuildInsertMenu(platform::Menu& bar);

} // namespace kv
