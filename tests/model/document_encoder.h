#pragma once
// An encoder of document bytes for the document tests, written from the stored format alone: it
// keeps its own class and object index counters and knows nothing of the archive code, so a
// fixture it writes checks the reader rather than agreeing with it by construction.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kv::test {

class doc_encoder {
  public:
    std::vector<uint8_t> bytes;

    void i8(uint8_t v) { bytes.push_back(v); }
    void i16(uint16_t v) {
        i8(static_cast<uint8_t>(v));
        i8(static_cast<uint8_t>(v >> 8));
    }
    void i32(uint32_t v) {
        i16(static_cast<uint16_t>(v));
        i16(static_cast<uint16_t>(v >> 16));
    }
    void raw(std::string_view s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
    void zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    void rect(int32_t l, int32_t t, int32_t r, int32_t b) {
        for (int32_t v : {l, t, r, b}) i32(static_cast<uint32_t>(v));
    }

    // UTF-16 text of ASCII characters, with the mark.
    void text(std::string_view s) {
        i8(0xFF);
        i16(0xFFFE);
        length(s.size());
        for (char c : s) i16(static_cast<uint8_t>(c));
    }
    // The 8-bit form.
    void text8(std::string_view s) {
        length(s.size());
        raw(s);
    }
    void count(uint32_t n) {
        if (n < 0xFFFF) {
            i16(static_cast<uint16_t>(n));
        } else {
            i16(0xFFFF);
            i32(n);
        }
    }

    void null_object() { i16(0); }
    // The tag of a new object of the class; returns the object's index.
    uint32_t new_object(const std::string& class_name, uint16_t schema) {
        auto it = classes_.find(class_name);
        if (it != classes_.end()) {
            i16(static_cast<uint16_t>(0x8000 | it->second));
        } else {
            i16(0xFFFF);
            i16(schema);
            i16(static_cast<uint16_t>(class_name.size()));
            raw(class_name);
            classes_[class_name] = next_index_++;
        }
        return next_index_++;
    }
    void reference(uint32_t index) { i16(static_cast<uint16_t>(index)); }

    // --- Document pieces, by revision ---------------------------------------------------------

    // The type part of a document object: nothing up to 7, a legacy number from 8, the id text
    // from 79; before 59 the old parent (null) follows.
    void type_part(int r, const std::string& id, int32_t legacy_number) {
        if (r >= 79)
            text(id);
        else if (r >= 8)
            i32(static_cast<uint32_t>(legacy_number));
        if (r < 59) null_object();
    }
    // A module's own part from revision 37 on (no plugs).
    void module(int r, const std::string& id, int32_t legacy, const std::string& title) {
        type_part(r, id, legacy);
        count(0);
        text(title);
        i16(0);
        rect(10, 20, 110, 70);
    }
    // The main container with no plugs and the given children already encoded by the caller's
    // callback; window flags 0, skin "default".
    template <class Children>
    void container(int r, int32_t legacy, const std::string& title, size_t child_count, Children children) {
        new_object("CContainer", 95);
        module(r, "Container", legacy, title);
        if (r > 95269) null_object(); // no patch manager
        if (r < 95321) i32(static_cast<uint32_t>(child_count));
        children();
        if (r >= 95321) null_object();
        if (r > 94950) rect(0, 0, 0, 0);
        rect(30, 30, 530, 330);
        rect(0, 0, 500, 400);
        if (r > 27) zeros(16);
        if (r > 8) i32(0);
        if (r > 47) text("default");
        if (r >= 50 && r <= 95269) {
            count(0);
            i32(0);
        }
        if (r > 94950) i8(0);
    }

  private:
    void length(size_t n) {
        if (n < 0xFF) {
            i8(static_cast<uint8_t>(n));
        } else if (n < 0xFFFE) {
            i8(0xFF);
            i16(static_cast<uint16_t>(n));
        } else {
            i8(0xFF);
            i16(0xFFFF);
            i32(static_cast<uint32_t>(n));
        }
    }

    std::map<std::string, uint32_t> classes_;
    uint32_t next_index_ = 1;
};

// The document settings of a fixture, written at any revision by the gates of the stream.
struct doc_header {
    std::string open_message = "Hello";
    int32_t auto_play = 1;
    int32_t auto_reload = 1;
    std::string identifier = "Kvx1";
    std::string file_name = "synth.so";
    std::string info_text = "Info";
    int32_t mono_use = 0;
    uint8_t reserved[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int32_t options = 0x13;
    int32_t programs = 32;
    std::string embedded_files = "a.wav";
    std::string product = "Prod";
};

// Everything of a stream before the main container.
inline void encode_header(doc_encoder& e, int r, const doc_header& h,
                          const std::vector<std::pair<std::string, std::string>>& files = {},
                          const std::function<void(doc_encoder&)>& skin_block = {}) {
    e.i32(static_cast<uint32_t>(r));
    if (r > 82) {
        e.count(static_cast<uint32_t>(files.size()));
        for (const auto& [path, content] : files) {
            e.new_object("imbedded_file", 1);
            e.text(path);
            e.i32(static_cast<uint32_t>(content.size()));
            e.raw(content);
        }
    }
    if (r > 15 && r <= 48) e.text("old");
    if (r > 20 && r < 48) e.zeros(180);
    e.text(h.open_message);
    if (r >= 9) e.i32(static_cast<uint32_t>(h.auto_play));
    if (r >= 20 && r < 94960) e.i32(77);
    if (r > 44) e.i32(static_cast<uint32_t>(h.auto_reload));
    if (r > 55) {
        e.text(h.identifier);
        if (r > 61) e.text(h.file_name);
        if (r > 57) {
            e.i32(5);
            e.text(h.info_text);
        }
        if (r >= 64) e.i32(static_cast<uint32_t>(h.mono_use));
        if (r > 56) e.bytes.insert(e.bytes.end(), h.reserved, h.reserved + 8);
        if (r > 68) {
            e.i32(static_cast<uint32_t>(h.options));
            e.i32(static_cast<uint32_t>(h.programs));
            if (r > 70) e.text("ignored");
            if (r > 85) e.text(h.embedded_files);
            if (r < 94400) e.text("skipped");
            e.text(h.product);
        }
        e.i32(skin_block ? 1 : 0); // the skin flag
        if (skin_block) skin_block(e);
    }
    if (r > 95272) e.i8(0);
}

} // namespace kv::test
