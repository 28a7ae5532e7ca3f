/*
 * Picks a default folder for a file extension, asking the application's settings at each call; a
 * bare name is completed with that folder, and the completed path is then opened for reading.
 */
#include "model/catalogue/file_kinds.h"

#include "common/app_services.h"
#include "common/file_path.h"
#include "platform/framework/disk_file.h"
#include "platform/framework/text.h"

namespace kv {

std::string folder_of_kind(const std::string& extension) {
    // Case is ignored here, so "WAV" and "wav" get the same folder.
    const auto is = [&](const char* kind) { return platform::equal_no_case(extension, kind); };
    app_services& app = application();
    // No separator is added, so the program folder's text has to end in one.
    if (is("kv1")) return app.get_program_folder() + "prefabs";
    if (is(KIND_PLUGIN_LIBRARY) || is("fxb") || is("fxp")) return app.GetProfileSetting("VstPath");
    if (is("mid")) return app.GetProfileSetting("MidiPath");
    if (is("wav") || is("sf2")) return app.GetProfileSetting("AudioPath");
    if (is("kvp") || is("kvm")) return app.GetProfileSetting("ModulePath");
    return app.get_program_folder();
}

std::string CompleteFilePath(const std::string& path, const std::string& kind) {
    return complete_file_path(path, kind, folder_of_kind(kind));
}

std::unique_ptr<platform::DiskFile> OpenTextFile(const std::string& path, const std::string& kind) {
    try {
        return std::make_unique<platform::DiskFile>(CompleteFilePath(path, kind),
                                                    platform::DiskFile::Mode::read);
    } catch (const platform::FileException&) {
        // Only a FileException becomes null; anything else thrown in the try block reaches the
        // caller.
        return nullptr;
    }
}

} // namespace kv
