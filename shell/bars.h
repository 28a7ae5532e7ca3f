#pragma once
// The main frame's tool bar (the icon strip of our resources with the CPU-load display in place
// of its placeholder button) and its status bar (a message pane and the CAP, NUM and SCRL panes).
//
// GUI thread.

#include "platform/gui/window.h"
#include "shell/cpu_load_wnd.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv {

class CMyToolBar : public platform::WindowHandler {
  public:
    static constexpr int height = 28;
    static constexpr int button_width = 23;
    static constexpr int button_height = 22;
    static constexpr int separator_width = 8;
    static constexpr int cpu_width = 102;

    // run: carries out a command; enabled: whether a command may run now; checked: whether a
    // button shows a switch that is on (drawn pressed in). Null checked: none is.
    CMyToolBar(std::function<void(int)> run, std::function<bool(int)> enabled,
               std::function<bool(int)> checked = {});
    ~CMyToolBar() override;

    platform::Window& window() noexcept { return *window_; }
    CMyCpuLoadWnd& cpu() noexcept { return cpu_; }
    // Repaints the buttons whose enabled or checked state changed.
    void UpdateButtons();
    // The command of the button at a client point; 0 for none.
    int ButtonAt(int x, int y) const;
    // Whether the button is drawn pressed in as a switch that is on, as of the last update.
    bool IsButtonChecked(int id) const;
    // The button's rectangle in client coordinates; empty for a command without a button.
    platform::Rect ButtonRect(int id) const;

    void OnPaint(platform::DeviceContext& dc) override;
    void OnLButtonDown(unsigned flags, int x, int y) override;
    void OnLButtonUp(unsigned flags, int x, int y) override;

  private:
    struct button {
        int id = 0;
        platform::Rect rect;
        bool enabled = true;
        bool checked = false;
    };
    std::function<void(int)> run_;
    std::function<bool(int)> enabled_;
    std::function<bool(int)> checked_;
    std::vector<button> buttons_;
    int pressed_ = 0;
    CMyCpuLoadWnd cpu_;
    std::unique_ptr<platform::Window> window_;
    std::unique_ptr<platform::Window> cpu_window_;
};

class CStatusBar : public platform::WindowHandler {
  public:
    static constexpr int height = 22;

    CStatusBar();
    ~CStatusBar() override;
    platform::Window& window() noexcept { return *window_; }
    void SetText(const std::string& text);
    const std::string& GetText() const noexcept { return text_; }
    void OnPaint(platform::DeviceContext& dc) override;

  private:
    std::string text_;
    std::unique_ptr<platform::Window> window_;
};

// The icon of a tool-bar command from the icon strip, 16 x 15 pixels (0x00RRGGBB), the button
// face where the icon leaves it; empty when the strip has none for the command.
platform::Surface toolbar_icon(int id);

} // namespace kv
