/*
 * Connects a module's menu commands, painting and clicks to the dialogs, file functions and panel
 * window that serve them. File commands go through LoadPrograms or SavePrograms, which ask
 * StoresProgramsAsChunk whether the shared program-file functions or the module's own methods do
 * the work. Painting and clicking share edit_rect_: DrawProgramBox measures and stores it, and
 * OnOwnerDrawnClick tests against it, so EDIT cannot be hit before the first paint.
 */
#include "model/document/storage/ug_with_patches.h"

#include "model/base/model_services.h"
#include "model/base/notifier.h"
#include "model/document/objects/doc_services.h"
#include "model/parameters/generic_parameter.h"
#include "platform/framework/runtime_class.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

namespace kv {

KV_IMPLEMENT_SERIAL(CUG_with_patches, CUG, 1);

patch_copy_dialog& get_patch_copy_dialog() {
    return installed_or_default(program_model_services().patch_copy);
}

patch_selector_factory& get_patch_selector_factory() {
    return installed_or_default(program_model_services().patch_selectors);
}

CUG_with_patches::~CUG_with_patches() = default;

void CUG_with_patches::Initialise(bool loaded) {
    CUG::Initialise(loaded);
    // A loaded module already has its rectangles, and fitting them here would overwrite its
    // layout.
    if (!loaded) FitModuleRects(*this);
}

void CUG_with_patches::OnMenuCommand(int view_kind, int command_id) {
    switch (command_id) {
    case ID_PATCH_COPY:
        get_patch_copy_dialog().ShowPatchCopy(*this);
        break;
    case ID_LOAD_BANK:
        // The flag is program_only: false handles the whole bank, true the current program. The
        // empty path leaves the choice of file to the user.
        LoadPrograms(false, {});
        break;
    case ID_SAVE_BANK:
        SavePrograms(false, {});
        break;
    case ID_LOAD_PROGRAM:
        LoadPrograms(true, {});
        break;
    case ID_SAVE_PROGRAM:
        SavePrograms(true, {});
        break;
    default:
        CUG::OnMenuCommand(view_kind, command_id);
    }
}

void CUG_with_patches::OpenPanelWindow() {
    // Outside a document there is nothing to open the window, so the request is dropped.
    if (CKorvantisDocBase* document = GetDocument())
        get_document_link().OpenWindow(*document, *this, VIEW_PANEL, GetTitle(), GetPanelViewKind());
}

CVisualOb* CUG_with_patches::CreatePatchSelector(CVisualOb* panel) {
    // The factory takes the panel by reference, so a null panel has to be turned away first.
    if (panel == nullptr) return nullptr;
    CVisualOb* bar = get_patch_selector_factory().CreatePatchSelector(*this, *panel);
    return bar != nullptr ? bar : panel;
}

void CUG_with_patches::DrawProgramBox(owner_drawn_host& /*host*/, owner_drawn_surface& surface) {
    surface.SelectTextStyle("tty");
    generic_parameter* name = FindParameter("Program Name", false);
    generic_parameter* program = FindParameter("Program", false);
    // Both parameters are needed for the text; a module lacking either still gets the EDIT marker
    // and the arrow.
    if (name != nullptr && program != nullptr) {
        char text[300];
        // The parameter counts from 0 and the box from 1, so a value text of "4" is drawn as "  5"
        // and the name. Text without a leading number counts as 0 and shows 1; a long name is cut
        // to fit the buffer.
        std::snprintf(text, sizeof text, "%3d %s", std::atoi(program->get_value_text().c_str()) + 1,
                      name->get_value_text().c_str());
        surface.DrawText(0, 0, text);
    }
    const platform::Size edit = surface.GetTextExtent("EDIT");
    // The right edge is fixed at 126 and the left follows the text width: an extent of 24 by 12
    // gives {102, 20, 126, 32}.
    edit_rect_ = {126 - edit.cx, 20, 126, 20 + edit.cy};
    surface.DrawText(edit_rect_.left, edit_rect_.top, "EDIT");
    // The drop-down arrow: rows a pixel narrower on each side down to the tip, then the outline.
    constexpr owner_drawn_colour fill = 0x009B00;    // green 155
    constexpr owner_drawn_colour outline = 0x00FF00; // green 255
    // Row 0 runs from 118 to 127 and row 4 from 122 to 123, which puts the tip at (122, 6), the
    // lowest corner of the outline.
    for (int row = 0; row <= 4; ++row) surface.FillRect({118 + row, 2 + row, 127 - row, 3 + row}, fill);
    const platform::Point corners[] = {{118, 2}, {126, 2}, {122, 6}, {118, 2}};
    surface.Polyline(corners, outline, 1);
}

void CUG_with_patches::OnOwnerDrawnClick(owner_drawn_host& host, int x, int y) {
    if (x >= edit_rect_.left && x < edit_rect_.right && y >= edit_rect_.top && y < edit_rect_.bottom)
        OpenPanelWindow();
    // These bounds are inclusive, unlike those of EDIT, because the outline has corners at 126 and
    // 6.
    if (x >= 118 && x <= 126 && y >= 2 && y <= 6) {
        if (generic_parameter* name = FindParameter("Program Name", false))
            host.PopupChoiceMenu(host.LocalToWindow({118, 2}), *name);
    }
}

void CUG_with_patches::NotifyPatchesChanged() {
    Notify(NOTIFY_PROGRAMS_CHANGED, 0);
}

void CUG_with_patches::SaveProgramFile(bool program_only, const std::string& path) {
    // The last argument is false for saving and true for loading. When no path comes back, nothing
    // is written.
    if (const std::optional<std::string> target = choose_program_file_path(path, program_only, false))
        save_program_file(*this, program_only, *target);
}

void CUG_with_patches::LoadProgramFile(bool program_only, const std::string& path) {
    if (const std::optional<std::string> source = choose_program_file_path(path, program_only, true))
        load_program_file(*this, program_only, *source);
}

void CUG_with_patches::SavePrograms(bool program_only, const std::string& path) {
    if (StoresProgramsAsChunk())
        SaveProgramFile(program_only, path);
    else
        SaveProgramsOwn(program_only, path);
}

void CUG_with_patches::LoadPrograms(bool program_only, const std::string& path) {
    if (StoresProgramsAsChunk())
        LoadProgramFile(program_only, path);
    else
        LoadProgramsOwn(program_only, path);
    // Also reached when no file was chosen or the load failed, so an override must cope with
    // programs that have not changed.
    OnProgramsChanged();
}

void* CUG_with_patches::KeepChunkBuffer(std::vector<uint8_t> bytes) {
    // The previous block is released here, so a pointer from an earlier call must not be used any
    // more. For an empty block data() may be null.
    chunk_buffer_ = std::move(bytes);
    return chunk_buffer_.data();
}

void register_ug_with_patches_class() {
    platform::RegisterRuntimeClass(CUG_with_patches::runtime_class);
}

} // namespace kv
