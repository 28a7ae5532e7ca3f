/*
 * Loads a SoundFont 2 bank from a RIFF file and answers which zone plays for a key and velocity on
 * a channel. Loading copies the record chunks into vectors, reads the samples between two runs of
 * silence, checks each index, and only then unfolds each preset into a flat zone table. The
 * lookups index those vectors without bounds checks, so they depend on that order; a refused load
 * empties the bank and keeps a message. Channels hold a program, a bank number and an atomic
 * pointer to a zone table, which program and bank changes replace and the zone search reads.
 */
#include "modules/sound/soundfont_bank.h"

#include "platform/framework/disk_file.h"
#include "platform/framework/file.h"
#include "platform/framework/riff_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

namespace kv {

using platform::CRiffFile;

namespace {

// Built from single bytes, so p needs no alignment and the host's byte order does not matter: the
// bytes 34 12 give 0x1234.
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24 would
// not fit a signed int.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// One chunk the loader wants: where its bytes land and the size of its records.
struct chunk_request {
    const char* description;
    const char* list;
    const char* id;
    size_t record_size;
    // Stays empty for the sample chunk, whose data goes straight into samples_; only its position
    // and count are collected.
    std::vector<uint8_t> bytes;
    bool found = false;
};

// The records between first (inclusive) and the next record's first index.
struct index_range {
    size_t begin;
    size_t end;
};

// The unfolded zone tables may take this many times the bytes the bank's chunks hold, and at
// least max_table_bytes_floor: a real bank's tables are a small part of its samples.
constexpr size_t max_table_bytes_per_byte = 4;
// For chunks of 500,000 bytes, four times the size is 2,000,000, so this floor of 4,000,000
// applies; for 3,000,000 bytes the limit is 12,000,000.
constexpr size_t max_table_bytes_floor = 4'000'000;

// The size in KB is rounded up, so a bank of 1 byte is reported as 1 KB and never as 0. snprintf
// cuts a text that would outgrow the buffer.
std::string zone_limit_message(size_t zones, size_t loaded_bytes, size_t limit) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "The SoundFont bank's presets name %zu instrument zones in all (%.1f MB of zone tables), "
                  "more than a bank of %zu KB may take: %.1f MB (%zu times its size, at least %.1f MB).",
                  zones, static_cast<double>(zones) * sizeof(Qzone) / 1e6, (loaded_bytes + 999) / 1000,
                  static_cast<double>(limit) / 1e6, max_table_bytes_per_byte,
                  static_cast<double>(max_table_bytes_floor) / 1e6);
    return text;
}

} // namespace

// The state every instrument's unfolding starts from; generators not set here are 0, so a zone
// needs to name only what differs.
void Qzone::SetDefaults() noexcept {
    generators.fill(0);
    generators[8] = 13500; // initialFilterFc
    // These are delays and envelope times in timecents: -12000 is 2^-10 s, about 1 ms. The
    // envelopes' sustain levels, 29 and 37, are not times and stay 0.
    for (const int g : {21, 23, 25, 26, 27, 28, 30, 33, 34, 35, 36, 38})
        generators[static_cast<size_t>(g)] = -12000;
    // A range keeps its low end in the low byte and its high end in the high byte, so this is
    // 0..127, the whole range. narrow() unpacks the same layout.
    generators[sf_gen::key_range] = static_cast<int16_t>(127 << 8);
    generators[sf_gen::velocity_range] = static_cast<int16_t>(127 << 8);
    generators[46] = -1; // keynum
    generators[47] = -1; // velocity
    generators[sf_gen::scale_tuning] = 100;
    // No key has the number -1, so a root key that was never set can be told from key 0.
    generators[sf_gen::root_key] = -1;
}

// Even a bank with nothing loaded holds the silent padding, so samples_ is not empty.
CSoundFont::CSoundFont() {
    samples_.assign(pad_total, 0);
}

CSoundFont::~CSoundFont() {
    FreeChunks();
}

// fetch_sub returns the count before the decrement, so 1 means this was the last reference. The
// acquire-release order makes the other holders' writes visible before the delete. The object must
// come from new, and the caller must not touch it afterwards.
void CSoundFont::release() noexcept {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void CSoundFont::FreeChunks() {
    // The slots point into tables_, so they are cleared before the tables go; the channels'
    // program and bank numbers are kept.
    for (channel_slot& s : slots_) s.zones.store(nullptr);
    tables_.clear();
    samples_.assign(pad_total, 0);
    phdr_.clear();
    pbag_.clear();
    ibag_.clear();
    pgen_.clear();
    igen_.clear();
    inst_.clear();
    shdr_.clear();
    pmod_count_ = imod_count_ = 0;
}

// Empties the bank before storing the message, so a failed load leaves no half-filled lists
// behind. It returns 1, the failure result of Load, so that callers can return it directly.
int CSoundFont::refuse(std::string message) {
    FreeChunks();
    error_ = std::move(message);
    return 1;
}

// Returns 0 on success and 1 on failure. An exception from opening the file or from the load
// itself ends here as a refusal, with whatever had been filled in freed again.
int CSoundFont::Load(const std::string& path) {
    try {
        platform::DiskFile file(path, platform::DiskFile::Mode::read);
        return Load(file);
    } catch (const std::exception& e) {
        return refuse("The SoundFont file " + path + " cannot be opened: " + e.what());
    }
}

// Leaves samples_ as pad_samples zeros, count samples, then pad_samples zeros, so sample i of the
// file lies at index pad_samples + i. On failure it returns false with the vector partly filled;
// the caller's refuse() clears it.
bool CSoundFont::read_samples(platform::File& file, int64_t at, int64_t count) {
    // The walk has checked the chunk against the file's length, so the samples are sized once
    // from it and read straight in, a piece at a time: the bank holds them once, never twice.
    samples_.assign(pad_samples, 0);
    if (at < 0 || count < 0) return false;
    try {
        file.Seek(at, platform::File::SeekFrom::begin);
        constexpr size_t piece = size_t{1} << 16; // samples
        std::vector<uint8_t> bytes(2 * piece);
        for (int64_t done = 0; done < count;) {
            // The last piece may be short: 150,000 samples are read as 65,536, 65,536 and 18,928.
            const auto n = static_cast<size_t>(std::min<int64_t>(count - done, piece));
            // A short read counts as a failure, since the missing samples would otherwise be stale
            // bytes of the previous piece.
            if (file.Read(bytes.data(), 2 * n) != 2 * n) return false;
            const size_t from = samples_.size();
            // Reserved only once the first piece has been read, so a file that fails at once never
            // causes the large allocation.
            if (done == 0) samples_.reserve(static_cast<size_t>(count) + pad_total);
            samples_.resize(from + n);
            for (size_t i = 0; i < n; ++i) samples_[from + i] = static_cast<int16_t>(le16(&bytes[2 * i]));
            done += static_cast<int64_t>(n);
        }
    } catch (const std::exception&) {
        return false;
    }
    samples_.resize(samples_.size() + pad_samples, 0);
    return true;
}

// The old bank is dropped first, so it is gone even when the new file is refused. The steps depend
// on each other: collect chunks, check that they are present and whole, read samples, decode
// records, validate, build tables.
int CSoundFont::Load(platform::File& file) {
    FreeChunks();
    error_.clear();
    CRiffFile riff;
    uint32_t form = 0;
    if (riff.OpenFile(file, form) || form != platform::riff_four_cc("sfbk"))
        return refuse("The file is not a SoundFont 2 bank.");

    std::array<chunk_request, 10> chunks{{
        {"Sample Data", "sdta", "smpl", 2, {}},
        {"Preset Headers", "pdta", "phdr", 38, {}},
        {"Preset Bag Headers", "pdta", "pbag", 4, {}},
        {"Preset Layer Modulators", "pdta", "pmod", 10, {}},
        {"Preset Layers", "pdta", "pgen", 4, {}},
        {"Instruments", "pdta", "inst", 22, {}},
        {"Inst Splits", "pdta", "ibag", 4, {}},
        {"Inst Split Modulators", "pdta", "imod", 10, {}},
        {"Inst Split Split Gens", "pdta", "igen", 4, {}},
        {"Sample Headers", "pdta", "shdr", 46, {}},
    }};
    std::array<int64_t, 10> counts{};
    // -1 stands for a chunk that was not found; a start value of 0 would look like a chunk that is
    // present but empty.
    counts.fill(-1);
    // The sample data is read straight into the samples below, not copied here first: the bank
    // then holds its samples once, never twice.
    int64_t smpl_at = -1;
    // The matches hold pointers into chunks and counts, so both arrays must stay in place until
    // ReadChunks has filled them.
    for (size_t i = 0; i < chunks.size(); ++i)
        riff.AddMatch({chunks[i].description, chunks[i].list, chunks[i].id,
                       i == 0 ? nullptr : &chunks[i].bytes, &counts[i],
                       static_cast<int32_t>(chunks[i].record_size), i == 0 ? &smpl_at : nullptr});
    if (riff.ReadChunks()) return refuse("The SoundFont bank is truncated or damaged.");
    for (size_t i = 0; i < chunks.size(); ++i) {
        const chunk_request& c = chunks[i];
        if (counts[i] < 0) return refuse(std::string("The SoundFont bank has no \"") + c.id + "\" chunk.");
        // The decoding loops below step by whole records and read each to its end, so a partial
        // record would take them past the buffer.
        if (c.bytes.size() % c.record_size != 0)
            return refuse(std::string("The \"") + c.id +
                          "\" chunk of the SoundFont bank holds a partial record.");
    }
    if (!read_samples(file, smpl_at, counts[0]))
        return refuse("The sample data of the SoundFont bank is truncated or cannot be read.");

    // Of the 38 bytes, the first 26 are kept: a name of 20 and three 16-bit numbers. The name need
    // not end in a zero byte, which GetPresetName allows for.
    for (size_t at = 0; at < chunks[1].bytes.size(); at += 38) {
        const uint8_t* p = &chunks[1].bytes[at];
        sf_preset_header h;
        std::memcpy(h.name.data(), p, 20);
        h.preset = le16(p + 20);
        h.bank = le16(p + 22);
        h.first_zone = le16(p + 24);
        phdr_.push_back(h);
    }
    const auto read_bags = [](const std::vector<uint8_t>& bytes, std::vector<sf_bag>& out) {
        for (size_t at = 0; at < bytes.size(); at += 4)
            out.push_back({le16(&bytes[at]), le16(&bytes[at + 2])});
    };
    // The amount is stored signed, but some generators hold an index or two packed bytes; those
    // uses cast it back to uint16_t first.
    const auto read_gens = [](const std::vector<uint8_t>& bytes, std::vector<sf_generator>& out) {
        for (size_t at = 0; at < bytes.size(); at += 4)
            out.push_back({le16(&bytes[at]), static_cast<int16_t>(le16(&bytes[at + 2]))});
    };
    read_bags(chunks[2].bytes, pbag_);
    pmod_count_ = chunks[3].bytes.size() / 10;
    read_gens(chunks[4].bytes, pgen_);
    for (size_t at = 0; at < chunks[5].bytes.size(); at += 22) {
        sf_instrument ins;
        std::memcpy(ins.name.data(), &chunks[5].bytes[at], 20);
        ins.first_zone = le16(&chunks[5].bytes[at + 20]);
        inst_.push_back(ins);
    }
    read_bags(chunks[6].bytes, ibag_);
    imod_count_ = chunks[7].bytes.size() / 10;
    read_gens(chunks[8].bytes, igen_);
    // The 46 bytes are a name of 20, five 32-bit numbers, two single bytes and two 16-bit numbers.
    // The pitch correction byte is signed, so 0xFF is -1.
    for (size_t at = 0; at < chunks[9].bytes.size(); at += 46) {
        const uint8_t* p = &chunks[9].bytes[at];
        sf_sample_header s;
        std::memcpy(s.name.data(), p, 20);
        s.start = le32(p + 20);
        s.end = le32(p + 24);
        s.loop_start = le32(p + 28);
        s.loop_end = le32(p + 32);
        s.sample_rate = le32(p + 36);
        s.original_pitch = p[40];
        s.pitch_correction = static_cast<int8_t>(p[41]);
        s.sample_link = le16(p + 42);
        s.sample_type = le16(p + 44);
        shdr_.push_back(s);
    }
    // Must come before build_tables, which follows the indexes without checking them.
    if (!validate()) return 1;
    size_t loaded_bytes = 0;
    for (const chunk_request& c : chunks) loaded_bytes += c.bytes.size();
    return build_tables(loaded_bytes) ? 0 : 1;
}

// Proves what the unchecked loops elsewhere rely on, and sets loop_usable on the way. The test for
// empty lists comes first because the later ones compute size() - 1, which would wrap round on an
// empty list.
bool CSoundFont::validate() {
    // Every list ends with a terminal record, so each needs at least that one.
    if (phdr_.empty() || pbag_.empty() || pgen_.empty() || inst_.empty() || ibag_.empty() || igen_.empty() ||
        shdr_.empty()) {
        refuse("A record list of the SoundFont bank lacks its terminal record.");
        return false;
    }
    // Zone indexes rise and stay inside the zone list (its last record ends the last zone).
    const auto rising = [](const auto& list, auto first, size_t limit) {
        // An index may equal its neighbour, which makes an empty zone, and may equal the limit: 0,
        // 2, 2, 5 passes with limit 5, while 0, 3, 2 fails. Each record's run ends where the next
        // one's begins, so a falling index would give a run with its end before its start.
        for (size_t i = 0; i < list.size(); ++i) {
            const size_t at = first(list[i]);
            if (at > limit || (i + 1 < list.size() && first(list[i + 1]) < at)) return false;
        }
        return true;
    };
    const auto zone_of = [](const auto& r) { return static_cast<size_t>(r.first_zone); };
    const auto gen_of = [](const sf_bag& b) { return static_cast<size_t>(b.first_generator); };
    const auto mod_of = [](const sf_bag& b) { return static_cast<size_t>(b.first_modulator); };
    // Zone indexes stop at the last bag because a zone's end is read from the bag after it.
    // Generator and modulator indexes may equal the list's size, as they also serve as exclusive
    // ends.
    if (!rising(phdr_, zone_of, pbag_.size() - 1) || !rising(inst_, zone_of, ibag_.size() - 1) ||
        !rising(pbag_, gen_of, pgen_.size()) || !rising(ibag_, gen_of, igen_.size()) ||
        !rising(pbag_, mod_of, pmod_count_) || !rising(ibag_, mod_of, imod_count_)) {
        refuse("The SoundFont bank's zone, generator or modulator indexes are out of range.");
        return false;
    }
    // The last instrument is the terminal record and cannot be named, so index + 1 always exists
    // for the instruments used. The cast keeps 40000 from reading as -25536.
    for (const sf_generator& g : pgen_)
        if (g.oper == sf_gen::instrument && static_cast<uint16_t>(g.amount) >= inst_.size() - 1) {
            refuse("A preset of the SoundFont bank names an instrument that does not exist.");
            return false;
        }
    for (const sf_generator& g : igen_)
        if (g.oper == sf_gen::sample_id && static_cast<uint16_t>(g.amount) >= shdr_.size() - 1) {
            refuse("An instrument of the SoundFont bank names a sample that does not exist.");
            return false;
        }
    const size_t count = sample_count();
    for (size_t i = 0; i + 1 < shdr_.size(); ++i) {
        sf_sample_header& s = shdr_[i];
        if ((s.sample_type & sf_rom_sample) != 0) continue; // never played, lies in no data here
        if (s.start > s.end || s.end > count || s.sample_rate == 0) {
            refuse("A sample of the SoundFont bank lies outside its sample data.");
            return false;
        }
        if ((s.sample_type & sf_mono_sample) == 0 && s.sample_link >= shdr_.size() - 1) {
            refuse("A stereo sample of the SoundFont bank names a partner that does not exist.");
            return false;
        }
        // A bad loop does not refuse the bank, it only marks the sample's loop as unusable. With
        // data 100..500, a loop 200..400 is usable and an empty one 200..200 is not.
        s.loop_usable = s.start <= s.loop_start && s.loop_start < s.loop_end && s.loop_end <= s.end;
    }
    return true;
}

// A zone whose last generator names a sample is appended as a playable zone. One that ends
// otherwise becomes the base that later zones start from, on top of the base before it. So a
// global zone setting scale tuning to 50 gives 50 to each following zone that does not set its
// own.
void CSoundFont::add_instrument_zones(int instrument, std::vector<Qzone>& zones) const {
    Qzone base;
    base.SetDefaults();
    const auto index = static_cast<size_t>(instrument);
    for (size_t bag = inst_[index].first_zone; bag < inst_[index + 1].first_zone; ++bag) {
        const size_t first = ibag_[bag].first_generator;
        const size_t last = ibag_[bag + 1].first_generator;
        // A zone without generators has no last one to look at, so it is skipped and the base
        // stays as it was.
        if (first == last) continue;
        Qzone work = base;
        for (size_t g = first; g < last; ++g) work.SetGenerator(igen_[g]);
        if (igen_[last - 1].oper == sf_gen::sample_id)
            zones.push_back(work);
        else
            base = work;
    }
}

namespace {
// Intersects the range with that of each zone from first on: 36..60 applied to 48..127 leaves
// 48..60. Ranges that do not meet leave a low end above the high end, such as 60..40. The
// generator must be a key or velocity range, the only ones packed this way.
void narrow(const sf_generator& range, std::vector<Qzone>& zones, size_t first) {
    const int low = static_cast<uint16_t>(range.amount) & 0xFF;
    const int high = static_cast<uint16_t>(range.amount) >> 8;
    for (size_t z = first; z < zones.size(); ++z) {
        int16_t& r = zones[z].generators[range.oper];
        const int zl = std::max(static_cast<uint16_t>(r) & 0xFF, low);
        const int zh = std::min(static_cast<uint16_t>(r) >> 8, high);
        r = static_cast<int16_t>(static_cast<uint16_t>(zl | (zh << 8)));
    }
}
} // namespace

// Counts what add_instrument_zones would append, without copying a zone. Both must use the same
// test for a playable zone, or the size limit and the reserved space in build_tables would no
// longer fit.
size_t CSoundFont::instrument_zone_count(size_t instrument) const noexcept {
    size_t count = 0;
    for (size_t bag = inst_[instrument].first_zone; bag < inst_[instrument + 1].first_zone; ++bag) {
        const size_t first = ibag_[bag].first_generator;
        const size_t last = ibag_[bag + 1].first_generator;
        if (first != last && igen_[last - 1].oper == sf_gen::sample_id) ++count;
    }
    return count;
}

bool CSoundFont::build_tables(size_t loaded_bytes) {
    // Each instrument a preset zone names is unfolded into a copy of each of its zones, so a few
    // records can name millions of zones (a preset of K zones naming an instrument of K zones).
    // Count them first and refuse a bank whose tables would outgrow it.
    std::vector<size_t> instrument_zones(inst_.size() - 1);
    for (size_t i = 0; i < instrument_zones.size(); ++i) instrument_zones[i] = instrument_zone_count(i);
    std::vector<size_t> preset_zones(phdr_.size() - 1, 0);
    size_t total = 0;
    for (size_t p = 0; p < preset_zones.size(); ++p) {
        for (size_t g = pbag_[phdr_[p].first_zone].first_generator;
             g < pbag_[phdr_[p + 1].first_zone].first_generator; ++g)
            if (pgen_[g].oper == sf_gen::instrument)
                preset_zones[p] += instrument_zones[static_cast<uint16_t>(pgen_[g].amount)];
        total += preset_zones[p];
    }
    const size_t limit = std::max(max_table_bytes_floor, max_table_bytes_per_byte * loaded_bytes);
    // Dividing the limit, rather than multiplying the count by the zone size, keeps a huge count
    // from overflowing the comparison.
    if (total > limit / sizeof(Qzone)) {
        refuse(zone_limit_message(total, loaded_bytes, limit));
        return false;
    }

    // Sized once and not changed until the bank is freed, because the channel slots keep pointers
    // to its elements. Table p belongs to header p, which select() uses to get from a header to
    // its table.
    tables_.resize(phdr_.size() - 1);
    for (size_t p = 0; p + 1 < phdr_.size(); ++p) {
        zone_table& t = tables_[p];
        t.preset = &phdr_[p];
        t.zones.reserve(preset_zones[p]);
        std::vector<sf_generator> global_ranges;
        for (size_t bag = phdr_[p].first_zone; bag < phdr_[p + 1].first_zone; ++bag) {
            const size_t first = pbag_[bag].first_generator;
            const size_t last = pbag_[bag + 1].first_generator;
            const bool has_instrument =
                std::any_of(pgen_.begin() + static_cast<std::ptrdiff_t>(first),
                            pgen_.begin() + static_cast<std::ptrdiff_t>(last),
                            [](const sf_generator& g) { return g.oper == sf_gen::instrument; });
            // Ranges of a zone without an instrument are the preset's global ranges; they narrow
            // this preset's zones only, never another preset's.
            size_t zone_first = t.zones.size();
            // Walks backwards because a zone's instrument comes after its ranges: the instrument's
            // zones are appended first, then the ranges met next narrow just those, from
            // zone_first on. A range listed behind the instrument is met while zone_first is still
            // the table's end, and changes nothing.
            for (size_t g = last; g-- > first;) {
                const sf_generator& gen = pgen_[g];
                if (gen.oper == sf_gen::instrument) {
                    zone_first = t.zones.size();
                    add_instrument_zones(static_cast<uint16_t>(gen.amount), t.zones);
                } else if (gen.oper == sf_gen::key_range || gen.oper == sf_gen::velocity_range) {
                    if (has_instrument)
                        narrow(gen, t.zones, zone_first);
                    else if (bag == phdr_[p].first_zone)
                        global_ranges.push_back(gen);
                }
            }
        }
        // Global ranges wait until all of the preset's zones exist, then apply from the first one:
        // global keys 0..60 cut a zone of 48..72 to 48..60.
        for (const sf_generator& g : global_ranges) narrow(g, t.zones, 0);
    }
    return true;
}

// The first match wins when two presets share bank and number. The terminal record is left out,
// and an empty list gives null.
const sf_preset_header* CSoundFont::FindPreset(int bank, int preset) const noexcept {
    for (size_t i = 0; i + 1 < phdr_.size(); ++i)
        if (phdr_[i].bank == bank && phdr_[i].preset == preset) return &phdr_[i];
    return nullptr;
}

std::string CSoundFont::GetPresetName(int bank, int preset) const {
    const sf_preset_header* h = FindPreset(bank, preset);
    if (!h) return {};
    const char* name = h->name.data();
    // A name that fills all 20 bytes has no zero byte; find then returns the end and the whole
    // field is used.
    return {name, static_cast<size_t>(std::find(name, name + 20, '\0') - name)};
}

// The preset must be an element of phdr_, since its index comes from pointer subtraction. With
// several instruments the last one counts; with none the result is 0.
int CSoundFont::preset_instrument(const sf_preset_header& preset) const noexcept {
    const auto p = static_cast<size_t>(&preset - phdr_.data());
    int instrument = 0;
    for (size_t g = pbag_[phdr_[p].first_zone].first_generator;
         g < pbag_[phdr_[p + 1].first_zone].first_generator; ++g)
        if (pgen_[g].oper == sf_gen::instrument) instrument = static_cast<uint16_t>(pgen_[g].amount);
    return instrument;
}

// Returns 0 when the instrument has a sample stored in the file, 2 when it has ROM samples only,
// and 1 when there is no such preset or no sample. Fewer than two instrument records means just
// the terminal one, so even index 0 would name nothing.
int CSoundFont::GetPresetState(int bank, int preset) const noexcept {
    const sf_preset_header* h = FindPreset(bank, preset);
    if (!h || inst_.size() < 2) return 1;
    const auto i = static_cast<size_t>(preset_instrument(*h));
    bool rom = false;
    for (size_t g = ibag_[inst_[i].first_zone].first_generator;
         g < ibag_[inst_[i + 1].first_zone].first_generator; ++g) {
        if (igen_[g].oper != sf_gen::sample_id) continue;
        if ((shdr_[static_cast<uint16_t>(igen_[g].amount)].sample_type & sf_rom_sample) == 0) return 0;
        rom = true;
    }
    return rom ? 2 : 1;
}

// Unlike GetPresetState, this looks at every instrument of each preset in the bank, and stops at
// the first sample that is not in ROM. A bank with ROM samples only counts as empty; with nothing
// loaded the answer is false.
bool CSoundFont::IsBankEmpty(int bank) const noexcept {
    if (phdr_.empty()) return false;
    for (size_t p = 0; p + 1 < phdr_.size(); ++p) {
        if (phdr_[p].bank != bank) continue;
        for (size_t g = pbag_[phdr_[p].first_zone].first_generator;
             g < pbag_[phdr_[p + 1].first_zone].first_generator; ++g) {
            if (pgen_[g].oper != sf_gen::instrument) continue;
            const auto i = static_cast<size_t>(static_cast<uint16_t>(pgen_[g].amount));
            for (size_t ig = ibag_[inst_[i].first_zone].first_generator;
                 ig < ibag_[inst_[i + 1].first_zone].first_generator; ++ig)
                if (igen_[ig].oper == sf_gen::sample_id &&
                    (shdr_[static_cast<uint16_t>(igen_[ig].amount)].sample_type & sf_rom_sample) == 0)
                    return false;
        }
    }
    return true;
}

// Points the channel at the table for its stored program and bank. A program of 128 or more, or a
// preset that is not found, gives null, and FindZone then finds nothing.
void CSoundFont::select(int channel) noexcept {
    channel_slot& s = slots_[slot(channel)];
    const int program = s.program.load();
    const zone_table* table = nullptr;
    if (program < 128) {
        const sf_preset_header* h = FindPreset(s.bank.load(), program);
        if (h) table = &tables_[static_cast<size_t>(h - phdr_.data())];
    }
    // Pairs with the acquire load in FindZone, so a thread that sees the pointer also sees the
    // finished table behind it.
    s.zones.store(table, std::memory_order_release);
}

void CSoundFont::SetProgram(int channel, int program) noexcept {
    channel_slot& s = slots_[slot(channel)];
    const auto value = static_cast<uint8_t>(program);
    if (program != no_program && static_cast<int8_t>(s.program.load()) == static_cast<int8_t>(value)) return;
    s.program.store(value);
    // Comes after the store, because select() reads the program back from the slot.
    select(channel);
}

void CSoundFont::SetBank(int channel, int bank) noexcept {
    channel_slot& s = slots_[slot(channel)];
    const auto value = static_cast<uint8_t>(bank);
    if (s.bank.load() == value) return;
    s.bank.store(value);
    // Without a valid program there is no table to choose; the stored bank then takes effect at
    // the next program change.
    if (s.program.load() < 128) select(channel);
}

// Searches from the end, so the later zone wins where two overlap. The returned zone belongs to
// the table and is valid only until the bank is reloaded or freed.
const Qzone* CSoundFont::FindZone(int channel, int key, int velocity) const noexcept {
    const zone_table* t = slots_[slot(channel)].zones.load(std::memory_order_acquire);
    if (!t) return nullptr;
    for (size_t z = t->zones.size(); z-- > 0;)
        if (t->zones[z].matches(key, velocity)) return &t->zones[z];
    return nullptr;
}

} // namespace kv
