#pragma once
// What the window suite's document tools share: the program's module and document classes
// registered, messages kept away from a user, a host that extracts no embedded files, and one
// command of the command line run on a fresh document.

#include "editors/module_families.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container_registration.h"
#include "model/document/document.h"
#include "platform/framework/user_services.h"
#include "shell/string_table.h"
#include "tests/tools/patch_builder.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kv::test {

// A command of a tool: its name, how many arguments follow it, and what it does with them to a
// new, empty document; its result is the tool's exit code.
struct document_command {
    const char* name;
    std::size_t arguments;
    std::function<int(CKorvantisDocBase&, const std::vector<std::string>&)> run;
};

// Registered and installed for its lifetime; a tool that needs more of the program (its panel
// widgets, say) installs that inside it.
class document_tool {
  public:
    document_tool() {
        register_program_strings();
        register_all_modules();
        register_container_module(ModuleFactory::Instance());
        register_document_classes();
        platform::set_user_services(&services_);
        program_model_services().documents = &host_;
        program_model_services().document_links = &link_;
    }
    ~document_tool() {
        program_model_services().document_links = nullptr;
        program_model_services().documents = nullptr;
        platform::set_user_services(nullptr);
    }
    document_tool(const document_tool&) = delete;
    document_tool& operator=(const document_tool&) = delete;

    // The command named by argv[1] with its arguments; the usage on standard error and 1 when
    // none matches.
    static int run(int argc, char** argv, const std::vector<document_command>& commands, const char* usage) {
        const std::vector<std::string> args(argv + 1, argv + argc);
        for (const document_command& command : commands) {
            if (args.empty() || args[0] != command.name || args.size() != command.arguments + 1) continue;
            CKorvantisDocBase document;
            return command.run(document, std::vector<std::string>(args.begin() + 1, args.end()));
        }
        std::fprintf(stderr, "usage: %s\n", usage);
        return 1;
    }

  private:
    platform::HeadlessUserServices services_;
    quiet_host host_;
    document_core_link link_;
};

} // namespace kv::test
