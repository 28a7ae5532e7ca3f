/*
 * Carries files inside a document as a path plus bytes and writes them out again when the document
 * is opened. Loading from disk fills the bytes, Serialize moves them through the archive, and the
 * extractor later takes a batch, asks about plug-in files and writes one file after another. One
 * rule, judge, decides whether a destination is written, kept or refused, and it serves both the
 * question and the writing, so the user is asked just about files that would be written. The
 * pending list is the shared state: while it holds files, a further batch is dropped.
 */
#include "model/document/storage/imbedded_file.h"

#include "model/catalogue/module_factory.h"
#include "platform/framework/archive.h"
#include "platform/framework/disk_file.h"
#include "platform/framework/folder.h"
#include "platform/framework/safe_write.h"
#include "platform/framework/text.h"
#include "platform/framework/user_services.h"

#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>

namespace kv {

KV_IMPLEMENT_SERIAL(imbedded_file, platform::Object, 1);

namespace {

// The file's path with the program folder in front of a relative one; the kind "*" adds no
// extension.
std::string complete_embedded_path(const std::string& path) {
    return CompleteFilePath(path, "*");
}

std::vector<uint8_t> read_whole_file(const std::string& path) {
    platform::DiskFile file(path, platform::DiskFile::Mode::read);
    const uint64_t length = file.GetLength();
    // The stored length is an int32.
    if (length > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        throw platform::FileException(platform::FileException::Cause::generic, path, "too large to embed");
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    // A file that shrank after its length was taken gives fewer bytes and is an error, so a partly
    // filled buffer is never returned.
    if (file.Read(bytes.data(), bytes.size()) != bytes.size())
        throw platform::FileException(platform::FileException::Cause::end_of_file, path,
                                      "shorter than its length");
    return bytes;
}

// Both separators count on every platform, since the path may have been stored elsewhere:
// "fx\a.kvp" and "fx/a.kvp" both give "a.kvp". A path ending in a separator gives an empty name.
std::string_view name_part(std::string_view path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Works on code points, not bytes. In UTF-8 the letter É is C3 89, and a test of single bytes
// would take 89 for a control character in the range 7F to 9F.
bool has_control_character(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = platform::next_code_point(text, i);
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    }
    return false;
}

std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + '/' + name;
}

// The verdict on a destination: write when nothing is there or the file is older, keep when it is
// as new or newer, refuse for a symbolic link or a time that can't be read.
enum class target { write, keep, refuse };

// A symbolic link is never followed, not even to read its target's time; a file at least as new
// as the reference stays.
target judge(const std::string& destination, int64_t reference_time) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(destination, error);
    if (std::filesystem::is_symlink(status)) return target::refuse;
    if (!std::filesystem::exists(status)) return target::write;
    try {
        // Equal times keep the existing file; it must be strictly older to be replaced.
        return platform::DiskFile::last_write_time(destination) >= reference_time ? target::keep
                                                                                  : target::write;
    } catch (const platform::FileException&) {
        return target::refuse;
    }
}

} // namespace

imbedded_file::imbedded_file(std::string path) : path_(std::move(path)) {
    if (path_.empty()) return;
    try {
        bytes_ = read_whole_file(complete_embedded_path(path_));
    } catch (const platform::FileException&) {
        bytes_.clear();
        platform::MessageBox(platform::format("Can't find/open imbeded file: %s", path_.c_str()), {},
                             platform::mb_ok);
    }
}

// Storing and reading must keep the same order: path, int32 length, bytes. The length is checked
// for a negative value before the cast to unsigned, which would turn -1 into an enormous count.
void imbedded_file::Serialize(platform::Archive& ar) {
    if (ar.IsStoring()) {
        ar.WriteText(path_);
        ar.WriteInt32(GetLength());
        ar.WriteBytes(bytes_.data(), bytes_.size());
        return;
    }
    path_ = ar.ReadText();
    const int32_t length = ar.ReadInt32();
    if (length < 0)
        throw platform::ArchiveException(platform::ArchiveException::Cause::bad_count,
                                         ar.GetFile().GetFilePath(), "negative embedded file length");
    bytes_ = ar.ReadBlock(static_cast<uint64_t>(length));
}

std::optional<std::string> imbedded_file::GetSafeFileName(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.front() == '\\') return std::nullopt;
    if (has_control_character(path)) return std::nullopt;
    std::string_view rest = path;
    // Looks at each component between separators, the last one included, where cut is npos and
    // substr takes the whole rest. "a/../b.so" is refused, while "a..b.so" passes because no
    // component equals "..".
    for (;;) {
        const size_t cut = rest.find_first_of("\\/");
        if (rest.substr(0, cut) == "..") return std::nullopt;
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    const std::string_view name = name_part(path);
    if (name.empty() || name == ".") return std::nullopt;
    return std::string(name);
}

bool imbedded_file::IsExecutablePluginName(const std::string& name) {
    // The text after the last dot decides: "synth.v2.KVP" counts as a plug-in, and a name without
    // a dot does not.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    for (const char* kind : {"kvp", "kvm", "so"})
        if (platform::equal_no_case(extension, kind)) return true;
    return false;
}

std::string imbedded_file::ExtractTo(const std::string& folder, int64_t reference_time) const {
    const std::optional<std::string> name = GetSafeFileName(path_);
    if (!name) return {};
    std::string destination = join(folder, *name);
    const target what = judge(destination, reference_time);
    if (what == target::refuse) return {};
    // A kept file counts as success, so the caller doesn't report it as unwritten; an empty result
    // is reserved for failure.
    if (what == target::keep) return destination;
    try {
        // A temporary file renamed over the name replaces whatever entry is there and never
        // writes through it.
        platform::write_file_safely(destination, bytes_, platform::Links::replace);
    } catch (const platform::FileException&) {
        return {};
    }
    return destination;
}

void embedded_file_extractor::ExtractEmbeddedFiles(std::vector<std::unique_ptr<imbedded_file>> files) {
    if (files.empty()) return;
    if (!pending_.empty()) return; // the files die with the argument
    // The batch goes into the member before a message box can open, so that a nested call made
    // from the box finds it there and returns at the check above.
    pending_ = std::move(files);

    std::string folder = settings_.folder;
    if (folder.empty()) folder = ModuleFactory::Instance().GetFolderForExtension("so");
    std::vector<std::string> not_written;
    int64_t reference_time = 0;
    try {
        reference_time = settings_.reference_time
                             ? *settings_.reference_time
                             : platform::DiskFile::last_write_time(platform::executable_path());
        std::error_code error;
        // The error code keeps a failure here from throwing; ExtractTo then settles for each file
        // whether it could be written.
        std::filesystem::create_directories(folder, error);
    } catch (const platform::FileException&) {
        // Without the program's own time nothing can be judged older: write nothing.
        for (const auto& file : pending_) not_written.push_back(file->GetPath());
        // Emptying the list skips both the question and the write loop, leaving just the closing
        // message.
        pending_.clear();
    }

    // Executable files that would be written need the user's agreement, asked once for all.
    if (settings_.confirm_executables && !pending_.empty()) {
        std::vector<size_t> asked;
        std::string names;
        for (size_t i = 0; i < pending_.size(); ++i) {
            const std::optional<std::string> name = imbedded_file::GetSafeFileName(pending_[i]->GetPath());
            // Files with a refused name, or that judge would not write, stay out of the question
            // but remain pending; the write loop below deals with them.
            if (!name || !imbedded_file::IsExecutablePluginName(*name)) continue;
            if (judge(join(folder, *name), reference_time) != target::write) continue;
            asked.push_back(i);
            names += "\n" + *name;
        }
        if (!asked.empty()) {
            const std::string text = "This document carries plug-in files that run as program code:\n" +
                                     names + "\n\nWrite them to " + folder + "?";
            if (platform::MessageBox(text, {}, platform::mb_yes_no | platform::mb_icon_warning) !=
                platform::MessageBoxResult::yes) {
                // Erases from the back so that the remaining indexes stay valid. With 0 and 2 to
                // drop, erasing 0 first would move the third file to index 1 and the second erase
                // would miss it.
                for (auto it = asked.rbegin(); it != asked.rend(); ++it) {
                    not_written.push_back(pending_[*it]->GetPath());
                    pending_.erase(pending_.begin() + static_cast<ptrdiff_t>(*it));
                }
            }
        }
    }

    while (!pending_.empty()) {
        // Each file leaves the list before it is written, and its bytes are freed at the end of
        // the round. The list is empty again when the closing message opens.
        std::unique_ptr<imbedded_file> file = std::move(pending_.front());
        pending_.erase(pending_.begin());
        if (file->ExtractTo(folder, reference_time).empty()) not_written.push_back(file->GetPath());
    }
    if (!not_written.empty()) {
        std::string text = "These files embedded in the document were not written to " + folder + ":\n";
        for (const std::string& path : not_written) text += "\n" + path;
        platform::MessageBox(text, {}, platform::mb_ok | platform::mb_icon_warning);
    }
}

// Built on first use with default settings, and shared by all callers, so its pending list guards
// against nesting across the whole program.
embedded_file_extractor& program_embedded_file_extractor() {
    static embedded_file_extractor extractor;
    return extractor;
}

void register_imbedded_file_class() {
    platform::RegisterRuntimeClass(imbedded_file::runtime_class);
}

} // namespace kv
