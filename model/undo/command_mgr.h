#pragma once
// Undo and redo of a document by whole-patch snapshots. After every edit that should be undoable
// its caller takes a checkpoint: the main container is stored into memory exactly as the document
// file stores it, with a short text naming the edit. Undo and redo read an older or newer
// snapshot back in place of the main container; no edit keeps undo logic of its own.
//
// One manager per document: checkpoints are taken of, and restored into, the document the
// command ran on. The document resets the history (Clear) when it is made, opened or saved.
//
// GUI thread only. Restoring stops a running engine first (its graph points at the modules the
// restore deletes) and starts it again afterwards; taking a checkpoint only reads the document.

#include "model/document/document.h"
#include "platform/framework/file.h"

#include <deque>
#include <memory>
#include <string>

namespace kv {

class CDocOb;

// Command ids of undo and redo.
enum : int { ID_EDIT_UNDO = 57643, ID_EDIT_REDO = 57644 };

// One snapshot of a document's patch.
class Checkpoint {
  public:
    Checkpoint(CKorvantisDocBase& document, std::string description);
    virtual ~Checkpoint() = default;

    platform::MemFile snapshot;
    std::string description;     // "" for the base snapshot
    CKorvantisDocBase* document; // not owned
};

class CommandMgr : public document_undo_history {
  public:
    static constexpr size_t max_checkpoints = 20;

    explicit CommandMgr(CKorvantisDocBase& document);

    // The document starts a new history.
    void Reset(CKorvantisDocBase& /*document*/) override { Clear(); }

    // Forgets every checkpoint and takes the base one (description ""), enabled or not.
    void Clear();
    // Drops the redo states, then keeps a snapshot of the document as the newest state; the
    // oldest goes when more than 20 are kept. Nothing while disabled.
    void TakeCheckpoint(const std::string& description);
    void Undo();
    void Redo();
    bool CanUndo() const;
    bool CanRedo() const;

    // A drag of the selection began; its checkpoint "Drag Selection" is taken when it ends.
    void SetDragPending() noexcept { drag_pending_ = true; }
    void CommitDragCheckpoint();
    // Runs the menu command on the object, then takes a checkpoint with the description unless
    // it is empty.
    void ExecuteObjectCommand(CDocOb& object, int view_kind, int command, const std::string& description);

    bool IsEnabled() const noexcept { return enabled_; }
    // Switching starts a fresh history.
    void SetEnabled(bool enabled);

    // "Undo " and the current checkpoint's description; "Redo " and the next newer one's, or
    // "Redo" when there is none.
    const std::string& GetUndoText() const noexcept { return undo_text_; }
    const std::string& GetRedoText() const noexcept { return redo_text_; }
    size_t GetCheckpointCount() const noexcept { return checkpoints_.size(); }

  private:
    void Restore(size_t index);
    void UpdateMenuTexts();

    bool enabled_ = true;
    CKorvantisDocBase& document_;
    std::deque<std::unique_ptr<Checkpoint>> checkpoints_; // newest first
    size_t current_ = 0;                                  // meaningful while checkpoints exist
    bool drag_pending_ = false;
    std::string undo_text_;
    std::string redo_text_ = "Redo";
};

} // namespace kv
