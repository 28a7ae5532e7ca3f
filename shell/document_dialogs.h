#pragma once
// Small modal dialogs that edit one value of the document or a few run-time switches:
// "Assign Controller" (a parameter's MIDI controller: CC, RPN, NRPN or none), "Patch Copy" (the
// current patch of a module to a range of programs), "File properties" (the document's message
// on open and auto play) and "Debug Options" (the engine's debugging switches and trace window).
// Each is a page handler over platform/gui/property_sheet.h, so tests drive it with the controls
// in memory; each holds its object without owning it and changes nothing before its OK.
//
// GUI thread only.

#include "model/document/storage/ug_with_patches.h"
#include "model/parameters/param_services.h"
#include "platform/gui/property_sheet.h"

#include <cstdint>

namespace kv {

class CKorvantisAppBase;
class CKorvantisDocBase;
class CUG_with_patches;

// The packed controller code: -1 none, else the kind in the top byte and the number below it.
enum : int32_t { CONTROLLER_KIND_CC = 2, CONTROLLER_KIND_RPN = 3, CONTROLLER_KIND_NRPN = 4 };

class dlg_assign_controller final : public platform::PageHandler {
  public:
    enum : int {
        IDC_NUMBER = 1044,
        IDC_NUMBER_SPIN = 1029,
        IDC_RPN = 1073,
        IDC_CC = 1074,
        IDC_NRPN = 1075,
        IDC_NONE = 1076,
    };
    // The kinds as the radio group numbers them.
    enum kind_t : int { kind_cc = 0, kind_rpn = 1, kind_nrpn = 2, kind_none = 3 };

    explicit dlg_assign_controller(variable_base<int, MetaData_none>& controller) : controller_(controller) {}
    static const platform::PageTemplate& Template();
    // The code a kind and number make; the number is masked to the kind's width, not checked.
    static int32_t MakeCode(kind_t kind, int number) noexcept;

    void OnInitDialog(platform::PageControls& controls) override;
    void OnCommand(platform::PageControls& controls, int id) override;
    bool OnApply(platform::PageControls& controls) override;

  private:
    void OnKindChanged(platform::PageControls& controls);
    kind_t checked_kind(platform::PageControls& controls);

    variable_base<int, MetaData_none>& controller_;
};

class dlg_patch_mgr final : public platform::PageHandler {
  public:
    enum : int { IDC_FIRST = 1034, IDC_LAST = 1035, IDC_FIRST_SPIN = 1029, IDC_LAST_SPIN = 1030 };

    explicit dlg_patch_mgr(CUG_with_patches& module) : module_(module) {}
    static const platform::PageTemplate& Template();

    // Both fields show the program after the current one, numbered from 1.
    void OnInitDialog(platform::PageControls& controls) override;
    // "Copy ->": both fields must hold 1..128 (else a message, and the dialog stays open); the
    // current patch goes to every program of the range but the current one.
    bool OnApply(platform::PageControls& controls) override;

  private:
    // The module's current program, from 0.
    int current_program();

    CUG_with_patches& module_;
};

class dlg_doc_prop final : public platform::PageHandler {
  public:
    enum : int { IDC_OPEN_MESSAGE = 1023, IDC_AUTO_PLAY = 1040 };

    explicit dlg_doc_prop(CKorvantisDocBase& document) : document_(document) {}
    static const platform::PageTemplate& Template();

    void OnInitDialog(platform::PageControls& controls) override;
    // A changed message marks the document modified; the auto-play flag alone does not.
    bool OnApply(platform::PageControls& controls) override;

  private:
    CKorvantisDocBase& document_;
};

class dlg_debug_options final : public platform::PageHandler {
  public:
    enum : int {
        IDC_DISABLE_VOICE_SUSPEND = 1032,
        IDC_TRACE_ONE_OFF = 1033,
        IDC_TRACE_POLY_SETUP = 1034,
        IDC_TRACE_STAT_CHANGES = 1035,
        IDC_TRACE_FUNC_CHANGES = 1036,
        IDC_RANDOMISE_BLOCK_SIZE = 1037,
        IDC_BLOCK_BOUNDARY_CHECK = 1038,
        IDC_EXCLUSIVE_MODE = 1039,
        IDC_VALUES_CHECK = 1040,
        IDC_TRACE_TO = 1045,
        IDC_TRACE_FROM = 1046,
    };

    explicit dlg_debug_options(CKorvantisAppBase& host) : host_(host) {}
    static const platform::PageTemplate& Template();

    void OnInitDialog(platform::PageControls& controls) override;
    // The trace-window ends must be whole numbers (else a message, and the dialog stays open).
    bool OnApply(platform::PageControls& controls) override;

  private:
    CKorvantisAppBase& host_;
};

// The dialogs in their windows, modal.
void show_assign_controller(variable_base<int, MetaData_none>& controller);
void show_document_properties(CKorvantisDocBase& document);
void show_debug_options(CKorvantisAppBase& host);

// Installed by the window program: "Patch Copy" for modules with patches, and what the
// parameters ask of the application (the "Assign Controller" dialog among it).
class shell_dialog_services final : public patch_copy_dialog, public ParamAppServices {
  public:
    void ShowPatchCopy(CUG_with_patches& module) override;
    void restart_engine_if_running() override;
    void assign_controller(PatchParameter_base* object,
                           variable_base<int, MetaData_none>& controller) override;
};

} // namespace kv
