/*
 * Lets a module load and save its programs, either one at a time or as a whole bank. Menu commands
 * arrive in OnMenuCommand and go to LoadPrograms or SavePrograms, which ask StoresProgramsAsChunk
 * whether the shared program file routines or the class's own routines do the work. A load ends
 * with OnProgramsChanged on both routes. New modules also get a fixed program box size when they
 * are initialised.
 */
#include "model/ug_with_patches.h"

#include "model/doc_services.h"
#include "model/notifier.h"
#include "platform/framework/runtime_class.h"

#include <optional>
#include <utility>

namespace kv {

KV_IMPLEMENT_SERIAL(CUG_with_patches, CUG, 1);

patch_copy_dialog& get_patch_copy_dialog() {
    return detail::service_or_default<patch_copy_dialog>();
}

void set_patch_copy_dialog(patch_copy_dialog* dialog) {
    detail::installed_service<patch_copy_dialog>() = dialog;
}

CUG_with_patches::~CUG_with_patches() = default;

void CUG_with_patches::Initialise(bool loaded) {
    CUG::Initialise(loaded);
    if (loaded) return;
    // A loaded module has returned by now, so the sizes read from its document stay. For a new one
    // the top left corner is kept and just the width and height are replaced, in both views.
    for (const int view_kind : {VIEW_STRUCTURE, VIEW_PANEL}) {
        const DocRect rect = GetViewRect(view_kind);
        SetViewRect(view_kind, DocRect{rect.left, rect.top, rect.left + PROGRAM_BOX_WIDTH,
                                       rect.top + PROGRAM_BOX_HEIGHT + PROGRAM_BOX_TITLE_HEIGHT});
    }
}

void CUG_with_patches::OnMenuCommand(int view_kind, int command_id) {
    switch (command_id) {
    case ID_PATCH_COPY:
        get_patch_copy_dialog().ShowPatchCopy(*this);
        break;
    case ID_LOAD_BANK:
        // The flag is false for the whole bank and true for a single program. The menu has no path
        // to offer, so an empty one is passed on.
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
    if (CKorvantisDocBase* document = GetDocument())
        get_document_link().OpenWindow(*document, *this, VIEW_PANEL, GetTitle(), GetPanelViewKind());
}

void CUG_with_patches::NotifyPatchesChanged() {
    Notify(NOTIFY_PROGRAMS_CHANGED, 0);
}

void CUG_with_patches::SaveProgramFile(bool program_only, const std::string& path) {
    // The last argument is false for saving and true for loading. An empty result ends the call
    // with nothing written.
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
    // Runs after both routes, even when LoadProgramFile got no path and read nothing.
    OnProgramsChanged();
}

void* CUG_with_patches::KeepChunkBuffer(std::vector<uint8_t> bytes) {
    // The member keeps the bytes alive after the call, so the returned pointer holds at most until
    // the next call replaces them. The caller must not free it.
    chunk_buffer_ = std::move(bytes);
    return chunk_buffer_.data();
}

void register_ug_with_patches_class() {
    platform::RegisterRuntimeClass(CUG_with_patches::runtime_class);
}

} // namespace kv
