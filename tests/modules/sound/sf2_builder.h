/*
 * Turns the plain lists into the bytes of a RIFF file held in memory. bytes() fills a map from
 * chunk id to chunk body, lays the replacements over it, then wraps the bodies into the sdta and
 * pdta lists, skipping omitted ids. Presets and instruments share one routine that numbers zones
 * and generators as it writes them. The lists are written as given, with no check of positions or
 * ranges, so a test can describe an inconsistent bank too.
 */
#pragma once
// Writes small SoundFont 2 banks for tests: samples, instruments and presets given as plain lists,
// with the terminal records added. Any chunk can be dropped or replaced to craft a damaged bank.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kv::test {

struct sf2_builder {
    using generators = std::vector<std::pair<uint16_t, int16_t>>;
    // The positions count samples from the beginning of data, not bytes, and the loop points are
    // not relative to start. Type 1 is the format's mono sample.
    struct sample {
        std::string name;
        uint32_t start, end, loop_start, loop_end, rate;
        uint8_t pitch;
        int8_t correction = 0;
        uint16_t link = 0;
        uint16_t type = 1;
    };
    struct instrument {
        std::string name;
        std::vector<generators> zones;
    };
    struct preset {
        std::string name;
        uint16_t bank, program;
        std::vector<generators> zones;
    };

    std::vector<int16_t> data;
    std::vector<sample> samples;
    std::vector<instrument> instruments;
    std::vector<preset> presets;
    std::map<std::string, std::vector<uint8_t>> replace; // chunk id -> bytes used instead
    std::vector<std::string> omit;                       // chunk ids left out

    // Packs a low and a high bound into one generator amount, low bound in the low byte: range(48,
    // 71) gives 48 + 71 * 256 = 18224. Both bounds must lie in 0 to 255, or their bits run into
    // each other.
    static int16_t range(int low, int high) {
        return static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
    }

    std::vector<uint8_t> bytes() const {
        std::map<std::string, std::vector<uint8_t>> c;
        auto& smpl = c["smpl"];
        for (const int16_t s : data) put16(smpl, static_cast<uint16_t>(s));
        // The references taken here stay valid together, because inserting into a std::map moves
        // no element.
        put_zones(c["phdr"], c["pbag"], c["pgen"], presets, true);
        put_zones(c["inst"], c["ibag"], c["igen"], instruments, false);
        c["pmod"].assign(10, 0);
        c["imod"].assign(10, 0);
        auto& shdr = c["shdr"];
        for (const sample& s : samples) {
            put_name(shdr, s.name);
            for (const uint32_t v : {s.start, s.end, s.loop_start, s.loop_end, s.rate}) put32(shdr, v);
            shdr.push_back(s.pitch);
            shdr.push_back(static_cast<uint8_t>(s.correction));
            put16(shdr, s.link);
            put16(shdr, s.type);
        }
        put_name(shdr, "EOS");
        // 20 name bytes and 26 zeros make 46, the length of a sample record above: 20 + 5 * 4 + 1
        // + 1 + 2 + 2.
        shdr.resize(shdr.size() + 26, 0);
        // Comes after the generated bodies so that a replacement wins. An id that is also in omit
        // still stays out.
        for (const auto& [id, b] : replace) c[id] = b;

        std::vector<uint8_t> sdta = list("sdta", {"smpl"}, c);
        std::vector<uint8_t> pdta =
            list("pdta", {"phdr", "pbag", "pmod", "pgen", "inst", "ibag", "imod", "igen", "shdr"}, c);
        std::vector<uint8_t> body = {'s', 'f', 'b', 'k'};
        body.insert(body.end(), sdta.begin(), sdta.end());
        body.insert(body.end(), pdta.begin(), pdta.end());
        return chunk("RIFF", body);
    }

  private:
    static void put16(std::vector<uint8_t>& b, uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
    static void put32(std::vector<uint8_t>& b, uint32_t v) {
        put16(b, static_cast<uint16_t>(v));
        put16(b, static_cast<uint16_t>(v >> 16));
    }
    static void put_name(std::vector<uint8_t>& b, const std::string& name) {
        for (size_t i = 0; i < 20; ++i) b.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
    }
    static std::vector<uint8_t> chunk(const std::string& id, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> b(id.begin(), id.end());
        put32(b, static_cast<uint32_t>(body.size()));
        b.insert(b.end(), body.begin(), body.end());
        // The pad byte is not in this chunk's size but counts in the enclosing list's: a 5-byte
        // body gives size 5 and 14 bytes in all.
        if (body.size() % 2) b.push_back(0);
        return b;
    }
    std::vector<uint8_t> list(const std::string& type, const std::vector<std::string>& ids,
                              std::map<std::string, std::vector<uint8_t>>& c) const {
        std::vector<uint8_t> body(type.begin(), type.end());
        for (const std::string& id : ids) {
            bool dropped = false;
            for (const std::string& o : omit) dropped = dropped || o == id;
            if (dropped) continue;
            const std::vector<uint8_t> ch = chunk(id, c[id]);
            body.insert(body.end(), ch.begin(), ch.end());
        }
        return chunk("LIST", body);
    }
    template <class T>
    static void put_zones(std::vector<uint8_t>& head, std::vector<uint8_t>& bag, std::vector<uint8_t>& gen,
                          const std::vector<T>& items, bool is_preset) {
        uint16_t bags = 0, gens = 0;
        // Reads the running bag count by reference, so a header must be written before its item's
        // zones to hold the index of the first one.
        const auto header = [&](const std::string& name, uint16_t bank, uint16_t program) {
            put_name(head, name);
            if (is_preset) {
                put16(head, program);
                put16(head, bank);
            }
            put16(head, bags);
            if (is_preset) head.resize(head.size() + 12, 0);
        };
        for (const T& item : items) {
            if constexpr (requires { item.bank; })
                header(item.name, item.bank, item.program);
            else
                header(item.name, 0, 0);
            for (const generators& z : item.zones) {
                put16(bag, gens);
                put16(bag, 0);
                ++bags;
                for (const auto& [op, amount] : z) {
                    put16(gen, op);
                    put16(gen, static_cast<uint16_t>(amount));
                    ++gens;
                }
            }
        }
        // An item's zones end where the next record's begin, so the last item needs this terminal.
        // One item with zones of 2 and 1 generators gets bags starting at generators 0 and 2, then
        // a terminal header with bag 2 and a terminal bag with generator 3.
        header(is_preset ? "EOP" : "EOI", 0, 0);
        put16(bag, gens);
        put16(bag, 0);
        gen.resize(gen.size() + 4, 0);
    }
};

} // namespace kv::test
