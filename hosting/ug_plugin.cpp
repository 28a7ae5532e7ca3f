/*
 * Runs plug-in library objects as engine modules: ug_plugin wraps the older generation, and
 * ug_plugin2 the newer, which also has routines for events and processing. The factory makes the
 * object, checks its signature and ties it to its wrapper, after which the engine reaches it
 * through an opcode dispatcher and the object calls back through HostCallback. Audio passes
 * through guarded copies of the engine's buffers, filled before a block and checked and copied
 * back after it. Texts are UTF-8 in the engine and Windows-1252 for the object, which reads them
 * from a narrow copy. A wrapper whose object is missing still has plugs and a place in the graph,
 * and its calls answer 0.
 */
#include "hosting/ug_plugin.h"

#include "platform/dynlib/dynlib.h"

#include "common/interface_object.h"
#include "engine/engine_interfaces.h"
#include "engine/scheduler.h"
#include "model/base/model_services.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "platform/framework/text.h"
#include "platform/framework/user_services.h"
#include "protocol/codec.h"
#include "protocol/lock_free_fifo.h"
#include "protocol/message_stream.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace kv {

// Plug-ins are handed the address of the engine's own time record, and a tempo request is copied
// over one byte for byte, so the two structures must agree in size and in where these fields lie.
static_assert(sizeof(engine_time_info) == sizeof(ModuleTimeInfo));
static_assert(offsetof(engine_time_info, tempo) == offsetof(ModuleTimeInfo, tempo));
static_assert(offsetof(engine_time_info, time_sig_numerator) == offsetof(ModuleTimeInfo, time_sig_numerator));
static_assert(offsetof(engine_time_info, flags) == offsetof(ModuleTimeInfo, flags));

namespace {

// The old generation's wrapper while its "main" runs: the object calls back before the host could
// write itself into the object. Per thread, because voices clone wherever the graph is built.
thread_local ug_plugin* t_wrapper_under_construction = nullptr;

// Unicode code points of the Windows-1252 bytes 0x80..0x9F (0 where the byte has none).
constexpr std::array<char16_t, 32> k_cp1252_high = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The Windows-1252 byte of a code point; '?' where there is none.
char cp1252_of(char32_t c) noexcept {
    // ASCII and 0xA0..0xFF have the same numbers in both sets. The rest is looked up by place:
    // U+2122 is entry 25 of the table, so it becomes 0x80 + 25 = 0x99. The zero entries are passed
    // over, so a code point that has no byte ends as '?'.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (size_t i = 0; i < k_cp1252_high.size(); ++i)
        if (k_cp1252_high[i] != 0 && k_cp1252_high[i] == c) return static_cast<char>(0x80 + i);
    return '?';
}

// UTF-8 into an 8-bit buffer of `size` bytes (terminator included), without allocating. False when
// the text did not fit and was cut.
bool utf8_into_cp1252(std::string_view text, char* out, size_t size) noexcept {
    // The size must be at least 1, as a terminator is written even for an empty text. Each decoded
    // code point takes exactly one byte of the output.
    size_t n = 0;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        char32_t c = b;
        size_t length = 1;
        if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            c = b & 0x07;
        } else if (b >= 0xE0) {
            length = 3;
            c = b & 0x0F;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            c = b & 0x1F;
        } else if (b >= 0x80) {
            // A continuation byte with no lead, or the leads 0xC0 and 0xC1, stands for nothing by
            // itself; it becomes U+FFFD, which cp1252_of turns into '?'.
            c = 0xFFFD;
        }
        if (length > 1) {
            // A sequence that the end of the text cuts short costs one '?' for its lead byte; the
            // bytes after it are then looked at one by one.
            if (i + length > text.size()) {
                c = 0xFFFD;
                length = 1;
            } else {
                // Each continuation byte adds six bits. For E2 82 AC the lead gives 0x02, then
                // 0x82, then 0x20AC, which is the byte 0x80 in the output.
                for (size_t k = 1; k < length; ++k) {
                    const auto t = static_cast<unsigned char>(text[i + k]);
                    if ((t & 0xC0) != 0x80) {
                        c = 0xFFFD;
                        // Only the bytes that did belong are skipped, so the one that broke the
                        // sequence is decoded afresh: E2 82 41 gives '?' and then 'A'.
                        length = k;
                        break;
                    }
                    c = (c << 6) | (t & 0x3F);
                }
            }
        }
        i += length;
        // One byte is kept back for the terminator, so a buffer of 4 bytes holds three characters.
        // The cut falls between whole characters.
        if (n + 1 >= size) {
            out[n] = '\0';
            return false;
        }
        out[n++] = cp1252_of(c);
    }
    out[n] = '\0';
    return true;
}

// Appends the UTF-8 form of an 8-bit text to a string without growing it. False when it did not
// fit and was cut.
bool cp1252_into_utf8(const char* text, size_t length, std::string& out) noexcept {
    // The caller must have reserved the room beforehand: the capacity the string has now is the
    // limit for everything appended below.
    out.clear();
    for (size_t i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        char32_t c = b;
        // Five bytes of this range (0x81, 0x8D, 0x8F, 0x90 and 0x9D) have no character and become
        // U+FFFD.
        if (b >= 0x80 && b <= 0x9F) c = k_cp1252_high[b - 0x80] != 0 ? k_cp1252_high[b - 0x80] : 0xFFFD;
        // Three bytes are enough, since no code point that reaches this place is above 0xFFFF. The
        // byte 0xE9 becomes C3 A9, and 0x80, which is U+20AC, becomes E2 82 AC.
        char bytes[3];
        size_t n = 0;
        if (c < 0x80) {
            bytes[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
            bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        // Checked before a whole character is appended, so a cut text is still valid UTF-8 and the
        // append does not have to allocate.
        if (out.size() + n > out.capacity()) return false;
        out.append(bytes, n);
    }
    return true;
}

// Length of a plug-in's text, read no further than limit bytes; limit when it has no terminator
// there.
size_t bounded_length(const char* text, size_t limit) noexcept {
    const void* end = std::memchr(text, 0, limit);
    return end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : limit;
}

// Shared float tables plug-ins ask for by name (host opcode 20). A table is made once and kept
// for the whole run; asked again with another sample-rate tag it is marked unfilled. A table asked
// for with more entries than it has gets a new array; the old one stays alive, since objects
// still read it. Only ever used where the graph is built or opens, never on two threads at once.
struct plugin_table {
    std::string name;
    // The tag of the last request. A request with a different one means that the contents no
    // longer suit.
    float tag = 0.0f;
    // Set as soon as a caller has been told to fill the table, not when the numbers are in it.
    bool filled = false;
    int64_t size = 0;
    std::unique_ptr<float[]> data;
};

struct plugin_lookup_tables {
    std::vector<std::unique_ptr<plugin_table>> tables;
    // Arrays replaced by larger ones. Pointers to them were given out and may still be in use, so
    // they are freed only when all tables are cleared.
    std::vector<std::unique_ptr<float[]>> outgrown;
};

plugin_lookup_tables& lookup_tables() {
    // Made on first use and left to the end of the process, so that no static destructor frees
    // tables while an object may still hold their addresses.
    static plugin_lookup_tables* const tables = new plugin_lookup_tables;
    return *tables;
}

// Most entries a plug-in may ask of one table (256 MB of floats).
constexpr intptr_t k_max_table_entries = intptr_t{1} << 26;

// Answers 1 when the table is ready to read and 0 when the caller has to fill it; a refused
// request also gives 0 but leaves *out untouched. Asked for 512 entries at tag 44100, it answers
// 0, and 1 the second time. With tag 48000 it answers 0 for the same array, and 1024 entries then
// bring 0 and a new array. After that, 512 entries at tag 48000 give 1.
intptr_t share_plugin_table(const char* name, float tag, intptr_t entries, float** out) {
    if (name == nullptr || out == nullptr || entries <= 0 || entries > k_max_table_entries) return 0;
    // Looking one byte past the limit tells a name of exactly the longest length from one that is
    // longer or has no terminator.
    const size_t length = bounded_length(name, k_plugin_name_limit + 1);
    if (length > k_plugin_name_limit) return 0;
    const std::string_view key(name, length);
    plugin_lookup_tables& all = lookup_tables();
    plugin_table* table = nullptr;
    for (const auto& t : all.tables)
        if (t->name == key) table = t.get();
    if (table == nullptr) {
        table = all.tables.emplace_back(std::make_unique<plugin_table>()).get();
        table->name = key;
        table->tag = tag;
    } else if (table->tag != tag) {
        table->filled = false;
        table->tag = tag;
    }
    // A filled table with more entries than asked for will do, so a smaller request neither
    // shrinks it nor has it filled again.
    const bool was_filled = table->filled && table->size >= entries;
    if (!was_filled) {
        if (table->size < entries) {
            if (table->data) all.outgrown.push_back(std::move(table->data));
            table->data = std::make_unique<float[]>(static_cast<size_t>(entries));
            table->size = entries;
        }
        table->filled = true;
    }
    *out = table->data.get();
    return was_filled ? 1 : 0;
}

intptr_t module_host_callback_old(void* object, int32_t opcode, intptr_t index, intptr_t value, void* data,
                                  float opt) {
    // The object's host field names its wrapper once make has written it. Before that, or when the
    // object passes null, the wrapper of the construction running on this thread stands in;
    // without either, only the version question gets an answer.
    ug_plugin* wrapper = object != nullptr
                             ? static_cast<ug_plugin*>(static_cast<ModulePluginObjectOld*>(object)->host)
                             : nullptr;
    if (wrapper == nullptr) wrapper = t_wrapper_under_construction;
    if (wrapper == nullptr) return opcode == KV_HOST_GET_VERSION ? KV_MODULE_SDK_VERSION : 0;
    return wrapper->HostCallback(opcode, index, value, data, opt);
}

intptr_t module_host_callback_dsp(void* object, int32_t opcode, intptr_t index, intptr_t value, void* data,
                                  float opt) {
    void* host = object != nullptr ? static_cast<ModulePluginObject*>(object)->host : nullptr;
    if (host == nullptr) return opcode == KV_HOST_GET_VERSION ? KV_MODULE_SDK_VERSION : 0;
    // Cast back to ug_plugin2, the very type whose address make passed as the host pointer; a void
    // pointer must return to the type it came from.
    return static_cast<ug_plugin2*>(host)->HostCallback(opcode, index, value, data, opt);
}

// A text pin has an engine plug when it is marked for one or is not a GUI-only pin.
bool pin_has_engine_plug(uint32_t flags) noexcept {
    // The engine mark wins when both flags are set, and a pin with neither flag has a plug.
    // list_plugs asks this of its pins whatever their datatype.
    return (flags & KV_PIN_FLAG_ENGINE_PLUG) != 0 || (flags & KV_PIN_FLAG_NO_ENGINE_PLUG) == 0;
}

} // namespace

// Frees the outgrown arrays too, so each table address given out before is dead afterwards. Call
// it only when no object that asked for a table will run again.
void clear_plugin_lookup_tables() {
    lookup_tables().tables.clear();
    lookup_tables().outgrown.clear();
}

// --- making ---------------------------------------------------------------------------------------

ug_plugin::ug_plugin() noexcept = default;

// The wrapper keeps its own library pointer beside the record's, so that the object's code stays
// loaded for as long as the wrapper lives.
ug_plugin::ug_plugin(Module_Info_Plugin* record, Module_Info_Plugin::library_ptr library) noexcept
    : record_(record), library_(std::move(library)) {}

ug_plugin::~ug_plugin() {
    // The plugs point into the object's variables: they go first, then the object, then (with the
    // members) the library its code lives in.
    delete_plugs();
    // An object that was left open hears its close before it is destroyed. Both calls go through
    // dispatch, so a wrapper that never got an object sends nothing here.
    if (flags & UGF_OPEN) dispatch(KV_OP_CLOSE, 0, 0, nullptr);
    dispatch(KV_OP_DESTROY, 0, 0, nullptr);
    object_ = nullptr;
    dispatcher_ = nullptr;
}

// Looks for the newer entry first and falls back on the older. Null comes back when the library is
// not loaded, has neither entry, or gives an object with another signature. with_flags decides
// both whether a missing entry is shown to the user and whether the record's engine flags are
// taken over.
std::unique_ptr<engine_module> ug_plugin::make(Module_Info_Plugin& record, bool with_flags) {
    const Module_Info_Plugin::library_ptr& library = record.GetLibrary();
    if (!library) return nullptr;
    const int32_t index = record.GetModuleIndex();
    const plugin_scope inside(library->path().c_str());
    std::unique_ptr<ug_plugin> wrapper;
    if (const auto make_module =
            reinterpret_cast<kv_make_module_fn>(record.FindExport(KV_EXPORT_MAKE_MODULE))) {
        // The wrapper has to exist before its object, because its address is the host pointer the
        // library is given. If the object is then turned down, object_ is still unset, and the
        // wrapper's destructor calls nothing in it.
        auto made = std::unique_ptr<ug_plugin2>(new ug_plugin2(&record, library));
        auto* object = static_cast<ModulePluginObject*>(make_module(
            index, KV_MAKE_ENGINE_OBJECT, module_host_callback_dsp, static_cast<void*>(made.get())));
        // An object of another kind is not ours to call, not even to destroy it.
        if (object == nullptr || object->signature != KV_SIGNATURE_ENGINE_OBJECT) return nullptr;
        made->object_ = object;
        made->object2_ = object;
        made->dispatcher_ = object->dispatcher;
        made->effect_ = object->effect;
        // Processing and events go through these copies of the routine pointers, not through the
        // object. A plug-in that changes its process routine later has to say so with
        // KV_HOST_RELOAD_PROCESS.
        made->process2_ = object->process;
        made->event_ = object->event;
        wrapper = std::move(made);
    } else if (const auto main = reinterpret_cast<kv_main_fn>(record.FindExport(KV_EXPORT_MAIN))) {
        wrapper.reset(new ug_plugin(&record, library));
        // Set for just the one call of main, whose signature has no place for a host pointer.
        // Callbacks made from within it are led to this wrapper.
        t_wrapper_under_construction = wrapper.get();
        auto* object = static_cast<ModulePluginObjectOld*>(main(module_host_callback_old));
        t_wrapper_under_construction = nullptr;
        if (object == nullptr || object->signature != KV_SIGNATURE_ENGINE_OBJECT) return nullptr;
        // From here on callbacks find the wrapper through the object itself.
        object->host = wrapper.get();
        wrapper->object_ = object;
        wrapper->dispatcher_ = object->dispatcher;
        wrapper->process_ = object->process;
    } else {
        if (with_flags)
            platform::MessageBox(
                platform::format("Can't load KV Plugin. (doesn't export 'main()' function). (%s).",
                                 record.GetFilename().c_str()));
        return nullptr;
    }
    if (with_flags) wrapper->flags = record.GetEngineFlags();
    return wrapper;
}

// A voice's copy is a new object from the same record, joined to the source by init_clone. When no
// object can be made, a bare ug_plugin takes its place, so the result is never null.
std::unique_ptr<ug_base> ug_plugin::clone() {
    std::unique_ptr<ug_base> copy;
    if (record_ != nullptr) {
        std::unique_ptr<engine_module> made = record_->CreateEngineObject();
        if (auto* wrapper = dynamic_cast<ug_plugin*>(made.get())) {
            (void)made.release();
            copy.reset(wrapper);
        }
    }
    // A voice whose object could not be made stays silent rather than taking the patch down.
    if (!copy) copy = std::make_unique<ug_plugin>();
    auto& wrapper = static_cast<ug_plugin&>(*copy);
    // Copies of copies share one primary_, so KV_HOST_GET_PRIMARY_INSTANCE gives the same object
    // whichever voice asks.
    wrapper.primary_ = primary_;
    init_clone(wrapper);
    pass_routines_to(wrapper);
    return copy;
}

void ug_plugin2::pass_routines_to(ug_plugin& copy) const noexcept {
    auto* other = dynamic_cast<ug_plugin2*>(&copy);
    if (other == nullptr || other->object_ == nullptr) return;
    other->process2_ = process2_;
    other->event_ = event_;
}

const char* ug_plugin::library_path() const noexcept {
    return library_ ? library_->path().c_str() : nullptr;
}

intptr_t ug_plugin::dispatch(int32_t opcode, intptr_t index, intptr_t value, void* data,
                             float opt) const noexcept {
    if (dispatcher_ == nullptr || object_ == nullptr) return 0;
    const plugin_scope inside(library_path());
    return dispatcher_(object_, opcode, index, value, data, opt);
}

// --- plugs ----------------------------------------------------------------------------------------

void ug_plugin::list_plugs(InterfaceObjectArray& plugs) {
    if (object_ == nullptr) {
        for (int32_t i = 0; i < placeholder_pins; ++i)
            plugs.emplace_back(nullptr, "", DR_CONTAINER_IO, DT_FSAMPLE, "0", "", IO_RENAME | IO_CUSTOMISABLE,
                               "", nullptr);
        return;
    }
    // The pins are asked for afresh and numbered twice. pin counts what the object describes, and
    // engine_plug only those with an engine plug. With an audio pin, a GUI-only text pin and a
    // text pin, the last is pin 2 but engine plug 1. pins_ and the text copies go by the engine
    // number, as they are looked up by a plug's index later.
    pins_.clear();
    int32_t engine_plug = 0;
    for (int32_t pin = 0; pin < k_max_plugin_pins; ++pin) {
        PinProperties p{};
        // The first pin the object does not answer for ends the list; the loop's limit holds for
        // one that would go on answering.
        if (dispatch(KV_OP_GET_PIN, pin, 0, &p) == 0) break;
        const bool known_kind =
            p.direction >= 0 && p.direction <= 1 && p.datatype >= KV_PIN_ENUM && p.datatype <= KV_PIN_INT;
        // The record checked these pins when it was read; an object that now answers otherwise
        // keeps the pins it described well.
        if (!known_kind || !is_plugin_text(p.name, k_plugin_name_limit) ||
            !is_plugin_text(p.default_value, k_plugin_description_limit) ||
            !is_plugin_text(p.metadata, k_plugin_description_limit))
            break;
        uint32_t pin_flags = p.flags;
        void* variable = p.variable;
        float** buffer = nullptr;
        if (p.datatype == KV_PIN_AUDIO) {
            // An audio pin is polyphonic unless it is marked monophonic, whether or not the
            // plug-in set the polyphonic flag itself.
            if ((pin_flags & KV_PIN_FLAG_MONOPHONIC) == 0) pin_flags |= KV_PIN_FLAG_POLYPHONIC;
            // For audio the variable is the object's own buffer pointer, not a value. It is passed
            // on as the buffer member, which enter_guarded points at the guarded copy.
            buffer = static_cast<float**>(variable);
            variable = nullptr;
        } else if (p.datatype == KV_PIN_MIDI) {
            // MIDI needs the host's own records; the plug-in hears it as events.
            variable = nullptr;
        }
        if (pin_has_engine_plug(pin_flags)) {
            if (p.datatype == KV_PIN_TEXT) {
                // The host binds the plug to its own text and hands the plug-in an 8-bit copy.
                text_copy_of(engine_plug, static_cast<const char**>(variable));
                variable = nullptr;
            }
            // Kept for KV_HOST_COMPLETE_PATH, which takes the file kind of a file-name plug from
            // the metadata.
            pins_.push_back({p.metadata != nullptr ? platform::cp1252_to_utf8(p.metadata) : std::string(),
                             static_cast<int32_t>(pin_flags)});
            ++engine_plug;
        }
        const auto text = [](const char* t) {
            return t != nullptr ? platform::cp1252_to_utf8(t) : std::string();
        };
        plugs.emplace_back(variable, text(p.name), p.direction, p.datatype, text(p.default_value),
                           text(p.metadata), static_cast<int32_t>(pin_flags), std::string(), buffer);
    }
}

ug_plugin::text_copy* ug_plugin::find_text_copy(int32_t plug_index) noexcept {
    for (text_copy& c : text_copies_)
        if (c.plug_index == plug_index) return &c;
    return nullptr;
}

// Called up to twice for a plug: list_plugs names the object's variable, and count_audio_plugs
// later passes null, which leaves a target that is already set as it was.
ug_plugin::text_copy& ug_plugin::text_copy_of(int32_t plug_index, const char** target) {
    text_copy* found = find_text_copy(plug_index);
    if (found == nullptr) {
        found = &text_copies_.emplace_back();
        found->plug_index = plug_index;
        // The bytes have an allocation of their own, so the address the object is given stays good
        // when text_copies_ grows. They start zeroed, which reads as an empty text.
        found->narrow = std::make_unique<char[]>(text_copy_size);
    }
    if (target != nullptr) found->target = target;
    return *found;
}

// Runs after the base class's count. It gives each plug that carries no audio its value storage
// and sees to it that text plugs the pins did not announce have a narrow copy too, so later text
// changes need no allocation for the copy.
void ug_plugin::count_audio_plugs() {
    ug_base::count_audio_plugs();
    midi_inputs_.clear();
    // Goes from the last plug to the first, so midi_inputs_ begins with the last MIDI input.
    // midi_input_number counts in the plugs' own order and does not depend on this list.
    for (auto it = plugs.rbegin(); it != plugs.rend(); ++it) {
        UPlug& p = **it;
        if (p.datatype != DT_FSAMPLE) p.allocate_value_storage();
        if (p.datatype == DT_MIDI && p.direction == DR_IN) midi_inputs_.push_back(&p);
        if (p.datatype == DT_TEXT) text_copy_of(p.index, nullptr);
    }
    // Copies made for plugs the pins did not name feed the copy's own slot.
    for (text_copy& c : text_copies_)
        if (c.target == nullptr) c.target = &c.own_target;
}

// Plug-ins pass plug numbers as they like. A negative number, or one past the end, gives null, and
// the host calls that take a plug check for that.
UPlug* ug_plugin::plug_or_null(intptr_t index) const noexcept {
    if (index < 0 || index >= static_cast<intptr_t>(plugs.size())) return nullptr;
    return plugs[static_cast<size_t>(index)].get();
}

// Counts the MIDI inputs that stand before this one. With audio, MIDI in, text, MIDI in, the last
// plug is number 1. A null or unknown plug matches nothing and gives -1.
int32_t ug_plugin::midi_input_number(const UPlug* input) const noexcept {
    int32_t n = 0;
    for (const auto& p : plugs) {
        if (p.get() == input) return n;
        if (p->datatype == DT_MIDI && p->direction == DR_IN) ++n;
    }
    return -1;
}

void ug_plugin::report_cut_text() noexcept {
    // Once for each wrapper: a text may change many times while playing, and each change could
    // bring the message again.
    if (cut_reported_) return;
    cut_reported_ = true;
    message_box("a text longer than 4095 bytes was cut for this module.");
}

// True means the request must be refused and answered with 0. Path lookups and new tables
// allocate, which has no place in the audio path but is allowed during open. A depth is kept, not
// a flag, because scopes nest: ug_plugin2's process_block opens one, and handle_event opens
// another inside it.
bool ug_plugin::refuse_on_audio_path() noexcept {
    if (audio_path_depth_ == 0) return false;
    if (!audio_path_reported_) {
        audio_path_reported_ = true;
        message_box("asked for a file path or a shared table while playing; these are for its open.");
    }
    return true;
}

void ug_plugin::refresh_text_copy(const UPlug& plug) noexcept {
    text_copy* copy = find_text_copy(plug.index);
    if (copy == nullptr || !copy->narrow || plug.storage == nullptr) return;
    // The bytes are written before the object's variable is pointed at them. The variable is set
    // every time, since close empties it and the object could have changed it.
    if (!utf8_into_cp1252(plug.value_text(), copy->narrow.get(), text_copy_size)) report_cut_text();
    if (copy->target != nullptr) *copy->target = copy->narrow.get();
}

// --- life cycle -----------------------------------------------------------------------------------

void ug_plugin::open() {
    // Made here because on_message runs on the audio path and must not allocate. It is kept over a
    // close and used again at the next open.
    if (!from_editor_) from_editor_ = std::make_unique<uint8_t[]>(sdk_max_bytes);
    ug_base::open();
    // The object reads and writes samples only in buffers of its own with guard room behind them:
    // what it writes past their ends is seen after its call, before it reached the engine's.
    guarded_plugs_.clear();
    // Leads from a plug's index to its guarded buffer, with -1 for plugs that carry no audio:
    // audio, text, audio gives 0, -1, 1.
    guarded_place_.assign(plugs.size(), -1);
    // Opening again gives an object that overran its buffers a new start; until then its blocks
    // are skipped.
    overran_ = false;
    if (object_ != nullptr) {
        for (size_t i = 0; i < plugs.size(); ++i) {
            if (plugs[i]->datatype != DT_FSAMPLE) continue;
            guarded_place_[i] = static_cast<int32_t>(guarded_plugs_.size());
            guarded_plugs_.push_back(plugs[i].get());
        }
    }
    if (!guarded_.make(guarded_plugs_.size(), static_cast<size_t>(block_size()))) throw std::bad_alloc();
    // No samples are copied for a count of 0. The call only points the object's buffer variables
    // at the guarded copies, so that they are set when the object hears its open.
    enter_guarded(0, 0);
    // The texts the graph gave the plugs are in place before the object hears of anything.
    for (const auto& p : plugs)
        if (p->datatype == DT_TEXT) refresh_text_copy(*p);
    // The engine's first calls into the object: watched as its processing is.
    const watched_plugin_call watched(master, library_path());
    // The object learns the sample rate and block size before KV_OP_OPEN, so its open can size its
    // own data by them.
    dispatch(KV_OP_SET_SAMPLE_RATE, 0, 0, nullptr, sample_rate());
    dispatch(KV_OP_SET_BLOCK_SIZE, 0, block_size(), nullptr);
    dispatch(KV_OP_OPEN, 0, 1, nullptr);
}

// The object's text variables are emptied first, so it no longer holds addresses of the host's
// copies when it hears KV_OP_CLOSE. A later open sets them again through refresh_text_copy. The
// watch covers the object's call alone and ends before the base class closes.
void ug_plugin::close() {
    for (text_copy& c : text_copies_)
        if (c.target != nullptr) *c.target = nullptr;
    {
        const watched_plugin_call watched(master, library_path());
        dispatch(KV_OP_CLOSE, 0, 0, nullptr);
    }
    ug_base::close();
}

void ug_plugin::rearm() noexcept {
    const audio_path_scope on_audio_path(*this);
    ug_base::rearm();
    // Tells resume that the object has already had a wake call, should the base class's resume
    // have led here.
    rearmed_ = true;
    dispatch(KV_OP_WAKE, 0, 0, nullptr);
}

void ug_plugin::resume() noexcept {
    const audio_path_scope on_audio_path(*this);
    // The suspended flag is read, and rearmed_ cleared, before the base class runs, since both may
    // change in it. A module that was asleep then gets one wake call: from rearm with index 0, or
    // else from here with index 1.
    const bool was_suspended = (flags & UGF_SUSPENDED) != 0;
    rearmed_ = false;
    ug_base::resume();
    if (was_suspended && !rearmed_) dispatch(KV_OP_WAKE, 1, 0, nullptr);
}

bool ug_plugin::events_empty() const noexcept {
    const audio_path_scope on_audio_path(*this);
    // Only an answer of exactly 1 counts as leave to sleep. A wrapper without an object gets 0
    // from dispatch and so answers false.
    return dispatch(KV_OP_MAY_SLEEP, 0, 0, nullptr) == 1;
}

void ug_plugin::on_message(int32_t id, my_input_stream& stream) noexcept {
    const audio_path_scope on_audio_path(*this);
    ug_base::on_message(id, stream);
    if (id != msg_sdk) return;
    int32_t value = 0;
    int32_t count = 0;
    // A message that cannot be read whole is dropped. The object is given the byte count as index
    // and the plug-in's own number as value. The buffer is used again for the next message, so the
    // data holds only during the call.
    if (!from_editor_ || !read_sdk(stream, value, from_editor_.get(), count)) return;
    dispatch(KV_OP_GUI_DATA, count, value, from_editor_.get());
}

// --- events and processing ------------------------------------------------------------------------

PluginEvent ug_plugin::build_event(const ug_event* e) noexcept {
    // Turns an engine event into the record a plug-in knows. Kinds not treated below keep their
    // words, with the event's value in the plug field.
    PluginEvent record{};
    record.time = e->time;
    record.type = e->kind;
    record.value = e->a;
    record.value2 = e->b;
    record.plug = static_cast<intptr_t>(e->value);
    if (e->kind == UET_STAT_CHANGE) {
        UPlug* input = e->get_connector()->input;
        // States below ST_STATIC are told to the object as ST_STATIC. The input's own state is set
        // here as well, so making the record is also what updates the plug.
        const auto state = static_cast<state_type>(std::max<intptr_t>(e->a, ST_STATIC));
        input->state = state;
        record.value = state;
        // A text plug's change names the wire its text comes from (host opcode 2); other plugs
        // carry their new value.
        record.value2 = input->datatype == DT_TEXT ? e->b : static_cast<intptr_t>(e->value);
        record.plug = input->index;
    } else if (e->kind == UET_MIDI) {
        const UPlug* input = e->midi_plug();
        // The object learns both the number among the MIDI inputs and the plug's index; both are
        // -1 when the event has no plug.
        record.value2 = midi_input_number(input);
        record.plug = input != nullptr ? input->index : -1;
    }
    return record;
}

void ug_plugin::apply_values_at(sample_time t) noexcept {
    // Puts all values due by t in place before any of those events is delivered, so that an object
    // hearing the first of two changes at one moment already reads both new values. The events
    // stay in the list; the caller takes them out afterwards. Changes with a payload are passed
    // over.
    for (const ug_event* e = first_event(); e != nullptr && e->time <= t; e = e->next) {
        if (e->kind != UET_STAT_CHANGE || e->payload != nullptr) continue;
        apply_plug_value_event(e);
        const UPlug* input = e->get_connector()->input;
        if (input->datatype == DT_TEXT) refresh_text_copy(*input);
    }
}

// Readies the object's buffers for n samples from offset. The guarded copies use the same offsets
// as the engine's block, so positions need no conversion. A plug without an engine buffer shows
// the object null.
void ug_plugin::enter_guarded(int32_t offset, int32_t n) noexcept {
    for (size_t k = 0; k < guarded_plugs_.size(); ++k) {
        UPlug* p = guarded_plugs_[k];
        const float* engine = p->get_sample_buffer();
        // The engine may have moved the plug to another block since the last call.
        if (p->buffer_member != nullptr) *p->buffer_member = engine != nullptr ? guarded_[k] : nullptr;
        if (engine != nullptr && p->direction == DR_IN) std::copy_n(engine + offset, n, guarded_[k] + offset);
    }
}

bool ug_plugin::leave_guarded(int32_t offset, int32_t n) noexcept {
    // The guard is checked before anything is copied back, so nothing from a call that wrote past
    // its buffers reaches the engine. The outputs are silenced over the whole block, not just this
    // part of it, and overran_ makes later blocks go to skip_block.
    if (guarded_.overran()) {
        overran_ = true;
        if (master != nullptr) master->report_plugin_overrun(library_path());
        for (UPlug* p : guarded_plugs_)
            if (float* engine = p->get_sample_buffer(); engine != nullptr && p->direction == DR_OUT)
                std::fill_n(engine, block_size(), 0.0f);
        return false;
    }
    // Only outputs are copied, and only the samples of this call; what the object wrote into its
    // input copies is lost.
    for (size_t k = 0; k < guarded_plugs_.size(); ++k) {
        UPlug* p = guarded_plugs_[k];
        if (float* engine = p->get_sample_buffer(); engine != nullptr && p->direction == DR_OUT)
            std::copy_n(guarded_[k] + offset, n, engine + offset);
    }
    return true;
}

// Keeps time and the event list moving for an object that is no longer called. The engine's own
// kinds are still carried out, the others are dropped, and all go back to their pool.
void ug_plugin::skip_block(int32_t n) noexcept {
    const sample_time end = clock + n;
    while (has_events() && first_event()->time < end) {
        ug_event* e = first_event();
        unlink_event(e);
        if (e->kind == UET_CALL || e->kind == UET_SET_VALUE || e->kind == UET_SUSPEND)
            ug_base::handle_event(e);
        e->pool->release(e);
    }
    clock = end;
}

// The older generation gets one process call for the whole block. Its clock moves on only at the
// end, so the object's questions about the time during the block are answered with the block's
// first moment.
void ug_plugin::process_block(int32_t n) noexcept {
    if (overran_) {
        skip_block(n);
        return;
    }
    const audio_path_scope on_audio_path(*this);
    const sample_time end = clock + n;
    // Where this call starts within the engine's block: with block_start 960 and the clock at 992,
    // processing begins at sample 32.
    const auto offset = static_cast<int32_t>(master->clock - master->block_start);
    enter_guarded(offset, n);
    // Every event of the block reaches the object, in order and with its own time, before the
    // block is processed.
    while (has_events() && first_event()->time < end) {
        ug_event* e = first_event();
        // The new value is written into the plug before the object hears of the change, so it
        // reads the right one when it looks during the event.
        if (e->kind == UET_STAT_CHANGE && e->payload == nullptr) {
            apply_plug_value_event(e);
            const UPlug* input = e->get_connector()->input;
            if (input->datatype == DT_TEXT) refresh_text_copy(*input);
        }
        unlink_event(e);
        if (e->kind == UET_CALL || e->kind == UET_SET_VALUE || e->kind == UET_SUSPEND) {
            ug_base::handle_event(e);
        } else {
            PluginEvent record = build_event(e);
            dispatch(KV_OP_EVENT, 0, 0, &record);
        }
        e->pool->release(e);
    }
    if (process_ != nullptr && object_ != nullptr) process_(object_, offset, n);
    leave_guarded(offset, n);
    clock = end;
}

void ug_plugin2::handle_event(ug_event* e) noexcept {
    const audio_path_scope on_audio_path(*this);
    // The engine's own calls and settings stay the engine's.
    if (e->kind == UET_CALL || e->kind == UET_SET_VALUE || e->kind == UET_SUSPEND || event_ == nullptr) {
        ug_base::handle_event(e);
        return;
    }
    const PluginEvent record = build_event(e);
    event_(effect_, &record);
}

// The newer generation has the block cut at its events. Take a clock of 1000, n of 96 and events
// at 1000, 1032 and 1100. The first is delivered at once, 32 samples run, the second is delivered,
// and the last 64 samples run. The third lies past the end at 1096 and stays in the list for a
// later block.
void ug_plugin2::process_block(int32_t n) noexcept {
    if (overran_) {
        skip_block(n);
        return;
    }
    const audio_path_scope on_audio_path(*this);
    sample_time pos = clock;
    const sample_time end = pos + n;
    int32_t offset = static_cast<int32_t>(master->clock - master->block_start);
    // offset moves on with each piece, while the guarded buffers are entered and left once for the
    // whole block, so its start is kept.
    const int32_t block_offset = offset;
    enter_guarded(offset, n);
    int32_t remaining = n;
    const auto run = [this](int32_t at, int32_t count) noexcept {
        if (process2_ != nullptr && count > 0) process2_(effect_, at, count);
    };
    while (has_events()) {
        const sample_time first = first_event()->time;
        // An event whose time has passed gives a piece of 0, not a negative one, and is delivered
        // now. When the next event lies at or past the end, the piece is all that remains.
        const int32_t piece =
            first < end ? static_cast<int32_t>(std::max<sample_time>(first - pos, 0)) : remaining;
        if (piece > 0) {
            run(offset, piece);
            remaining -= piece;
            pos += piece;
            // Moved only after the piece has run, so a callback made while processing hears the
            // time of the piece's first sample. The events that follow are delivered with the
            // clock at their own place.
            clock = pos;
            if (remaining == 0) {
                leave_guarded(block_offset, n);
                return;
            }
            offset += piece;
        }
        apply_values_at(pos);
        // Asked anew after each event, so one that a handler queues for this same moment is
        // delivered before any more samples run.
        while (has_events() && first_event()->time <= pos) {
            ug_event* e = first_event();
            unlink_event(e);
            handle_event(e);
            e->pool->release(e);
        }
    }
    // With no events left in the list, the rest of the block runs in one piece; a count of 0 makes
    // no call.
    run(offset, remaining);
    leave_guarded(block_offset, n);
    clock = end;
}

// --- host callback --------------------------------------------------------------------------------

intptr_t ug_plugin::set_text_from_plugin(UPlug& plug, const char* text) noexcept {
    if (plug.datatype != DT_TEXT || plug.storage == nullptr || text == nullptr) return 0;
    // The plug-in's text is read no further than the size of a narrow copy, whether or not it has
    // a terminator.
    const size_t length = bounded_length(text, text_copy_size);
    if (length == text_copy_size || !cp1252_into_utf8(text, length, plug.value_text())) report_cut_text();
    // Points the object's variable at the host's copy again, so that it does not go on naming the
    // text the plug-in passed in.
    refresh_text_copy(plug);
    return 0;
}

intptr_t ug_plugin2::HostCallback(int32_t opcode, intptr_t index, intptr_t value, void* data,
                                  float opt) noexcept {
    if (opcode == KV_HOST_RELOAD_PROCESS) {
        // The object has put another routine in its process field. Calls go through process2_, so
        // the change takes effect only here, from the next piece on.
        if (object2_ != nullptr) process2_ = object2_->process;
        return 0;
    }
    return ug_plugin::HostCallback(opcode, index, value, data, opt);
}

// The meaning of index, value and data changes with the opcode; some calls carry a time or an
// address in a field of another type. An unknown opcode, or a plug number that leads nowhere, is
// answered with 0.
intptr_t ug_plugin::HostCallback(int32_t opcode, intptr_t index, intptr_t value, void* data,
                                 float opt) noexcept {
    try {
        switch (opcode) {
        case KV_HOST_TRANSMIT_STATE: {
            UPlug* p = plug_or_null(index);
            // data is the time itself, not a pointer. A state change for a moment already past is
            // dropped below, whereas MIDI and queued events with such a time are moved up to the
            // clock.
            const auto time = reinterpret_cast<intptr_t>(data);
            if (p == nullptr || p->direction != DR_OUT || value < ST_STOP || value > ST_RUN) return 0;
            if (time >= clock) p->transmit_state(time, static_cast<state_type>(value));
            return 0;
        }
        case KV_HOST_IS_LIVE: {
            const UPlug* p = plug_or_null(index);
            return p != nullptr && p->is_live() ? 1 : 0;
        }
        case KV_HOST_SET_TEXT_REFERENCE: {
            UPlug* p = plug_or_null(index);
            if (p == nullptr || p->datatype != DT_TEXT || p->storage == nullptr) return 0;
            // Only a wire of this plug is a reference the host gave out.
            for (connector* c : p->connectors) {
                // The value is compared as a number and not followed as a pointer. Only a
                // connector found on this plug, with the plug as its input, is read.
                if (reinterpret_cast<intptr_t>(c) != value || c->input != p || c->output->storage == nullptr)
                    continue;
                copy_text(p->value_text(), c->output->value_text(), c->output->get_text_snapshot());
                refresh_text_copy(*p);
            }
            return 0;
        }
        case KV_HOST_GET_MODULE_TIME:
            return static_cast<intptr_t>(clock);
        case KV_HOST_TRANSMIT_MIDI: {
            const UPlug* p = plug_or_null(index);
            if (p == nullptr || p->datatype != DT_MIDI || p->direction != DR_OUT || p->storage == nullptr)
                return 0;
            // MIDI that comes late is sent at the present clock, as the engine's time does not go
            // back.
            const sample_time time = std::max<sample_time>(reinterpret_cast<intptr_t>(data), clock);
            UPlug::transmit_midi(*p->value_midi_output(), time, static_cast<int32_t>(value));
            return 0;
        }
        case KV_HOST_AUDIO_INPUT_COUNT:
            return audio_inputs;
        case KV_HOST_AUDIO_OUTPUT_COUNT:
            return audio_outputs;
        case KV_HOST_GET_SAMPLE_BUFFER: {
            const UPlug* p = plug_or_null(index);
            if (p == nullptr || p->get_sample_buffer() == nullptr) return 0;
            // The object's own copy, with the guard room behind it.
            const auto at = static_cast<size_t>(index);
            // An index with no entry in guarded_place_ falls back on the engine's own buffer.
            const int32_t place = at < guarded_place_.size() ? guarded_place_[at] : -1;
            return reinterpret_cast<intptr_t>(place >= 0 ? guarded_[static_cast<size_t>(place)]
                                                         : p->get_sample_buffer());
        }
        case KV_HOST_GET_BLOCK_START_TIME:
            return master != nullptr ? static_cast<intptr_t>(master->block_start) : 0;
        case KV_HOST_GET_TIME_INFO:
            return master != nullptr
                       ? reinterpret_cast<intptr_t>(&master->get_time_info(static_cast<int32_t>(value)))
                       : 0;
        case KV_HOST_SUSPEND_IF_IDLE:
            if (master != nullptr) suspend_if_idle();
            return 1;
        case KV_HOST_GET_PRIMARY_INSTANCE:
            if (data == nullptr) return 0;
            *static_cast<void**>(data) = primary_->object_;
            return 1;
        case KV_HOST_GET_NEXT_CLONE: {
            if (data == nullptr) return 0;
            // Walks the voices one step at a time: each object asks for the one after it, and a
            // null object with the answer 1 marks the end.
            const auto* next = dynamic_cast<const ug_plugin*>(clones);
            *static_cast<void**>(data) = next != nullptr ? next->object_ : nullptr;
            return 1;
        }
        case KV_HOST_PLUG_COUNT:
            return static_cast<intptr_t>(plugs.size());
        case KV_HOST_SET_TEMPO: {
            const auto* request = static_cast<const ModuleTempoRequest*>(data);
            if (request == nullptr || request->time_info == nullptr || master == nullptr) return 0;
            engine_time_info info;
            // Copied whole into a record of the engine's own; the asserts at the top make sure
            // that both sizes are equal.
            std::memcpy(static_cast<void*>(&info), request->time_info, sizeof info);
            return master->set_host_tempo(static_cast<int32_t>(request->message), info);
        }
        case KV_HOST_COMPLETE_PATH: {
            if (refuse_on_audio_path()) return 0;
            const UPlug* p = plug_or_null(index);
            auto* out = static_cast<char*>(data);
            if (p == nullptr || p->datatype != DT_TEXT || p->storage == nullptr || out == nullptr ||
                value <= 0)
                return 0;
            const auto at = static_cast<size_t>(p->index);
            // The metadata names a file kind only for plugs marked as file names. For other plugs
            // the path is completed without a kind.
            const bool file_kind = at < pins_.size() && (pins_[at].flags & IO_FILENAME) != 0;
            const std::string path =
                CompleteFilePath(p->value_text(), file_kind ? pins_[at].metadata : std::string());
            // value is the size of the plug-in's buffer with the terminator counted; a longer path
            // is cut to fit it.
            utf8_into_cp1252(path, out, static_cast<size_t>(value));
            return 0;
        }
        case KV_HOST_SEND_TO_GUI: {
            // index is the number of bytes here and value the plug-in's own number. A count that
            // is negative or above sdk_max_bytes sends nothing, and the message goes out only if
            // it was written whole.
            const intptr_t count = index;
            if (master == nullptr || master->get_app() == nullptr || count < 0 || count > sdk_max_bytes)
                return 0;
            my_msg_que_output_stream out(master->get_app()->queue_to_editor(), handle, msg_sdk);
            if (write_sdk(out, static_cast<int32_t>(value), data, static_cast<int32_t>(count))) out.send();
            return 0;
        }
        case KV_HOST_GET_HANDLE:
            return handle;
        case KV_HOST_QUEUE_EVENT: {
            const auto* record = static_cast<const PluginEvent*>(data);
            if (record == nullptr) return 0;
            // Kinds whose fields the engine itself reads would hand it the plug-in's words as
            // its own pointers.
            const int32_t kind = record->type;
            if (kind == UET_STAT_CHANGE || kind == UET_MIDI || kind == UET_SUSPEND || kind == UET_CALL ||
                kind == UET_SET_VALUE || kind == UET_IO_FUNC || kind == UET_SENTINEL || kind == UET_UI_NOTIFY)
                return 0;
            const sample_time time = std::max<sample_time>(record->time, clock);
            // For the plug-in's own kinds the words have no meaning to the engine. They reach the
            // object again as a record made by build_event, at the queued time but not before the
            // clock.
            add_event(make_event(time, kind, record->value, record->value2, record->plug), true);
            return 0;
        }
        case KV_HOST_GET_LOOKUP_TABLE:
            if (refuse_on_audio_path()) return 0;
            // data is the table's name, opt its tag, value the number of entries, and index the
            // address where the plug-in wants the table's pointer.
            return share_plugin_table(static_cast<const char*>(data), opt, value,
                                      reinterpret_cast<float**>(index));
        case KV_HOST_SET_TEXT: {
            UPlug* p = plug_or_null(index);
            if (p == nullptr) return 0;
            // The text is stored before the change is sent, so that whoever hears of it reads the
            // new one. For a plug that is not text, both steps do nothing.
            set_text_from_plugin(*p, static_cast<const char*>(data));
            if (p->datatype == DT_TEXT) p->transmit_state(clock, ST_STATIC);
            return 0;
        }
        case KV_HOST_COMPLETE_PATH_WIDE: {
            if (refuse_on_audio_path()) return 0;
            // index carries the address of the name and data the output. value counts 16-bit units
            // with the terminator, so a value of 1 leaves room for an empty text only.
            const auto* name = reinterpret_cast<const char*>(index);
            auto* out = static_cast<char16_t*>(data);
            if (name == nullptr || out == nullptr || value <= 0) return 0;
            const size_t length = bounded_length(name, text_copy_size);
            // A name without a terminator in reach is refused rather than cut, as a shortened path
            // would name some other file.
            if (length == text_copy_size) return 0;
            const std::string utf8 = platform::cp1252_to_utf8(std::string_view(name, length));
            // The kind is the extension, taken only when the last dot comes after the last slash:
            // "kits/kick.wav" gives "wav", while "kits/v1.2/kick" gives none.
            const size_t dot = utf8.rfind('.');
            const size_t slash = utf8.rfind('/');
            const std::string kind = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                         ? utf8.substr(dot + 1)
                                         : "";
            const std::u16string wide = platform::utf8_to_utf16(CompleteFilePath(utf8, kind));
            const size_t n = std::min(wide.size(), static_cast<size_t>(value) - 1);
            std::copy_n(wide.begin(), n, out);
            out[n] = u'\0';
            return 0;
        }
        case KV_HOST_GET_VERSION:
            return KV_MODULE_SDK_VERSION;
        default:
            return 0;
        }
    } catch (...) {
        // The answers build texts and complete file paths, which may throw (a full memory, a
        // path lookup's error of its own); whatever it is must not unwind through the plug-in's C
        // frames, and the call is noexcept: the plug-in hears 0.
        return 0;
    }
}

// --- registration ---------------------------------------------------------------------------------

void register_module_plugin_engine(ModuleFactory& catalogue) {
    // Hands the model layer the function that makes engine objects for plug-in records, so that
    // the model can have them made without naming this class. It has to be set before a plug-in
    // record is asked for its engine object.
    program_model_services().plugin_engine_objects = &ug_plugin::make;
    // The stand-in for a plug-in module whose library is not installed: a silent box of 20 spare
    // plugs on which a document's wires stay. Its record is the built-in table's row.
    constexpr module_row rows[] = {{"Plugin", &ug_plugin::create_bare}};
    register_module_rows(catalogue, rows);
}

} // namespace kv
