#pragma once
// CUG_with_patches: a module that keeps a bank of programs (containers with their 128 patches,
// hosted plug-in modules). It answers the program interface of program_file.h (program
// count and names, an opaque data chunk, unique id and version) and saves and loads its current
// program ("fxp") or its whole bank ("fxb") through it. The defaults describe a module with 128
// programs and no data; subclasses give the data.
//
// Such a module draws its own program box (128 x 50: the current program and its name, an "EDIT"
// marker opening the panel window, a drop-down arrow with the programs) through its owner-drawn
// part, so that documents keep it without any panels; the views show it in a painted host. The
// patch selector bar that decorates the module's panel lives with the panels, which install it
// (patch_selector_factory); headless, a panel goes undecorated.
//
// Ownership: the module owns the chunk buffer that its latest GetChunk handed out (see
// KeepChunkBuffer). Stored layout: CUG's; nothing of its own.
//
// GUI thread only.

#include "model/base/model_services.h"
#include "model/document/objects/owner_drawn_services.h"
#include "model/document/objects/ug.h"
#include "model/document/storage/program_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

class CUG_with_patches;

// Menu command ids of modules with programs. The panel's program selector offers the four file
// commands as "Load Bank", "Save Bank", "Load Inst" and "Save Inst".
enum : int {
    ID_PATCH_COPY = 32788,
    ID_LOAD_BANK = 34909,
    ID_SAVE_BANK = 34910,
    ID_LOAD_PROGRAM = 34911,
    ID_SAVE_PROGRAM = 34912,
};

// Size of the owner-drawn program box on the panel.
inline constexpr int PROGRAM_BOX_WIDTH = 128;
inline constexpr int PROGRAM_BOX_HEIGHT = 50;
// A module box is this much taller than the item it shows (its title bar).
inline constexpr int PROGRAM_BOX_TITLE_HEIGHT = 16;

// The shell's modal "Patch Copy" dialog, which copies the current patch to a range through
// CopyCurrentPatchTo. The shell puts it in the services record; without it the command does
// nothing.
class patch_copy_dialog {
  public:
    virtual ~patch_copy_dialog() = default;
    virtual void ShowPatchCopy(CUG_with_patches& /*module*/) {}
};

patch_copy_dialog& get_patch_copy_dialog();

// The panels' patch selector bar: a bar of program, channel, file and copy controls above a
// module's panel. The program installs it; the default decorates nothing.
class patch_selector_factory {
  public:
    virtual ~patch_selector_factory() = default;
    // A new bar (owned by whoever adds it to a parent) holding the panel as its item, the panel's
    // tab index 0; null when there is no bar to make.
    virtual CVisualOb* CreatePatchSelector(CUG_with_patches& /*module*/, CVisualOb& /*panel*/) {
        return nullptr;
    }
};

// The installed bar maker (program_model_services().patch_selectors), or one that makes none.
patch_selector_factory& get_patch_selector_factory();

class CUG_with_patches : public CUG, public program_owner, public hasOwnerDrawn {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit CUG_with_patches(Module_Info* record = nullptr) : CUG(record), hasOwnerDrawn(*this, false) {}
    ~CUG_with_patches() override;

    // CUG's; a new or pasted module (loaded false) then gets structure and panel boxes the size
    // of the program box with its title bar, from their top-left corners.
    void Initialise(bool loaded) override;
    // 32788 the "Patch Copy" dialog; 34909/34910 load/save the bank, 34911/34912 load/save the
    // current program, asking the user for the file; other ids as CUG.
    void OnMenuCommand(int view_kind, int command_id) override;

    // --- Program operations -------------------------------------------------------------------
    // After the programs were loaded from a file.
    virtual void OnProgramsChanged() {}
    // True when the programs go into files as the chunk; false when the module writes its files
    // itself (SaveProgramsOwn, LoadProgramsOwn).
    virtual bool StoresProgramsAsChunk() { return true; }
    // The document opens a panel window on the module captioned with its title.
    virtual void OpenPanelWindow();
    virtual void CopyCurrentPatchTo(int /*first*/, int /*last*/) {}
    // The module's own file forms; path empty: the module asks the user.
    virtual void SaveProgramsOwn(bool /*program_only*/, const std::string& /*path*/) {}
    virtual void LoadProgramsOwn(bool /*program_only*/, const std::string& /*path*/) {}

    // program_owner: 128 nameless programs without data, id and version 0.
    int32_t GetUniqueId() override { return 0; }
    int32_t GetVersion() override { return 0; }
    void SetProgramName(const std::string& /*name*/) override {}
    std::string GetProgramName() override { return {}; }
    int GetProgramCount() override { return 128; }
    int32_t GetChunk(void** /*data*/, bool /*program_only*/) override { return 0; }
    int SetChunk(void* /*data*/, int32_t /*size*/, bool /*program_only*/) override { return 0; }

    // Window kind of the module's panel window.
    virtual int GetPanelViewKind() { return VIEW_PANEL; }
    // The panel visual wrapped in the patch selector bar of this module; the panel itself when no
    // bar can be made (nothing installed, or no panel).
    CVisualOb* CreatePatchSelector(CVisualOb* panel);

    // --- The program box ----------------------------------------------------------------------
    platform::Size GetOwnerDrawnSize() override { return {PROGRAM_BOX_WIDTH, PROGRAM_BOX_HEIGHT}; }
    void OnOwnerDrawnPaint(owner_drawn_host& host, owner_drawn_surface& surface) override {
        DrawProgramBox(host, surface);
    }
    void OnOwnerDrawnLButtonDown(owner_drawn_host& host, unsigned /*flags*/, int x, int y) override {
        OnOwnerDrawnClick(host, x, y);
    }
    // The current program as "%3d %s" (counting from 1) at the top left in the skin's "tty" style
    // when the module has both "Program" and "Program Name", "EDIT" at the right, and the
    // drop-down arrow in the top right corner (118..126, 2..6).
    void DrawProgramBox(owner_drawn_host& host, owner_drawn_surface& surface);
    // Box coordinates. On the EDIT marker: the panel window opens. On the arrow: the "Program
    // Name" choices pop up there, and the one picked becomes the current program.
    void OnOwnerDrawnClick(owner_drawn_host& host, int x, int y);
    // Where "EDIT" was drawn last (right and bottom exclusive); empty before the first paint.
    const platform::Rect& GetEditRect() const noexcept { return edit_rect_; }

    // --- Files --------------------------------------------------------------------------------
    // Observers hear code 28.
    void NotifyPatchesChanged();
    // The program file (program_only) or the bank file to or from path; an empty path asks the
    // user, a partial one is completed with the kind's extension and folder. Failures are told to
    // the user and leave the module and the old file as they were.
    void SaveProgramFile(bool program_only, const std::string& path);
    void LoadProgramFile(bool program_only, const std::string& path);
    // The file forms above when the module stores its programs as a chunk, else its own.
    void SavePrograms(bool program_only, const std::string& path);
    // As SavePrograms; then OnProgramsChanged, whatever happened.
    void LoadPrograms(bool program_only, const std::string& path);

  protected:
    // For a GetChunk that builds its block: the module keeps the bytes (dropping the block of the
    // previous call) and returns where they are. They stay valid until the next call or the
    // module's end.
    void* KeepChunkBuffer(std::vector<uint8_t> bytes);

  private:
    std::vector<uint8_t> chunk_buffer_;
    platform::Rect edit_rect_{};
};

// Registers the runtime class with the archive reader; a second call does nothing.
void register_ug_with_patches_class();

} // namespace kv
