#pragma once
// The panes a hosted plug-in's panel shows:
// - CControlClient_vst1: a table of the plug-in's parameters for a plug-in without an editor of
//   its own: a header row "Name", "Value", "Units", then one row per parameter that follows the
//   programs, with its name (and MIDI controller), its control and its units. Only the value
//   controls take tab stops, in row order. Built once.
// - CControlClient_vst2: a child window into which the plug-in draws its own editor. The plug-in
//   is given the window system's id of that window; its editor is closed before the window goes,
//   since the editor's own windows live inside it.
//
// vst_panes_service installs the factory the plug-in module builds its panel through, for its
// lifetime.
//
// GUI thread only.

#include "hosting/vst_plugin_module.h"
#include "panels/group.h"
#include "panels/wnd_ob.h"

namespace kv {

class VST_Wrapper;

class CControlClient_vst1 : public CGroup {
  public:
    explicit CControlClient_vst1(Ctl_VST_Plugin& module);
    // The window's colour under the table, then the row separators.
    void Draw(platform::DeviceContext& dc) override;
    // A table of fixed rows, never laid out by hand: its knobs turn also while the object shown
    // can be edited.
    bool InEditMode() override { return false; }
};

class CControlClient_vst2 : public CWndOb {
  public:
    // The wrapper is not owned and must outlive the pane.
    explicit CControlClient_vst2(VST_Wrapper& wrapper);
    // Closes the editor (the plug-in is told also when it was never opened).
    ~CControlClient_vst2() override;

    // The plug-in's editor rectangle; 20 by 20 when it gives none.
    VisualSize GetPreferredSize() override;
    // Makes the child window under the nearest window and opens the editor in it; when the window
    // gets no id from the window system, nothing more happens.
    void Open() override;
    // The editor first, then the window it lives in.
    void Close() override;

  private:
    VST_Wrapper& wrapper_;
};

class vst_panes_service final : public vst_panel_factory {
  public:
    vst_panes_service();
    ~vst_panes_service() override;
    vst_panes_service(const vst_panes_service&) = delete;
    vst_panes_service& operator=(const vst_panes_service&) = delete;

    // A scrolling frame sized to the pane, owned by the host: the editor pane for a plug-in that
    // has an editor, else the table.
    void BuildPanel(CVisualOb& host, Ctl_VST_Plugin& module) override;
};

} // namespace kv
