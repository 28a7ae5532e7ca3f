#include "model/undo/command_mgr.h"

#include "model/document/container.h"
#include "model/document/objects/doc_ob.h"
#include "model/document/objects/engine_suspend_guard.h"
#include "model/document/objects/ug.h"
#include "platform/framework/archive.h"

namespace kv {

namespace {
constexpr size_t snapshot_buffer = 4096;
} // namespace

// --- Document side ----------------------------------------------------------------------------

void CKorvantisDocBase::WriteSnapshot(platform::MemFile& file) {
    // A copy in progress would make plugs store only the selected wires.
    CDocOb::SetSelectionContainer(nullptr);
    file_version_scope version(CDocOb::current_file_version);
    file.Seek(0, platform::File::SeekFrom::begin);
    platform::Archive ar(file, platform::Archive::Mode::store, snapshot_buffer);
    ar.WriteObject(main_container_.get());
    ar.Close();
}

void CKorvantisDocBase::RestoreSnapshot(platform::MemFile& file) {
    if (!main_container_) return;
    std::unique_ptr<CContainer> read;
    {
        file_version_scope version(CDocOb::current_file_version);
        file.Seek(0, platform::File::SeekFrom::begin);
        platform::Archive ar(file, platform::Archive::Mode::load, snapshot_buffer);
        try {
            read = ar.ReadOwned<CContainer>();
            if (!read)
                throw platform::ArchiveException(platform::ArchiveException::Cause::bad_class, "",
                                                 "the snapshot holds no container");
        } catch (...) {
            // Whatever the read throws (a damaged snapshot, memory) goes on to the caller, once the
            // objects read so far and claimed by no one are deleted.
            ar.Abort();
            throw;
        }
    }
    // The old patch goes before the new one initialises, so the two never register side by side.
    main_container_.reset();
    main_container_ = std::move(read);
    main_container_->SetDocument(this);
    main_container_->Attach(nullptr);
    ready_ = 0;
    main_container_->Initialise(true);
    ready_ = 1;
    main_container_->AddWindowFlag(WINDOW_FLAG_STRUCTURE);
    main_container_->ReopenWindows();
}

// --- Checkpoints ------------------------------------------------------------------------------

Checkpoint::Checkpoint(CKorvantisDocBase& doc, std::string text)
    : description(std::move(text)), document(&doc) {
    document->WriteSnapshot(snapshot);
}

CommandMgr::CommandMgr(CKorvantisDocBase& document) : document_(document) {}

void CommandMgr::Clear() {
    checkpoints_.clear();
    drag_pending_ = false;
    if (document_.GetMainContainer() != nullptr) {
        checkpoints_.push_front(std::make_unique<Checkpoint>(document_, ""));
        current_ = 0;
    }
    UpdateMenuTexts();
}

void CommandMgr::TakeCheckpoint(const std::string& description) {
    if (!enabled_ || document_.GetMainContainer() == nullptr) return;
    // The snapshot is taken before anything is dropped, so a failed write keeps the history.
    auto checkpoint = std::make_unique<Checkpoint>(document_, description);
    if (!checkpoints_.empty()) checkpoints_.erase(checkpoints_.begin(), checkpoints_.begin() + current_);
    checkpoints_.push_front(std::move(checkpoint));
    current_ = 0;
    while (checkpoints_.size() > max_checkpoints) checkpoints_.pop_back();
    UpdateMenuTexts();
}

bool CommandMgr::CanUndo() const {
    return enabled_ && !checkpoints_.empty() && current_ + 1 < checkpoints_.size();
}

bool CommandMgr::CanRedo() const {
    return enabled_ && !checkpoints_.empty() && current_ > 0;
}

void CommandMgr::Undo() {
    if (!checkpoints_.empty() && current_ + 1 < checkpoints_.size()) Restore(current_ + 1);
    UpdateMenuTexts();
}

void CommandMgr::Redo() {
    if (!checkpoints_.empty() && current_ > 0) Restore(current_ - 1);
    UpdateMenuTexts();
}

void CommandMgr::Restore(size_t index) {
    const EngineSuspendGuard suspend;
    Checkpoint& checkpoint = *checkpoints_[index];
    // A snapshot that cannot be read leaves the patch and the position as they were.
    checkpoint.document->RestoreSnapshot(checkpoint.snapshot);
    current_ = index;
}

void CommandMgr::CommitDragCheckpoint() {
    if (!drag_pending_) return;
    drag_pending_ = false;
    TakeCheckpoint("Drag Selection");
}

void CommandMgr::ExecuteObjectCommand(CDocOb& object, int view_kind, int command,
                                      const std::string& description) {
    object.OnMenuCommand(view_kind, command);
    if (!description.empty()) TakeCheckpoint(description);
}

void CommandMgr::SetEnabled(bool enabled) {
    enabled_ = enabled;
    Clear();
}

void CommandMgr::UpdateMenuTexts() {
    if (checkpoints_.empty()) {
        undo_text_.clear();
        redo_text_ = "Redo";
        return;
    }
    undo_text_ = "Undo " + checkpoints_[current_]->description;
    redo_text_ = current_ > 0 ? "Redo " + checkpoints_[current_ - 1]->description : "Redo";
}

} // namespace kv
