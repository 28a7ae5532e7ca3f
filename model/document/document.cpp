#include "model/document/document.h"

#include "common/app_services.h"
#include "model/base/file_revisions.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/objects/doc_ob.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "model/document/storage/imbedded_file.h"
#include "model/document/storage/skin_block.h"
#include "platform/framework/archive.h"
#include "platform/framework/disk_file.h"
#include "platform/framework/eager_free.h"
#include "platform/framework/file.h"
#include "platform/framework/safe_write.h"
#include "platform/framework/text.h"
#include "platform/framework/user_services.h"
#include "platform/settings/profile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

namespace kv {

namespace {

constexpr int current_revision = CDocOb::current_file_version;
// Far above any revision a later version is likely to reach, far below four bytes of text.
constexpr int max_plausible_revision = 10 * current_revision;

// Document header fields by the revision that brought them (the first revision written the newer
// way; a "dropped" one is the first written without the field).
constexpr int32_t rev_auto_play = 9;
constexpr int32_t rev_text_after_container = 11; // one unused text after the main container
constexpr int32_t rev_header_text = 16;          // one unused text in the header instead
constexpr int32_t rev_header_text_dropped = 49;
constexpr int32_t rev_header_word = 20; // one int32, unused
constexpr int32_t rev_header_word_dropped = 94960;
constexpr int32_t rev_header_blocks = 21; // three blocks of 60 bytes, unused
constexpr int32_t rev_header_blocks_dropped = 48;
constexpr int32_t rev_auto_reload = 45;     // the "Auto-reload SDK modules" option
constexpr int32_t rev_export_settings = 56; // the plug-in export settings and the skin list
constexpr int32_t rev_reserved_bytes = 57;
constexpr int32_t rev_export_info_text = 58; // with an unused int32 before it
constexpr int32_t rev_export_file_name = 62;
constexpr int32_t rev_export_mono_use = 64;
constexpr int32_t rev_export_options = 69; // the export options and the number of programs
constexpr int32_t rev_export_spare_text = 71;
constexpr int32_t rev_embedded_files = 83;
constexpr int32_t rev_export_embedded_files = 86;
constexpr int32_t rev_export_old_text_dropped = 94400; // a text before the product name, unused
constexpr int32_t rev_reserved_byte = 95273;

// A save writes straight to its file: a few large writes rather than one system call every
// few kilobytes.
constexpr size_t save_buffer = size_t{64} * 1024;

// A file's error that names path already says it; any other gets path on a line before it.
std::string naming_path_once(const std::string& path, const platform::FileException& e) {
    return e.path() == path ? std::string(e.what()) : path + "\n" + e.what();
}

// The settings a stream carries, gathered while reading and taken over only when the whole
// stream was read.
struct stream_settings {
    std::string open_message;
    bool auto_play = false;
    bool auto_reload = false;
    CKorvantisDocBase::export_settings exported;
    uint8_t reserved[8] = {};
    int32_t skin_data_flag = 0;
};

// The text after the last '.' of the file name, in its own case; empty without one.
std::string_view path_extension(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

[[noreturn]] void fail_stream(platform::Archive& ar, const char* detail) {
    throw platform::ArchiveException(platform::ArchiveException::Cause::bad_class, ar.GetFile().GetFilePath(),
                                     detail);
}

// Watches the wires a load let go of (old files list wires only in their plugs) until the
// containers have adopted them; the ones nobody adopted are deleted at the end.
class stray_wire_keeper : public Notifiable {
  public:
    ~stray_wire_keeper() override { Finish(); }

    void Keep(CLine2* wire) {
        wires_.push_back(wire);
        wire->AddObserver(this);
    }
    // Deletes the wires still without a container; the adopted ones belong to it.
    void Finish() {
        std::vector<CLine2*> wires;
        wires.swap(wires_);
        for (CLine2* wire : wires) {
            wire->RemoveObserver(this);
            if (wire->GetParent() == nullptr) delete wire;
        }
    }
    int OnNotify(Notifier* notifier, int code, intptr_t) override {
        // Leaving a container or dying: either way no longer ours to delete.
        if (code != NOTIFY_DETACH && code != NOTIFY_ENDING) return 0;
        auto it = std::find_if(wires_.begin(), wires_.end(),
                               [notifier](CLine2* wire) { return static_cast<Notifier*>(wire) == notifier; });
        if (it == wires_.end()) return 0;
        (*it)->RemoveObserver(this);
        wires_.erase(it);
        return 0;
    }

  private:
    std::vector<CLine2*> wires_;
};

} // namespace

// --- Host -------------------------------------------------------------------------------------

void document_host::ExtractEmbeddedFiles(std::vector<std::unique_ptr<imbedded_file>> files) {
    program_embedded_file_extractor().ExtractEmbeddedFiles(std::move(files));
}

void document_host::SerializeSkinList(platform::Archive& ar) {
    skin_block_list::Instance().Serialize(ar);
}

std::unique_ptr<NodeVisitor> document_host::MakeFileUpdateVisitor() {
    return nullptr;
}

bool document_host::GetAutoReloadSdkModules() const noexcept {
    return program_services().auto_reload_sdk_modules.load();
}

void document_host::SetAutoReloadSdkModules(bool on) noexcept {
    program_services().auto_reload_sdk_modules.store(on);
}

document_host& get_document_host() {
    return installed_or_default(program_model_services().documents);
}

// --- Life -------------------------------------------------------------------------------------

CKorvantisDocBase::CKorvantisDocBase() : revision_(current_revision) {}

CKorvantisDocBase::~CKorvantisDocBase() {
    if (main_container_) {
        get_engine_link().StopAudio();
        const platform::eager_free_scope freeing;
        main_container_.reset();
    }
}

void CKorvantisDocBase::DeleteContents() {
    get_engine_link().StopAudio();
    {
        const platform::eager_free_scope freeing;
        main_container_.reset();
    }
    SetModifiedFlag(false);
}

void CKorvantisDocBase::InstallMainContainer(std::unique_ptr<CContainer> container) {
    DeleteContents();
    main_container_ = std::move(container);
}

void CKorvantisDocBase::SetUndoHistory(std::unique_ptr<document_undo_history> history) {
    undo_ = std::move(history);
}

void CKorvantisDocBase::ResetUndoHistory() {
    if (undo_) undo_->Reset(*this);
}

bool CKorvantisDocBase::OnNewDocument() {
    Module_Info* record = ModuleFactory::Instance().FindModule("Container");
    if (record == nullptr) return false;
    auto container = std::make_unique<CContainer>(record); // no I/O module: the main patch has no wall
    container->SetTitle("Main");
    container->SetDocument(this);
    container->Initialise(false);
    InstallMainContainer(std::move(container));
    ready_ = 1;
    SetModifiedFlag(false);
    ResetUndoHistory();
    return true;
}

void CKorvantisDocBase::OnFileUpdate() {
    if (!main_container_) return;
    if (std::unique_ptr<NodeVisitor> visitor = get_document_host().MakeFileUpdateVisitor())
        main_container_->AcceptVisitor(*visitor);
}

// --- Settings ---------------------------------------------------------------------------------

CContainer* CKorvantisDocBase::GetFirstUnmutedModule() const {
    if (!main_container_) return nullptr;
    for (CContainer::position pos = main_container_->GetFirstModulePosition();
         pos != CContainer::no_position;) {
        auto* container = dynamic_cast<CContainer*>(main_container_->GetNextModule(pos));
        if (container != nullptr && !container->IsMuted()) return container;
    }
    return nullptr;
}

void CKorvantisDocBase::SetOpenMessage(const std::string& message) {
    if (message == open_message_) return;
    open_message_ = message;
    SetModifiedFlag(true);
}

void CKorvantisDocBase::AddImbeddedFile(const std::string& path) {
    for (const auto& file : files_)
        if (platform::equal_no_case(file->GetPath(), path)) return;
    files_.push_back(std::make_unique<imbedded_file>(path));
}

void CKorvantisDocBase::ClearImbeddedFiles() {
    files_.clear();
}

// --- Writing ----------------------------------------------------------------------------------

void CKorvantisDocBase::WriteToArchive(platform::Archive& ar) {
    // A copy in progress would make plugs store only the selected wires.
    CDocOb::SetSelectionContainer(nullptr);
    file_version_scope version(current_revision);
    ar.WriteInt32(current_revision);
    ar.WriteObjectList(files_);
    ar.WriteText(open_message_);
    ar.WriteInt32(auto_play_ != 0 ? 1 : 0);
    ar.WriteInt32(get_document_host().GetAutoReloadSdkModules() ? 1 : 0);
    ar.WriteText(export_.identifier);
    ar.WriteText(export_.file_name);
    ar.WriteInt32(0);
    ar.WriteText(export_.info_text);
    ar.WriteInt32(export_.mono_use ? 1 : 0);
    ar.WriteBytes(reserved_, sizeof reserved_);
    ar.WriteInt32(export_.options);
    ar.WriteInt32(export_.programs);
    ar.WriteText({});
    ar.WriteText(export_.embedded_files);
    ar.WriteText(export_.product);
    ar.WriteInt32(skin_data_flag_);
    if (skin_data_flag_ != 0) get_document_host().SerializeSkinList(ar);
    ar.WriteByte(0);
    ar.WriteObject(main_container_.get());
}

bool CKorvantisDocBase::OnSaveDocument(const std::string& path) {
    if (!main_container_) return false;
    try {
        platform::write_file_safely(path, [this](platform::File& file) {
            platform::Archive ar(file, platform::Archive::Mode::store, save_buffer);
            WriteToArchive(ar);
            ar.Close();
        });
    } catch (const platform::FileException& e) {
        platform::MessageBox("Failed to save document.\n" + naming_path_once(path, e), {},
                             platform::mb_ok | platform::mb_icon_error);
        return false;
    } catch (const std::exception& e) {
        platform::MessageBox("Failed to save document.\n" + path + "\n" + e.what(), {},
                             platform::mb_ok | platform::mb_icon_error);
        return false;
    }
    platform::WriteProfileString(platform::profile_section, "LastFile", path);
    const std::string lower = platform::to_lower(path);
    const size_t prefabs = lower.find("/prefabs/");
    if (prefabs != std::string::npos && prefabs > 0) get_document_host().RescanFilesOfKind("kv1");
    SetModifiedFlag(false);
    ResetUndoHistory();
    return true;
}

// --- Reading ----------------------------------------------------------------------------------

bool CKorvantisDocBase::LoadFromArchive(platform::Archive& ar, std::unique_ptr<CContainer>& container,
                                        bool merge) {
    std::vector<CLine2*>& old_wires = CLine2::OldWires();
    old_wires.clear();
    if (ar.IsStoring())
        throw platform::ArchiveException(platform::ArchiveException::Cause::write_only,
                                         ar.GetFile().GetFilePath());
    (void)CDocOb::TakeMissingTypeIds(); // only this load's count

    // Whatever happens, later reads (undo snapshots, the clipboard) see the current revision.
    struct restore_revision {
        CKorvantisDocBase& document;
        file_version_scope scope{current_revision};
        ~restore_revision() {
            document.revision_ = current_revision;
            CLine2::OldWires().clear();
        }
    } restore{*this};

    const int32_t r = ar.ReadInt32();
    revision_ = r;
    // A document begins with its revision, a small number; four bytes of text or of another
    // kind of file read as a huge or negative one, which no version of this program wrote.
    if (r < 0 || r > max_plausible_revision) {
        platform::MessageBox(MSG_NOT_A_DOCUMENT, {}, platform::mb_ok | platform::mb_icon_error);
        return false;
    }
    if (r > current_revision) {
        platform::MessageBox(
            platform::format(MSG_NEWER_REVISION, static_cast<double>(static_cast<float>(r) * 0.01f)), {},
            platform::mb_ok | platform::mb_icon_information);
        return false;
    }
    ar.SetRevision(r);

    stream_settings s;
    std::vector<std::unique_ptr<imbedded_file>> files;
    std::unique_ptr<CContainer> read;
    stray_wire_keeper strays;
    try {
        if (r >= rev_embedded_files) {
            ar.ReadEachObject(&imbedded_file::runtime_class, [&](platform::Object* file) {
                files.push_back(ar.Claim(static_cast<imbedded_file*>(file)));
            });
        }
        if (r >= rev_header_text && r < rev_header_text_dropped) (void)ar.ReadText();
        if (r >= rev_header_blocks && r < rev_header_blocks_dropped) {
            uint8_t skipped[60];
            for (int i = 0; i < 3; ++i) ar.ReadBytes(skipped, sizeof skipped);
        }
        s.open_message = ar.ReadText();
        if (r >= rev_auto_play) s.auto_play = ar.ReadInt32() != 0;
        if (r >= rev_header_word && r < rev_header_word_dropped) (void)ar.ReadInt32();
        if (r >= rev_auto_reload) s.auto_reload = ar.ReadInt32() != 0;
        export_settings& e = s.exported;
        e.programs = 16; // what files from before the programs setting meant
        if (r >= rev_export_settings) {
            e.identifier = ar.ReadText();
            if (r >= rev_export_file_name) e.file_name = ar.ReadText();
            if (r >= rev_export_info_text) {
                (void)ar.ReadInt32();
                e.info_text = ar.ReadText();
            }
            if (r >= rev_export_mono_use) e.mono_use = ar.ReadInt32() != 0;
            if (r >= rev_reserved_bytes) ar.ReadBytes(s.reserved, sizeof s.reserved);
            if (r >= rev_export_options) {
                e.options = ar.ReadInt32();
                e.programs = ar.ReadInt32();
                if (r >= rev_export_spare_text) (void)ar.ReadText();
                if (r >= rev_export_embedded_files) e.embedded_files = ar.ReadText();
                if (r < rev_export_old_text_dropped) (void)ar.ReadText();
                e.product = ar.ReadText();
            }
            s.skin_data_flag = ar.ReadInt32();
            if (s.skin_data_flag != 0) get_document_host().SerializeSkinList(ar);
        }
        if (r >= rev_reserved_byte) (void)ar.ReadByte();
        read = ar.ReadOwned<CContainer>();
        if (!read) fail_stream(ar, "the document holds no main container");
        if (r >= rev_text_after_container && r < rev_header_text) (void)ar.ReadText();
    } catch (...) {
        // A damaged stream, a module's own reading or memory, passed on as it is. What nobody
        // claimed dies first, while the objects it points at still live.
        ar.Abort();
        throw;
    }

    // Objects nobody claimed: old files list some wires only in their plugs, and the containers
    // adopt those while they upgrade; anything else is left over from a damaged stream.
    std::vector<std::unique_ptr<platform::Object>> unclaimed = ar.TakeUnclaimed();
    std::vector<CLine2*> loose_wires;
    for (auto& object : unclaimed) {
        if (auto* wire = dynamic_cast<CLine2*>(object.get()); wire != nullptr && r < rev_wires_in_container) {
            loose_wires.push_back(wire);
            (void)object.release();
        }
    }
    unclaimed.clear();
    for (CLine2* wire : loose_wires) strays.Keep(wire);

    // The files must be in place before modules that load them initialise.
    get_document_host().ExtractEmbeddedFiles(std::move(files));

    read->SetDocument(this);
    if (r < current_revision) {
        const std::vector<CLine2*> wires = old_wires;
        old_wires.clear();
        for (CLine2* wire : wires) {
            for (CPlug2* plug : {wire->GetToPlug(), wire->GetFromPlug()}) {
                if (plug == nullptr) continue;
                const plug_wire_span listed = plug->GetWires();
                if (std::find(listed.begin(), listed.end(), wire) == listed.end()) plug->AddWire(wire);
            }
        }
    }
    // Modules must not write values they compute while they initialise back into the values the
    // file stores, even when the stream is read into a document that was ready before.
    const uint8_t was_ready = ready_;
    ready_ = 0;
    try {
        read->Attach(nullptr);
        read->UpgradeAfterLoad(r);
        read->Initialise(true);
    } catch (...) {
        // Modules that fail to upgrade or initialise (a plug-in that will not load, a control id
        // limit, memory) throw what the caller reports; the document is as ready as it was.
        ready_ = was_ready;
        throw;
    }
    strays.Finish();

    if (!merge) {
        open_message_ = std::move(s.open_message);
        auto_play_ = s.auto_play ? 1 : 0;
        stored_auto_reload_ = s.auto_reload;
        export_ = std::move(s.exported);
    }
    std::memcpy(reserved_, s.reserved, sizeof reserved_);
    skin_data_flag_ = s.skin_data_flag;
    container = std::move(read);
    ready_ = 1;
    SetModifiedFlag(false);

    const std::vector<std::string> missing = CDocOb::TakeMissingTypeIds();
    if (!missing.empty()) {
        std::string text = "This patch uses modules that are not installed here:\n";
        for (const std::string& id : missing) text += "\n" + id;
        text += "\n\nThey stay in the patch, silent, and are saved back unchanged.";
        platform::MessageBox(text, {}, platform::mb_ok | platform::mb_icon_warning);
    }
    return true;
}

bool CKorvantisDocBase::OnOpenDocument(const std::string& path) {
    const std::string_view extension = path_extension(path);
    if (extension != "kv1" && extension != "so" && extension != "dat") {
        platform::MessageBox(extension == "mid" ? MSG_MIDI_FILE : MSG_NOT_A_DOCUMENT, {}, platform::mb_ok);
        return false;
    }
    std::unique_ptr<CContainer> container;
    try {
        platform::DiskFile file(path, platform::DiskFile::Mode::read);
        platform::Archive ar(file, platform::Archive::Mode::load);
        if (!LoadFromArchive(ar, container, false)) return false;
    } catch (const platform::FileException& e) {
        (void)CDocOb::TakeMissingTypeIds();
        platform::MessageBox("Failed to open document.\n" + naming_path_once(path, e), {},
                             platform::mb_ok | platform::mb_icon_error);
        return false;
    } catch (const document_limit_reached& limit) {
        // A whole file holding more than a patch may: the limit is the reason.
        (void)CDocOb::TakeMissingTypeIds();
        platform::MessageBox(path + "\n" + limit.what(), {}, platform::mb_ok | platform::mb_icon_error);
        return false;
    } catch (const std::exception&) {
        // Archive errors, and allocation failures from absurd sizes in a damaged file.
        (void)CDocOb::TakeMissingTypeIds();
        platform::MessageBox(path + "\n" + MSG_DAMAGED_DOCUMENT, {},
                             platform::mb_ok | platform::mb_icon_error);
        return false;
    }
    InstallMainContainer(std::move(container));
    get_document_host().SetAutoReloadSdkModules(stored_auto_reload_);
    main_container_->ReopenWindows();
    ResetUndoHistory();
    SetModifiedFlag(false);
    return true;
}

bool CKorvantisDocBase::OpenFromMemory(std::vector<uint8_t> bytes) {
    std::unique_ptr<CContainer> container;
    try {
        platform::MemFile file(std::move(bytes));
        platform::Archive ar(file, platform::Archive::Mode::load);
        if (!LoadFromArchive(ar, container, false)) return false;
    } catch (const document_limit_reached& limit) {
        (void)CDocOb::TakeMissingTypeIds();
        platform::MessageBox(limit.what(), {}, platform::mb_ok | platform::mb_icon_error);
        return false;
    } catch (const std::exception&) {
        (void)CDocOb::TakeMissingTypeIds();
        platform::MessageBox(MSG_DAMAGED_DOCUMENT, {}, platform::mb_ok | platform::mb_icon_error);
        return false;
    }
    InstallMainContainer(std::move(container));
    ResetUndoHistory();
    SetModifiedFlag(false);
    return true;
}

// --- Links ------------------------------------------------------------------------------------

void document_core_link::SetModifiedFlag(CKorvantisDocBase& document, bool modified) {
    document.SetModifiedFlag(modified);
}

void document_core_link::OpenWindow(CKorvantisDocBase& document, CDocOb& object, int view_kind,
                                    const std::string& caption, int window_kind) {
    document.OpenWindow(object, view_kind, caption, window_kind);
}

void scramble_patch_data(uint8_t* bytes, size_t length) noexcept {
    // xorshift32 from a fixed non-zero seed; the top byte of each state is the key byte.
    uint32_t state = 0x4B563153u;
    for (size_t i = 0; i < length; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] ^= static_cast<uint8_t>(state >> 24);
    }
}

void register_document_classes() {
    register_imbedded_file_class();
    register_skin_block_classes();
}

} // namespace kv
