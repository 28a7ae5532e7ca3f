// Memory per input byte: the most heap a MIDI file or a document takes while it is read (and, for
// a song, played through), divided by the file's size. Targets: a MIDI file at most 3 bytes per
// byte of file, a document at most 8. Counters: "peak_per_byte" (the largest heap in use while
// reading, over the file's bytes) and "held_per_byte" (what stays in use once read).
//
// The heap is counted by replacing the global operator new and delete of this program; memory
// the C library hands out directly (a file's own buffer) is not counted.

#include "editors/module_families.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/doc_ob.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "modules/control/smf_file.h"
#include "tests/tools/replace_new.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<int64_t> heap_in_use{0};
std::atomic<int64_t> heap_peak{0};

} // namespace

void on_heap_allocated(void* p) noexcept {
    const auto size = static_cast<int64_t>(malloc_usable_size(p));
    const int64_t now = heap_in_use.fetch_add(size, std::memory_order_relaxed) + size;
    int64_t peak = heap_peak.load(std::memory_order_relaxed);
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}
void on_heap_released(void* p) noexcept {
    heap_in_use.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

namespace {

using kv::CContainer;
using kv::CKorvantisDocBase;

// A folder of the run's own for the files and the settings a save writes.
const std::string& work_folder() {
    static const std::string folder = [] {
        std::string path = (std::filesystem::temp_directory_path() / "kvmembench-XXXXXX").string();
        if (::mkdtemp(path.data()) == nullptr) std::abort();
        ::setenv("KORVANTIS_CONFIG_DIR", (path + "/config").c_str(), 1);
        return path;
    }();
    return folder;
}

// Measures the heap of one run of work: its peak above what was in use before, and what it left
// in use, each over the input's bytes.
template <class Work>
void measure(benchmark::State& state, uint64_t input_bytes, Work&& work) {
    int64_t peak = 0;
    int64_t held = 0;
    for (auto _ : state) {
        const int64_t before = heap_in_use.load();
        heap_peak.store(before);
        held = work() - before;
        peak = heap_peak.load() - before;
    }
    const auto bytes = static_cast<double>(input_bytes);
    state.counters["input_MB"] = bytes / 1e6;
    state.counters["peak_per_byte"] = static_cast<double>(peak) / bytes;
    state.counters["held_per_byte"] = static_cast<double>(held) / bytes;
}

// --- MIDI files ------------------------------------------------------------------------------

void put_number(std::vector<uint8_t>& out, uint32_t n) {
    kv::append_smf_number(out, n);
}

// A format 1 file of two tracks of notes, mostly three-byte messages with running status (the
// densest a song usually is), about the given size.
std::string saved_song(size_t megabytes) {
    const std::string path = work_folder() + "/song" + std::to_string(megabytes) + ".mid";
    if (std::filesystem::exists(path)) return path;
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0};
    for (int track = 0; track < 2; ++track) {
        std::vector<uint8_t> data = {
            0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, static_cast<uint8_t>(0x90 | track)};
        bool first = true;
        for (uint32_t i = 0; data.size() < megabytes * 500'000; ++i) {
            if (!first) put_number(data, i % 3 == 0 ? 1 : 0);
            first = false;
            data.push_back(static_cast<uint8_t>(36 + i % 48));
            data.push_back(static_cast<uint8_t>(i % 2 == 0 ? 100 : 0));
        }
        data.insert(data.end(), {0, 0xFF, 0x2F, 0});
        const auto n = static_cast<uint32_t>(data.size());
        file.insert(file.end(),
                    {'M', 'T', 'r', 'k', static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                     static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
        file.insert(file.end(), data.begin(), data.end());
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return path;
}

// Reads the file and walks every event, as the MIDI file player and the render tool do.
void BM_MidiFileMemory(benchmark::State& state) {
    const std::string path = saved_song(static_cast<size_t>(state.range(0)));
    uint64_t events = 0;
    measure(state, std::filesystem::file_size(path), [&] {
        std::vector<uint8_t> bytes;
        if (!kv::read_whole_file(path, bytes)) state.SkipWithError("read failed");
        const kv::smf_song song = kv::read_smf(std::move(bytes));
        kv::smf_cursor cursor;
        cursor.reset(song);
        for (events = 0; !cursor.done(); cursor.next()) ++events;
        benchmark::DoNotOptimize(events);
        return heap_in_use.load();
    });
    state.counters["events"] = static_cast<double>(events);
}

// --- Documents -------------------------------------------------------------------------------

// Modules of plain plugs: ten inputs and ten outputs, each module feeding the next twice.
constexpr kv::plug_table_entry plain_plugs[] = {
    {"In 0", kv::DR_IN, kv::DT_FSAMPLE, "0", "", 0},  {"In 1", kv::DR_IN, kv::DT_FSAMPLE, "0", "", 0},
    {"In 2", kv::DR_IN, kv::DT_FSAMPLE, "0", "", 0},  {"In 3", kv::DR_IN, kv::DT_FSAMPLE, "0", "", 0},
    {"In 4", kv::DR_IN, kv::DT_FSAMPLE, "0", "", 0},  {"In 5", kv::DR_IN, kv::DT_FLOAT, "1", "", 0},
    {"In 6", kv::DR_IN, kv::DT_FLOAT, "1", "", 0},    {"In 7", kv::DR_IN, kv::DT_FLOAT, "1", "", 0},
    {"In 8", kv::DR_IN, kv::DT_TEXT, "", "", 0},      {"In 9", kv::DR_IN, kv::DT_ENUM, "0", "A,B,C", 0},
    {"Out 0", kv::DR_OUT, kv::DT_FSAMPLE, "", "", 0}, {"Out 1", kv::DR_OUT, kv::DT_FSAMPLE, "", "", 0},
    {"Out 2", kv::DR_OUT, kv::DT_FSAMPLE, "", "", 0}, {"Out 3", kv::DR_OUT, kv::DT_FSAMPLE, "", "", 0},
    {"Out 4", kv::DR_OUT, kv::DT_FSAMPLE, "", "", 0}, {"Out 5", kv::DR_OUT, kv::DT_FLOAT, "0", "", 0},
    {"Out 6", kv::DR_OUT, kv::DT_FLOAT, "0", "", 0},  {"Out 7", kv::DR_OUT, kv::DT_FLOAT, "0", "", 0},
    {"Out 8", kv::DR_OUT, kv::DT_TEXT, "", "", 0},    {"Out 9", kv::DR_OUT, kv::DT_ENUM, "0", "", 0},
};
constexpr const char* plain_type = "Memory Plain";

std::string saved_plain_document(int modules) {
    const std::string path = work_folder() + "/plain" + std::to_string(modules) + ".kv1";
    if (std::filesystem::exists(path)) return path;
    CKorvantisDocBase document;
    if (!document.OnNewDocument()) std::abort();
    CContainer& main = *document.GetMainContainer();
    std::vector<kv::CUG*> added;
    for (int i = 0; i < modules; ++i) {
        auto* module = static_cast<kv::CUG*>(main.AddChild(kv::CDocOb::CreateModuleByName(plain_type)));
        module->Initialise(false);
        module->SetTitle("M" + std::to_string(i));
        added.push_back(module);
    }
    for (size_t i = 0; i + 1 < added.size(); ++i)
        for (int w = 0; w < 2; ++w) (void)added[i]->GetPlug(10 + w)->Connect(added[i + 1]->GetPlug(w));
    if (!document.OnSaveDocument(path)) std::abort();
    return path;
}

void measure_document(benchmark::State& state, const std::string& path) {
    measure(state, std::filesystem::file_size(path), [&] {
        CKorvantisDocBase document;
        if (!document.OnOpenDocument(path)) state.SkipWithError("open failed");
        return heap_in_use.load(); // before the document closes
    });
}

void BM_PlainDocumentMemory(benchmark::State& state) {
    measure_document(state, saved_plain_document(static_cast<int>(state.range(0))));
}

// One module whose text plug holds a text of the given millions of characters (stored as UTF-16,
// two bytes a character): a document of few objects and many bytes.
std::string saved_text_document(int millions) {
    const std::string path = work_folder() + "/text" + std::to_string(millions) + ".kv1";
    if (std::filesystem::exists(path)) return path;
    CKorvantisDocBase document;
    if (!document.OnNewDocument()) std::abort();
    auto* module = static_cast<kv::CUG*>(
        document.GetMainContainer()->AddChild(kv::CDocOb::CreateModuleByName(plain_type)));
    module->Initialise(false);
    module->GetPlug(8)->SetValueText(std::string(static_cast<size_t>(millions) * 1'000'000, 'q'));
    if (!document.OnSaveDocument(path)) std::abort();
    return path;
}

// A new document whose list of embedded files states the given millions of entries, each a null
// object (two zero bytes): the shape of a sparse file, most of it zeros.
std::string saved_sparse_document(int millions) {
    const std::string path = work_folder() + "/sparse" + std::to_string(millions) + ".kv1";
    if (std::filesystem::exists(path)) return path;
    const std::string plain = work_folder() + "/new.kv1";
    {
        CKorvantisDocBase document;
        if (!document.OnNewDocument() || !document.OnSaveDocument(plain)) std::abort();
    }
    std::ifstream in(plain, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The revision, then the list's count (0, two bytes) becomes the long form of the count.
    const auto entries = static_cast<uint32_t>(millions) * 1'000'000u;
    std::vector<char> out(bytes.begin(), bytes.begin() + 4);
    out.insert(out.end(), {'\xFF', '\xFF', static_cast<char>(entries), static_cast<char>(entries >> 8),
                           static_cast<char>(entries >> 16), static_cast<char>(entries >> 24)});
    out.resize(out.size() + size_t{2} * entries, 0);
    out.insert(out.end(), bytes.begin() + 6, bytes.end());
    std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
    return path;
}

void BM_SparseDocumentMemory(benchmark::State& state) {
    measure_document(state, saved_sparse_document(static_cast<int>(state.range(0))));
}

void BM_TextDocumentMemory(benchmark::State& state) {
    measure_document(state, saved_text_document(static_cast<int>(state.range(0))));
}

BENCHMARK(BM_MidiFileMemory)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlainDocumentMemory)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SparseDocumentMemory)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TextDocumentMemory)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    kv::register_all_modules();
    kv::ModuleFactory::Instance().RegisterModule(std::make_unique<kv::Module_Info>(
        kv::module_descriptor{plain_type, 0, 0, nullptr, nullptr, kv::MI_STRUCTURE_VIEW, plain_plugs}));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(work_folder());
    return 0;
}
