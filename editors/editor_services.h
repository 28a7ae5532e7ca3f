#pragma once
// What the module editors call of the layers above them, in the editors' record of the services
// the program installs at start-up (common/app_services.h tells the rules every record keeps).
//
// GUI thread only.

#include "common/app_services.h"

namespace kv {

class CControlPlugs;
class CPanelBox2;
class CPattSeq;
class CPortal;
class CVisualOb;
class control_visual_builder;
class indicator_visual_services;
class sequencer_panel_maker;
class tab_box_visual_maker;

// Open the pattern copy dialog of a sequencer and the "Add Plug" dialog of a control-plugs module.
using pattern_copy_hook = void (*)(CPattSeq& sequencer);
using add_plug_dialog_fn = void (*)(CControlPlugs& module);
// The panel pictures of a group box and of a sub panel (the caller owns them).
using panel_box_visual_maker = CVisualOb* (*)(CPanelBox2& box);
using portal_visual_maker = CVisualOb* (*)(CPortal& portal);

struct editor_services {
    // The pattern copy dialog (editors/pattern_sequencer.h) and "Add Plug"
    // (editors/small_modules.h); null: the command does nothing.
    pattern_copy_hook pattern_copy = nullptr;
    add_plug_dialog_fn add_plug = nullptr;
    // What the panels make for the editors' modules on a front panel: a panel control's box and
    // widgets (editors/control.h), an indicator's widget (editors/indicators.h) and a sequencer's
    // panel (editors/pattern_sequencer.h); null: they show nothing of their own there.
    control_visual_builder* control_visuals = nullptr;
    indicator_visual_services* indicator_visuals = nullptr;
    sequencer_panel_maker* sequencer_panels = nullptr;
    // The panel items' pictures: a group box's (editors/panel_box.h), a sub panel's
    // (editors/portal.h) and a tab box's (editors/tab_box.h); null: they show nothing.
    panel_box_visual_maker panel_box_visuals = nullptr;
    portal_visual_maker portal_visuals = nullptr;
    tab_box_visual_maker* tab_box_visuals = nullptr;
};

// The process's editors record.
editor_services& program_editor_services() noexcept;

} // namespace kv
