#pragma once
// CKorvantisDocBase: the document core. One open patch: its main container "Main", the
// document-wide settings (the message shown on opening, auto play, the plug-in export's fields)
// and the files embedded in it; and the document file, which stores all of it behind a revision
// number that every stored object reads its layout by.
//
// The core runs headless. The shell's document class derives from it and overrides the virtual
// operations (windows, views, the save-changes question, the modified flag of its framework);
// the core's own versions work without a display, so tests and tools read, write and round-trip
// documents with it alone.
//
// Opening and saving never damage what the user has: a failed open leaves the document as it was
// (its container, settings and modified flag), a failed save leaves the old file, "LastFile" and
// the undo history. Reading restores the calling thread's file revision whatever happens.
//
// Ownership: the document owns its main container, its embedded files and its undo history.
//
// One thread at a time (the GUI thread in the program). What a load keeps while it reads lives in
// the load (the archive, the document and its objects) or is the calling thread's, so documents
// on different threads (the instances of an exported plug-in) are read, built and torn down at once.

#include "model/document/objects/doc_services.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv::platform {
class Archive;
class MemFile;
} // namespace kv::platform

namespace kv {

class CContainer;
class CDocOb;
class NodeVisitor;
class imbedded_file;

// Message texts of opening a document.
inline constexpr const char* MSG_NOT_A_DOCUMENT = "This is not a Korvantis type file.";
inline constexpr const char* MSG_MIDI_FILE = "Error: Use the 'MIDI Player' module to play MIDI files.";
inline constexpr const char* MSG_NEWER_REVISION =
    "Load Cancelled.  File created by a newer version of Korvantis (V%.2f). See Korvantis web site for "
    "latest version.";
inline constexpr const char* MSG_DAMAGED_DOCUMENT = "Unexpected file format.";

// Export option bits.
enum : int32_t { EXPORT_SYNTH = 0x1, EXPORT_STEREO_PAIRS = 0x2, EXPORT_COLLECTING_FILES = 0x8 };

// What the document needs of the application, the skins and plug-in hosting. Each is installed
// by its subsystem at start-up; the defaults extract embedded files through the program-wide
// extractor and do nothing else.
class document_host {
  public:
    virtual ~document_host() = default;
    // The program-wide option "Auto-reload SDK modules" (kept in the services record), stored in
    // every document and set from the document that is opened.
    bool GetAutoReloadSdkModules() const noexcept;
    void SetAutoReloadSdkModules(bool on) noexcept;
    // Takes over the embedded files a document stream carried (see embedded_file_extractor).
    virtual void ExtractEmbeddedFiles(std::vector<std::unique_ptr<imbedded_file>> files);
    // Rebuilds the list of found files of a kind ("kv1" after a prefab was saved) and the menus.
    virtual void RescanFilesOfKind(const std::string& /*kind*/) {}
    // Writes or reads (merging by name) the program's skin list in its stored form. The default
    // keeps the skins read from documents (model/document/storage/skin_block.h).
    virtual void SerializeSkinList(platform::Archive& ar);
    // The visitor of the file-update pass (hosted plug-ins reload changed files); null: none.
    virtual std::unique_ptr<NodeVisitor> MakeFileUpdateVisitor();
};

// The record's host (common/app_services.h), or the default that keeps documents in memory.
document_host& get_document_host();

// The undo history of one document. Undo builds it; the document only clears it where a new
// history starts (new, open, save) and leaves it alone when those fail.
class document_undo_history {
  public:
    virtual ~document_undo_history() = default;
    // Forgets every step and takes a fresh snapshot of the document.
    virtual void Reset(class CKorvantisDocBase& document) = 0;
};

class CKorvantisDocBase {
  public:
    CKorvantisDocBase();
    // Deletes the main container (stopping a running engine first) and the embedded files.
    virtual ~CKorvantisDocBase();
    CKorvantisDocBase(const CKorvantisDocBase&) = delete;
    CKorvantisDocBase& operator=(const CKorvantisDocBase&) = delete;

    // --- The nine operations of the shell's document ------------------------------------------
    // Stops the engine, deletes the main container, clears the modified flag.
    virtual void DeleteContents();
    // A new patch: the "Container" record's container (without I/O module) titled "Main"; the
    // document becomes ready and unmodified with a fresh undo history. False when the catalogue
    // cannot make a container (the document is then left as it was).
    virtual bool OnNewDocument();
    // Writes the document file safely; on success stores the path as "LastFile", rescans the
    // prefabs when the path lies in a "prefabs" folder, clears the modified flag and the undo
    // history. A failure is told to the user and changes nothing.
    virtual bool OnSaveDocument(const std::string& path);
    // The shell asks to save changes; true when the user cancelled. Headless: false.
    virtual bool CloseDocument() { return false; }
    virtual void SetModifiedFlag(bool modified) { modified_ = modified; }
    virtual void UpdateAllViews(void* /*sender*/, intptr_t /*hint*/, CDocOb* /*object*/) {}
    // The main container and its direct children meet the host's file-update visitor.
    virtual void OnFileUpdate();
    virtual void OpenWindow(CDocOb& /*object*/, int /*view_kind*/, const std::string& /*title*/,
                            int /*window_kind*/) {}

    // --- Files --------------------------------------------------------------------------------
    // Reads a document file in place of the open patch. The name's extension must be exactly
    // "kv1", "so" or "dat"; other names are refused with the message of their kind. On success
    // the document is ready, unmodified, with a fresh undo history, the program's "Auto-reload SDK
    // modules" option takes the document's, and its main container reopens its windows. On
    // failure (after the user was told) nothing has changed.
    bool OnOpenDocument(const std::string& path);
    // Reads a whole document stream from memory (WriteToArchive's bytes) in place of the open
    // patch, as OnOpenDocument reads a file but without reopening windows: a working copy of
    // another document. False, with the user told and nothing changed, when it cannot be read.
    bool OpenFromMemory(std::vector<uint8_t> bytes);
    // The whole document stream, at the current revision.
    void WriteToArchive(platform::Archive& ar);
    // Reads a whole document stream; the container read is stored through container. merge
    // false takes the document-wide settings over (the stored "Auto-reload SDK modules" option
    // too, which stays the document's: only opening gives it to the program), merge true
    // (importing a prefab) keeps the document's own but takes the skin data. Embedded files go to the host's
    // extraction after the stream was read completely. False, with nothing changed and the user told, for a
    // file of a newer revision. Damaged bytes raise the archive's or the file's exception, and
    // again nothing has changed. The program-wide revision is back at the current one afterwards.
    bool LoadFromArchive(platform::Archive& ar, std::unique_ptr<CContainer>& container, bool merge);

    // --- Settings -----------------------------------------------------------------------------
    CContainer* GetMainContainer() const noexcept { return main_container_.get(); }
    // The first module of the main container that is a container and not muted; null when none.
    CContainer* GetFirstUnmutedModule() const;
    const std::string& GetOpenMessage() const noexcept { return open_message_; }
    // Marks the document modified when the text changed.
    void SetOpenMessage(const std::string& message);
    bool GetAutoPlay() const noexcept { return auto_play_ != 0; }
    // The "Auto-reload SDK modules" option the document's file stored; false for a new document.
    bool GetStoredAutoReload() const noexcept { return stored_auto_reload_; }
    void SetAutoPlay(bool on) noexcept { auto_play_ = on ? 1 : 0; }
    bool IsModified() const noexcept { return modified_; }
    // False from construction until the first patch is complete, and while pasted objects or a
    // restored snapshot initialise.
    bool IsReady() const noexcept { return ready_ != 0; }
    void SetReady(bool ready) noexcept { ready_ = ready ? 1 : 0; }
    // The revision of the file being read; the current revision outside a load.
    int GetRevision() const noexcept { return revision_; }

    struct export_settings {
        std::string identifier; // four characters
        std::string file_name;
        std::string info_text;
        std::string product;
        std::string embedded_files; // the export's file list text
        bool mono_use = true;
        int32_t options = 0; // EXPORT_* bits; others carried unchanged
        int32_t programs = 64;
        bool operator==(const export_settings&) const = default;
    };
    const export_settings& GetExportSettings() const noexcept { return export_; }
    export_settings& GetExportSettings() noexcept { return export_; }
    int32_t GetSkinDataFlag() const noexcept { return skin_data_flag_; }
    void SetSkinDataFlag(int32_t flag) noexcept { skin_data_flag_ = flag; }
    const uint8_t* GetReservedBytes() const noexcept { return reserved_; }
    // The client size of the main panel's scrolling frame, taken when the panel is asked for it
    // (notification 42); kept in memory only, never stored.
    void SetPanelSize(int width, int height) noexcept { panel_size_[0] = width, panel_size_[1] = height; }
    int GetPanelWidth() const noexcept { return panel_size_[0]; }
    int GetPanelHeight() const noexcept { return panel_size_[1]; }

    // --- Embedded files -----------------------------------------------------------------------
    // Adds the file unless one of the list has that path, compared ignoring case; the path is
    // kept as given.
    void AddImbeddedFile(const std::string& path);
    void ClearImbeddedFiles();
    const std::vector<std::unique_ptr<imbedded_file>>& GetImbeddedFiles() const noexcept { return files_; }
    std::vector<std::unique_ptr<imbedded_file>>& GetImbeddedFiles() noexcept { return files_; }

    // --- Undo ---------------------------------------------------------------------------------
    // The main container alone (no document header), as the file stores it, from the file's
    // start (model/undo/command_mgr.cpp).
    void WriteSnapshot(platform::MemFile& file);
    // Reads a snapshot in place of the main container; the old one is deleted only once the new
    // one is ready, so a snapshot that cannot be read raises the archive's exception and changes
    // nothing. Nothing without a main container.
    void RestoreSnapshot(platform::MemFile& file);
    void SetUndoHistory(std::unique_ptr<document_undo_history> history);
    document_undo_history* GetUndoHistory() const noexcept { return undo_.get(); }

  private:
    struct loaded_settings;
    // Replaces the main container; the old one dies with the engine stopped.
    void InstallMainContainer(std::unique_ptr<CContainer> container);
    void ResetUndoHistory();

    std::unique_ptr<CContainer> main_container_;
    uint8_t auto_play_ = 0;
    bool stored_auto_reload_ = false;
    export_settings export_;
    int32_t skin_data_flag_ = 0;
    uint8_t reserved_[8] = {};
    int panel_size_[2] = {};
    std::string open_message_;
    int32_t revision_;
    uint8_t ready_ = 0;
    bool modified_ = false;
    std::vector<std::unique_ptr<imbedded_file>> files_;
    std::unique_ptr<document_undo_history> undo_;
};

// Passes the document operations of document objects (modified flag, windows) to the document's
// own virtual operations. A program puts it in the services record unless its shell has its own.
class document_core_link : public document_link {
  public:
    void SetModifiedFlag(CKorvantisDocBase& document, bool modified) override;
    void OpenWindow(CKorvantisDocBase& document, CDocOb& object, int view_kind, const std::string& caption,
                    int window_kind) override;
};

// The byte-wise scramble of the document stream an exported plug-in carries; applying it twice
// gives the bytes back, so the export and the exported runtime share this one function.
void scramble_patch_data(uint8_t* bytes, size_t length) noexcept;

// Registers the stored classes of the document (embedded files) with the archive reader.
void register_document_classes();

} // namespace kv
