#pragma once
// The small modal dialogs that edit one object of the document: "Connect" makes one wire from a
// plug of a module, "Select" selects one child of a container. Each is a dialog handler (what
// the dialog lists and what OK does) over the controls of platform/gui/dialog.h, so tests drive
// it with the controls in memory; DoModal shows it in a window.
//
// A dialog lives for its modal loop and holds its object without owning it; nothing changes
// before OK.
//
// GUI thread only.

#include "platform/gui/dialog.h"

namespace kv {

class CContainer;
class CUG;

class dlg_connect_ug final : public platform::DialogHandler {
  public:
    enum : int {
        IDC_TO_MODULE = 1052,
        IDC_TO_PLUG = 1053,
        IDC_FROM_PLUG = 1054,
        IDC_FROM_HINT = 1044,
        IDC_TO_HINT = 1045,
    };

    explicit dlg_connect_ug(CUG& module) : module_(module) {}
    static const platform::DialogTemplate& Template();

    // "From Plug": the module's plugs but its property-only ones; "To Module": the modules
    // beside it in its container, itself included.
    void OnInitDialog(platform::DialogControls& controls) override;
    // A new module or from-plug fills "To Plug" again; a chosen plug shows its hint.
    void OnSelChange(platform::DialogControls& controls, int id) override;
    // Joins the two chosen plugs (the connection rules may refuse, with their message); the
    // dialog closes either way.
    bool OnOK(platform::DialogControls& controls) override;

    platform::DialogResult DoModal();

  private:
    // The plugs of the chosen module that could take a wire from the chosen from-plug: the same
    // datatype, the other direction, never property-only.
    void FillToPlugs(platform::DialogControls& controls);

    CUG& module_;
};

class dlg_select_module final : public platform::DialogHandler {
  public:
    enum : int { IDC_CHILDREN = 1056 };

    explicit dlg_select_module(CContainer& container) : container_(container) {}
    static const platform::DialogTemplate& Template();

    // Every child of the container: modules by title, wires as "Line".
    void OnInitDialog(platform::DialogControls& controls) override;
    // The chosen child becomes the container's only selected one; nothing without a choice.
    bool OnOK(platform::DialogControls& controls) override;

    platform::DialogResult DoModal();

  private:
    CContainer& container_;
};

// The "Connect" dialog on the module, modal; installed as the model's connect-dialog opener.
void show_connect_dialog(CUG& module);

} // namespace kv
