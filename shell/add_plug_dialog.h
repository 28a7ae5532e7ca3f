#pragma once
// The "Add Plug" dialog of a "Control Plugs" module: which pair of directions the new plug and its
// feature plug get, the plug's type, and the extra text (a list's items, a file kind). OK adds the
// plug pair to the module.
//
// GUI thread only.

#include "platform/gui/dialog.h"

namespace kv {

class CControlPlugs;

class dlg_add_plug final : public platform::DialogHandler {
  public:
    enum : int { IDC_PLUG_PAIR = 1, IDC_PLUG_TYPE = 2, IDC_EXTRA_INFO = 3 };

    explicit dlg_add_plug(CControlPlugs& module) : module_(module) {}
    static const platform::DialogTemplate& Template();

    // Lists the choices and selects the first of each.
    void OnInitDialog(platform::DialogControls& controls) override;
    // Adds the chosen plug pair; an unchosen list counts as its first item.
    bool OnOK(platform::DialogControls& controls) override;

  private:
    CControlPlugs& module_;
};

// Shows the dialog modally on the module (the module's "Add Plug..." command).
void show_add_plug_dialog(CControlPlugs& module);

} // namespace kv
