#pragma once
// A SoundFont 2 bank held in memory: the 16-bit sample data, the nine hydra record arrays, and per
// MIDI channel a selected bank and program with the flattened zones that preset reaches.
//
// Loading checks every chunk and record before anything uses it: all nine hydra chunks and the
// sample data must be there, made of whole records, every zone, generator, instrument and sample
// index must lie inside its array and every sample inside the sample data; anything else refuses
// the file with a message. So is a bank whose presets would unfold into zone tables larger than a
// small multiple of its bytes (each preset zone copies every zone of the instrument it names, so
// a preset of K zones naming an instrument of K zones holds K x K). A sample whose loop points are unusable
// (outside the sample, or a loop shorter than one sample) plays unlooped. The sample data carries pad_samples
// zero samples before and after it, so the 8-tap interpolation never reads outside it.
//
// Threads: loading and the queries on the GUI thread (they allocate). Every preset's zones are
// flattened once at load into an immutable table that lives as long as the bank, so a bank or
// program change on the engine thread only swaps the channel's table pointer whole: it neither
// allocates nor frees, and a voice keeps a copy of its zone. The reference count is atomic; the
// last holder destroys the bank, which the holders arrange to happen on the GUI thread.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

namespace platform {
class File;
}

// Generator numbers used here.
namespace sf_gen {
inline constexpr int start_offset = 0;
inline constexpr int end_offset = 1;
inline constexpr int loop_start_offset = 2;
inline constexpr int loop_end_offset = 3;
inline constexpr int start_coarse = 4;
inline constexpr int end_coarse = 12;
inline constexpr int attack_vol_env = 34;
inline constexpr int decay_vol_env = 36;
inline constexpr int sustain_vol_env = 37;
inline constexpr int release_vol_env = 38;
inline constexpr int instrument = 41;
inline constexpr int key_range = 43;
inline constexpr int velocity_range = 44;
inline constexpr int loop_start_coarse = 45;
inline constexpr int loop_end_coarse = 50;
inline constexpr int coarse_tune = 51;
inline constexpr int fine_tune = 52;
inline constexpr int sample_id = 53;
inline constexpr int sample_modes = 54;
inline constexpr int scale_tuning = 56;
inline constexpr int root_key = 58;
inline constexpr int count = 60;
} // namespace sf_gen

// Sample type bits.
inline constexpr uint16_t sf_mono_sample = 1;
inline constexpr uint16_t sf_right_sample = 2;
inline constexpr uint16_t sf_left_sample = 4;
inline constexpr uint16_t sf_rom_sample = 0x8000;

struct sf_preset_header {
    std::array<char, 20> name{};
    uint16_t preset = 0;
    uint16_t bank = 0;
    uint16_t first_zone = 0;
};

struct sf_bag {
    uint16_t first_generator = 0;
    uint16_t first_modulator = 0;
};

struct sf_generator {
    uint16_t oper = 0;
    int16_t amount = 0; // a range keeps its low value in the low byte
};

struct sf_instrument {
    std::array<char, 20> name{};
    uint16_t first_zone = 0;
};

struct sf_sample_header {
    std::array<char, 20> name{};
    uint32_t start = 0, end = 0, loop_start = 0, loop_end = 0, sample_rate = 0;
    uint8_t original_pitch = 0;
    int8_t pitch_correction = 0;
    uint16_t sample_link = 0;
    uint16_t sample_type = 0;
    bool loop_usable = false; // loop points inside the sample and at least one sample apart
};

// One flattened sample split with its final generator values.
struct Qzone {
    int16_t channel = 0;
    std::array<int16_t, sf_gen::count> generators{};

    int16_t GetGenerator(int number) const noexcept { return generators[static_cast<size_t>(number)]; }
    void SetGenerator(const sf_generator& g) noexcept {
        if (g.oper < sf_gen::count) generators[g.oper] = g.amount;
    }
    void SetDefaults() noexcept;
    int low(int number) const noexcept { return static_cast<uint16_t>(GetGenerator(number)) & 0xFF; }
    int high(int number) const noexcept { return static_cast<uint16_t>(GetGenerator(number)) >> 8; }
    bool matches(int key, int velocity) const noexcept {
        return key >= low(sf_gen::key_range) && key <= high(sf_gen::key_range) &&
               velocity >= low(sf_gen::velocity_range) && velocity <= high(sf_gen::velocity_range);
    }
};

class CSoundFont {
  public:
    static constexpr int channels = 16;
    static constexpr int pad_samples = 8;
    static constexpr size_t pad_total = 16; // pad_samples at each end
    static constexpr uint8_t no_program = 255;

    CSoundFont();
    ~CSoundFont();
    CSoundFont(const CSoundFont&) = delete;
    CSoundFont& operator=(const CSoundFont&) = delete;

    // Reads a whole bank from an open file (GUI thread). Returns 0, or 1 with load_error() set
    // when the file is not a usable SoundFont 2 bank; a refused file leaves the bank empty.
    int Load(platform::File& file);
    int Load(const std::string& path);
    const std::string& load_error() const noexcept { return error_; }
    void FreeChunks();

    // Holders count themselves; release() destroys the bank when the last one lets go.
    void add_ref() noexcept { references_.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept;
    int32_t reference_count() const noexcept { return references_.load(std::memory_order_acquire); }

    // The padded sample data: index 0 is the first sample of the file's data.
    const int16_t* sample_data() const noexcept { return samples_.data() + pad_samples; }
    size_t sample_count() const noexcept { return samples_.size() - pad_total; }
    // Headers without the terminal record.
    size_t sample_header_count() const noexcept { return shdr_.empty() ? 0 : shdr_.size() - 1; }
    size_t preset_count() const noexcept { return phdr_.empty() ? 0 : phdr_.size() - 1; }
    const sf_sample_header& GetSampleHeader(size_t index) const noexcept { return shdr_[index]; }
    const sf_preset_header& preset_header(size_t index) const noexcept { return phdr_[index]; }

    const sf_preset_header* FindPreset(int bank, int preset) const noexcept;
    std::string GetPresetName(int bank, int preset) const;
    int GetPresetState(int bank, int preset) const noexcept;
    bool IsBankEmpty(int bank) const noexcept;

    // Channel selection; any thread, never allocates.
    void SetProgram(int channel, int program) noexcept;
    void SetBank(int channel, int bank) noexcept;
    int program(int channel) const noexcept { return slots_[slot(channel)].program.load(); }
    int bank(int channel) const noexcept { return slots_[slot(channel)].bank.load(); }
    bool enabled(int channel) const noexcept { return slots_[slot(channel)].enabled.load() != 0; }
    void set_enabled(int channel, bool on) noexcept { slots_[slot(channel)].enabled.store(on ? 1 : 0); }

    // The last zone of the channel's preset whose ranges hold key and velocity; null when none.
    // The zone stays valid while the bank lives; callers copy it.
    const Qzone* FindZone(int channel, int key, int velocity) const noexcept;

  private:
    struct zone_table {
        const sf_preset_header* preset = nullptr;
        std::vector<Qzone> zones;
    };
    struct channel_slot {
        std::atomic<uint8_t> program{no_program};
        std::atomic<uint8_t> bank{255};
        std::atomic<uint8_t> enabled{1};
        std::atomic<const zone_table*> zones{nullptr};
    };

    static size_t slot(int channel) noexcept { return static_cast<size_t>(channel) & 15U; }
    int refuse(std::string message);
    // Reads count 16-bit samples from the file at `at` into the padded sample data; false when
    // the file does not deliver them.
    bool read_samples(platform::File& file, int64_t at, int64_t count);
    bool validate();
    // Unfolds every preset's zones; refuses the bank (false) when they would take more than a
    // small multiple of the bytes it loaded.
    bool build_tables(size_t loaded_bytes);
    size_t instrument_zone_count(size_t instrument) const noexcept;
    void add_instrument_zones(int instrument, std::vector<Qzone>& zones) const;
    int preset_instrument(const sf_preset_header& preset) const noexcept;
    void select(int channel) noexcept;

    std::atomic<int32_t> references_{0};
    std::vector<int16_t> samples_;
    std::vector<sf_preset_header> phdr_;
    std::vector<sf_bag> pbag_, ibag_;
    std::vector<sf_generator> pgen_, igen_;
    std::vector<sf_instrument> inst_;
    std::vector<sf_sample_header> shdr_;
    size_t pmod_count_ = 0, imod_count_ = 0;
    std::vector<zone_table> tables_; // one per preset, in preset-header order
    std::array<channel_slot, channels> slots_;
    std::string error_;
};

} // namespace kv
