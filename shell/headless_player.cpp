// Until the editor window exists the program runs headless. It makes the user's folders on the
// first start; given a document it plays it through the sound device of the user's settings until
// the document's writers reach their time limits or the user presses Ctrl+C; without one it reports
// the catalogue and folders it found.

#include "shell/headless_player.h"

#include "editors/module_families.h"
#include "engine/bridge/engine_host.h"
#include "engine/bridge/graph_builder.h"
#include "hosting/plugin_crash_marker.h"
#include "hosting/plugin_record.h"
#include "hosting/plugin_scan.h"
#include "hosting/plugins_not_loaded.h"
#include "hosting/program_launcher.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/document/document.h"
#include "model/document/storage/imbedded_file.h"
#include "modules/control/os_command.h"
#include "modules/control/self_test.h"
#include "platform/framework/file.h"
#include "platform/framework/folder.h"
#include "platform/framework/user_services.h"
#include "platform/settings/profile.h"
#include "shell/audio_drivers.h"
#include "shell/installed_files.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace kv;

constexpr const char* program_version = "0.1";

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int) {
    g_interrupted = 1;
}

// Plays one document with the driver that lists the device of the user's settings.
class player_app final : public CKorvantisAppBase {
  public:
    engine_graph_builder* GetFirstDocumentContainer() override { return builder; }

    bool OpenAudioIo() override {
        return open_audio(drivers_.choose(audio_out_id), audio_out_id, false, true);
    }
    // Skipped from the next start on, as a plug-in that crashed the run would be.
    void OnPluginHung(const std::string& path) override {
        refuse_plugin(path, plugin_hang_reason);
        CKorvantisAppBase::OnPluginHung(path);
    }

    engine_graph_builder* builder = nullptr;

  private:
    audio_drivers drivers_;
};

// Files a document carries are not written out by the headless player.
class player_document_host final : public document_host {
  public:
    void ExtractEmbeddedFiles(std::vector<std::unique_ptr<imbedded_file>>) override {}
};

// The headless answers, with message boxes shown as single lines on standard error, each once:
// at once while echoing, else when told. The first is kept for the exit line.
class line_user_services final : public platform::HeadlessUserServices {
  public:
    line_user_services() : platform::HeadlessUserServices(quiet()) {}
    platform::MessageBoxResult MessageBox(std::string_view text, std::string_view caption,
                                          unsigned style) override {
        if (first.empty()) first = one_line(text);
        boxes_.push_back({one_line(text), style});
        if (echo) tell();
        return platform::HeadlessUserServices::MessageBox(text, caption, style);
    }
    static std::string one_line(std::string_view text) {
        std::string s(text);
        std::replace(s.begin(), s.end(), '\n', ' ');
        return s;
    }
    // Says what has not been said, but for a line the caller says itself.
    void tell(const std::string& said_already = {}) {
        for (; told_ < boxes_.size(); ++told_) {
            const auto& [text, style] = boxes_[told_];
            if (platform::reports_failure(style)) ++failures;
            if (text != said_already) std::fprintf(stderr, "korvantis: %s\n", text.c_str());
        }
    }
    // What was raised so far is not the document's: neither said again nor counted.
    void forget() noexcept { told_ = boxes_.size(); }
    std::string first;
    bool echo = false;
    // Messages said that tell of a failure.
    int64_t failures = 0;

  private:
    std::vector<std::pair<std::string, unsigned>> boxes_;
    size_t told_ = 0;
    // The base class's own transcript goes nowhere; this class writes the lines.
    static std::FILE* quiet() {
        static std::FILE* sink = std::fopen("/dev/null", "w");
        return sink != nullptr ? sink : stderr;
    }
};

// Programs the played document's modules ask to start. The user is asked once (a headless
// question is answered no, so a played document starts nothing unless a future window asks);
// an allowed line starts without a shell and ended children are collected while playing.
class player_document_link final : public document_core_link {
  public:
    explicit player_document_link(std::string document_name) : document_name_(std::move(document_name)) {}
    void RunCommand(CKorvantisDocBase& /*document*/, const std::string& command_line) override {
        runner_.on_request(command_line);
    }
    void poll() { runner_.poll(); }

  private:
    std::string document_name_;
    process_launcher launcher_;
    os_command_runner runner_{document_name_, launcher_};
};

// A failure about the document, naming its path once.
int document_error(int code, const std::string& path, const std::string& reason) {
    if (reason.find(path) != std::string::npos)
        std::fprintf(stderr, "korvantis: %s\n", reason.c_str());
    else
        std::fprintf(stderr, "korvantis: %s: %s\n", path.c_str(), reason.c_str());
    return code;
}

int usage_error(const std::string& text) {
    std::fprintf(stderr, "korvantis: %s (try --help)\n", text.c_str());
    return 1;
}

void print_help() {
    std::printf("usage: korvantis [DOCUMENT.kv1]\n"
                "       korvantis --play [DOCUMENT.kv1]\n"
                "       korvantis --self-test\n"
                "       korvantis --help | --version\n"
                "\n"
                "Opens the main window, with DOCUMENT when one is named.\n"
                "\n"
                "--play plays DOCUMENT without a window through the sound device chosen in the\n"
                "settings until its file writers reach their time limits, or until Ctrl+C stops\n"
                "the engine. Without a document it reports the module catalogue and the folders\n"
                "it uses.\n"
                "\n"
                "The settings file is %s\n"
                "(KORVANTIS_CONFIG_DIR chooses its folder). Its section [KORVANTIS] names the\n"
                "sound device in \"Audio Out GUID\": an ALSA device name (such as hw:1,0), a JACK\n"
                "device, or <none> on a machine without sound (plays to no device, paced like a\n"
                "sound card); without the entry the default ALSA device plays. \"SRATE\" sets\n"
                "the sample rate. A device that cannot be opened is named with its reason, and\n"
                "the exit status is 3.\n"
                "\n"
                "Plug-ins come from the folders the settings name (\"VstPath\", \"ModulePath\").\n"
                "A plug-in module whose library is missing or refused is named on standard\n"
                "error; the document plays without it and the exit status is 5, as it is when\n"
                "any message of the run tells of a failure (a plug-in muted, a song file\n"
                "missing). Every message is said on standard error. Libraries not\n"
                "seen before are first loaded by korvantis-plugin-scan, several at once; Ctrl+C\n"
                "during that scan ends the program with status 130, keeping the verdicts made.\n"
                "A run that fails while it plays (a device or server lost, a recording that\n"
                "cannot be written, a plug-in that stops answering) ends with status 3; one that\n"
                "lost events for want of room, with 6.\n"
                "\n"
                "--self-test runs the engine's test patches without sound, writes the log\n"
                "korvantis_self_test.txt to the temporary folder and exits non-zero when a\n"
                "check fails.\n",
                platform::profile_path().c_str());
}

int report() {
    ModuleFactory& catalogue = ModuleFactory::Instance();
    std::printf("Korvantis: ran headless.\n");
    std::printf("Settings file: %s\n", platform::profile_path().c_str());
    std::printf("Program folder: %s\n", application().get_program_folder().c_str());
    std::printf("Module catalogue: %zu module types registered.\n", catalogue.GetModuleCount());
    for (const char* kind : {"kv1", "wav", "mid", "so", "fxb"}) {
        std::printf("  default folder for .%s files: %s\n", kind,
                    catalogue.GetFolderForExtension(kind).c_str());
    }
    std::printf("Play a document with: korvantis --play DOCUMENT.kv1\n");
    return 0;
}

int play(const std::string& path) {
    line_user_services ui;
    platform::set_user_services(&ui);
    player_document_host host;
    program_model_services().documents = &host;
    player_document_link link(std::filesystem::path(path).filename().string());
    program_model_services().document_links = &link;

    // The plug-ins as the window program finds them; one that crashed the last run is skipped
    // until its file changes (a window would ask).
    ui.echo = true;
    if (const std::optional<plugin_crash_marker> crashed = take_plugin_crash_marker()) {
        refuse_plugin(crashed->path, plugin_crash_reason(*crashed), true);
        std::fprintf(stderr, "korvantis: %s It is skipped until its file changes.\n",
                     plugin_crash_message(*crashed).c_str());
    }
    arm_plugin_crash_marker();
    arm_plugin_hang_watch_ending("korvantis");
    // A first scan may take a while: Ctrl+C ends it, keeping the verdicts made so far.
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    size_t judged = 0;
    size_t to_judge = 0;
    plugin_scan_feedback feedback;
    feedback.progress = [&](const plugin_scan_progress& progress) {
        if (progress.total != to_judge)
            std::fprintf(stderr, "korvantis: scanning %zu plug-in libraries not seen before (Ctrl+C stops)\n",
                         progress.total);
        judged = progress.done;
        to_judge = progress.total;
    };
    feedback.cancelled = [] { return g_interrupted != 0; };
    const bool scanned = scan_plugin_folders(&feedback);
    ui.echo = false;
    ui.first.clear();
    ui.forget();
    if (!scanned) {
        std::fprintf(stderr,
                     "korvantis: interrupted while scanning the plug-in folders: %zu of %zu new libraries "
                     "were judged and are remembered; the next start judges the rest.\n",
                     judged, to_judge);
        return 130;
    }

    CKorvantisDocBase document;
    if (!document.OnOpenDocument(path) || document.GetMainContainer() == nullptr)
        return document_error(2, path, ui.first.empty() ? "cannot be read" : ui.first);
    ui.first.clear();
    // From here on every message the document and its engine raise is said; one that tells of a
    // failure (a plug-in muted, a song missing) fails the run.
    ui.tell();
    // The run goes on without them, but never as if it had played the whole document.
    const std::vector<std::string> not_loaded = plugins_not_loaded(*document.GetMainContainer());
    for (const std::string& line : not_loaded)
        std::fprintf(stderr, "korvantis: %s: %s\n", path.c_str(), line.c_str());

    player_app app;
    app.LoadEngineSettings();
    document_graph_builder builder(*document.GetMainContainer());
    app.builder = &builder;
    app.StartEngine(&builder);
    // A device that does not open leaves the engine prepared, without a thread.
    if (app.LastRunFailed() || app.GetEngineState() == CKorvantisAppBase::engine_state::none ||
        app.GetEngineState() == CKorvantisAppBase::engine_state::prepared) {
        app.StopEngine();
        // The host's reason, not a warning the patch gave before it.
        const std::string reason = line_user_services::one_line(app.LastFailureReason());
        const std::string line = !reason.empty()    ? reason
                                 : ui.first.empty() ? "the engine did not start"
                                                    : ui.first;
        ui.tell(line);
        return document_error(3, path, line);
    }
    ui.tell();
    ui.echo = true; // what the engine reports while it plays
    std::fprintf(stderr, "korvantis: playing %s (Ctrl+C stops)\n", path.c_str());
    using state = CKorvantisAppBase::engine_state;
    while (!g_interrupted && app.HungPlugin().empty() &&
           (app.GetEngineState() == state::launched || app.GetEngineState() == state::running)) {
        app.PumpEngineMessages();
        link.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    app.StopEngine();
    app.PumpEngineMessages();
    // An engine thread that never comes back still runs the document's modules: the program ends
    // here, before anything of the document is torn down under it.
    if (!app.HungPlugin().empty() || app.GetEngineState() == state::launched ||
        app.GetEngineState() == state::running) {
        std::fprintf(stderr, "korvantis: %s: stopped, the sound engine does not answer%s\n", path.c_str(),
                     app.HungPlugin().empty() ? "" : " (see the plug-in named above)");
        std::fflush(nullptr);
        std::_Exit(3);
    }
    ui.tell();
    platform::set_user_services(nullptr);
    // Why the run failed has been shown as it came.
    if (app.LastRunFailed()) {
        std::fprintf(stderr, "korvantis: %s: stopped on the failure above\n", path.c_str());
        return 3;
    }
    if (!not_loaded.empty() || ui.failures > 0) {
        std::fprintf(stderr, "korvantis: %s: played without what is named above\n", path.c_str());
        return 5;
    }
    // Events the engine had no room for are notes or changes that were never heard.
    if (const int64_t lost = app.GetEventFigures().dropped; lost > 0) {
        std::fprintf(stderr, "korvantis: %s: %lld events were lost for want of room\n", path.c_str(),
                     static_cast<long long>(lost));
        return 6;
    }
    return 0;
}

int self_test() {
    std::string log_path;
    const bool passed = run_self_test(log_path);
    if (log_path.empty()) {
        std::fprintf(stderr, "korvantis: Couldn't open test log file %s\n", self_test_log_path().c_str());
        return 4;
    }
    std::printf("korvantis: self test %s; log: %s\n", passed ? "passed" : "FAILED", log_path.c_str());
    return passed ? 0 : 4;
}

} // namespace

int kv::headless_main(int argc, char** argv) {
    std::vector<std::string> documents;
    bool self_test_wanted = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            print_help();
            return 0;
        }
        if (arg == "--version") {
            std::printf("korvantis %s\n", program_version);
            return 0;
        }
        if (arg == "--self-test") {
            self_test_wanted = true;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') return usage_error("unknown option '" + arg + "'");
        documents.push_back(arg);
    }
    if (documents.size() > 1) return usage_error("one document at a time");
    if (self_test_wanted && !documents.empty()) return usage_error("--self-test takes no document");

    for (const std::string& folder : kv::create_first_start_folders(installed_defaults_folder()))
        std::fprintf(stderr, "korvantis: cannot create the folder %s\n", folder.c_str());
    kv::register_all_modules();
    kv::ModuleFactory::Instance().BuildFileTypes();
    if (self_test_wanted) return self_test();
    if (documents.empty()) return report();
    return play(documents.front());
}
