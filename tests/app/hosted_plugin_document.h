#pragma once
// Documents that hold a hosted plug-in, made by the test program itself as a user would insert it.

#include "hosting/plugin_scan.h"
#include "hosting/vst_plugin_module.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/objects/ug.h"
#include "platform/dynlib/dynlib.h"
#include "tools/patch_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kv::test {

// Inserts the hosted plug-in `file` of `folder` into the document being built, loaded, so that its
// plugs can be wired; the library stays mapped until the process ends. Null when it did not load.
inline CUG* insert_vst(patch_builder& b, const std::string& folder, const std::string& file) {
    static auto* held = new std::vector<std::unique_ptr<platform::DynamicLibrary>>();
    held->push_back(std::make_unique<platform::DynamicLibrary>());
    EXPECT_TRUE(held->back()->open(folder + "/" + file)) << held->back()->error();
    set_plugin_folders(folder, "");
    scan_files_of_kind(KIND_PLUGIN_LIBRARY);
    CUG* module = b.main.InsertModule(VIEW_STRUCTURE, "*P=VST Plugins\\" + file, 200, 10);
    set_plugin_folders("", "");
    ModuleFactory::Instance().RemovePathsOfKind(KIND_PLUGIN_LIBRARY);
    auto* vst = dynamic_cast<Ctl_VST_Plugin*>(module);
    EXPECT_TRUE(vst != nullptr && vst->GetWrapper().IsLoaded()) << file;
    return vst != nullptr && vst->GetWrapper().IsLoaded() ? module : nullptr;
}

} // namespace kv::test
