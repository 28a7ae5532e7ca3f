// The entry point of the exported plug-in library: the host calls it once per instance.

#include "platform/dynlib/dynlib.h"
#include "platform/vst/vst2.h"
#include "vst_runtime/exported_plugin.h"

#include <cstdio>
#include <exception>

extern "C" __attribute__((visibility("default"))) kv::vst2::AEffect*
VSTPluginMain(kv::vst2::HostCallback host);

kv::vst2::AEffect* VSTPluginMain(kv::vst2::HostCallback host) {
    try {
        // The patch lies beside the library the host loaded: find that file from our own code.
        const std::string library =
            kv::platform::library_path_of(reinterpret_cast<const void*>(&VSTPluginMain));
        // Owned by the host from here on; its effClose deletes the instance.
        auto* plugin = new kv::exported_plugin(host, library); // NOLINT(cppcoreguidelines-owning-memory)
        return plugin->effect();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kv_vst: the plug-in could not start: %s\n", e.what());
    } catch (...) {
        // Nothing may unwind into the host's C code: a plug-in that cannot start answers null.
        std::fprintf(stderr, "kv_vst: the plug-in could not start\n");
    }
    return nullptr;
}
