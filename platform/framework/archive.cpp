#include "platform/framework/archive.h"

#include "platform/framework/text.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

namespace kv::platform {

namespace {

constexpr uint16_t null_tag = 0;
constexpr uint16_t new_class_tag = 0xFFFF;
constexpr uint16_t class_tag = 0x8000;
constexpr uint16_t big_object_tag = 0x7FFF;
constexpr uint32_t big_class_tag = 0x80000000;
constexpr uint32_t max_index = 0x7FFFFFFF; // bit 31 marks a class in the 32-bit form

const char* cause_text(ArchiveException::Cause cause) {
    using Cause = ArchiveException::Cause;
    switch (cause) {
    case Cause::end_of_file:
        return "Unexpected end of file";
    case Cause::bad_index:
        return "Bad object index in file";
    case Cause::bad_class:
        return "Bad class in file";
    case Cause::bad_schema:
        return "Unsupported version of a stored object in file";
    case Cause::read_only:
        return "Tried to write to an archive opened for reading";
    case Cause::write_only:
        return "Tried to read from an archive opened for writing";
    case Cause::too_deep:
        return "Objects nested too deeply in file";
    case Cause::bad_count:
        return "Bad count or length in file";
    case Cause::generic:
        break;
    }
    return "Archive used after an error";
}

std::string quoted_name(std::string_view bytes) {
    // Appended, not prepended: GCC 12 warns falsely (-Wrestrict) about a literal put before a
    // temporary string.
    std::string quoted(1, '"');
    quoted += cp1252_to_utf8(bytes);
    quoted += '"';
    return quoted;
}

} // namespace

ArchiveException::ArchiveException(Cause cause, std::string path, const std::string& detail)
    : std::runtime_error(std::string(cause_text(cause)) + (path.empty() ? "" : ": " + path) +
                         (detail.empty() ? "" : " (" + detail + ")")),
      cause_(cause), path_(std::move(path)) {}

Archive::Archive(File& file, Mode mode, size_t buffer_size)
    : file_(file), mode_(mode), buffer_(std::max<size_t>(buffer_size, 64)) {
    if (IsLoading()) loaded_.emplace_back(); // index 0 is the null tag
}

Archive::~Archive() {
    if (IsStoring() && !closed_ && !failed_) {
        try {
            Flush();
        } catch (...) {
            // A destructor cannot report it; Close is the way to see write errors.
        }
    }
    DeleteUnclaimed();
}

void Archive::Fail(ArchiveException::Cause cause, const std::string& detail) {
    failed_ = true;
    throw ArchiveException(cause, file_.GetFilePath(), detail);
}

void Archive::CheckLoading() {
    if (failed_) Fail(ArchiveException::Cause::generic);
    if (!IsLoading()) Fail(ArchiveException::Cause::write_only);
}

void Archive::CheckStoring() {
    if (failed_) Fail(ArchiveException::Cause::generic);
    if (!IsStoring()) Fail(ArchiveException::Cause::read_only);
}

void Archive::Flush() {
    if (!IsStoring() || end_ == 0) return;
    const size_t n = end_;
    end_ = 0;
    file_.Write(buffer_.data(), n);
}

void Archive::Close() {
    if (closed_) return;
    if (IsStoring()) {
        if (!failed_) Flush();
    } else if (end_ > begin_) {
        file_.Seek(-static_cast<int64_t>(end_ - begin_), File::SeekFrom::current);
        begin_ = end_ = 0;
    }
    closed_ = true;
}

// ---- raw bytes

void Archive::Put(const void* data, size_t size) {
    if (size == 0) return;
    if (size <= buffer_.size() - end_) {
        std::memcpy(buffer_.data() + end_, data, size);
        end_ += size;
        return;
    }
    Flush();
    if (size >= buffer_.size()) {
        file_.Write(data, size);
    } else {
        std::memcpy(buffer_.data(), data, size);
        end_ = size;
    }
}

void Archive::Get(void* data, size_t size) {
    // Empty blocks may come with a null pointer (the data of an empty vector).
    if (size == 0) return;
    if (size <= end_ - begin_) {
        std::memcpy(data, buffer_.data() + begin_, size);
        begin_ += size;
        return;
    }
    FillAndGet(data, size);
}

void Archive::FillAndGet(void* data, size_t size) {
    auto* out = static_cast<uint8_t*>(data);
    const size_t have = end_ - begin_;
    if (have) std::memcpy(out, buffer_.data() + begin_, have);
    out += have;
    size -= have;
    begin_ = end_ = 0;
    if (size >= buffer_.size()) {
        // Large blocks go straight from the file into the caller's memory.
        while (size > 0) {
            const size_t n = file_.Read(out, size);
            if (n == 0) Fail(ArchiveException::Cause::end_of_file);
            out += n;
            size -= n;
        }
        return;
    }
    while (end_ < size) {
        const size_t n = file_.Read(buffer_.data() + end_, buffer_.size() - end_);
        if (n == 0) Fail(ArchiveException::Cause::end_of_file);
        end_ += n;
    }
    std::memcpy(out, buffer_.data(), size);
    begin_ = size;
}

uint64_t Archive::BytesLeft() const {
    if (!IsLoading()) return 0;
    const uint64_t length = file_.GetLength();
    const uint64_t position = file_.GetPosition();
    return (end_ - begin_) + (length > position ? length - position : 0);
}

void Archive::CheckAvailable(uint64_t size) {
    CheckLoading();
    // Most sizes lie within the bytes buffered already; only larger ones ask the file, which
    // costs system calls.
    if (size <= end_ - begin_) return;
    const uint64_t left = BytesLeft();
    if (size > left)
        Fail(ArchiveException::Cause::bad_count,
             std::to_string(size) + " bytes wanted, " + std::to_string(left) + " left");
}

void Archive::WriteBytes(const void* data, size_t size) {
    CheckStoring();
    Put(data, size);
}

void Archive::ReadBytes(void* data, size_t size) {
    CheckLoading();
    Get(data, size);
}

std::vector<uint8_t> Archive::ReadBlock(uint64_t size) {
    CheckAvailable(size);
    std::vector<uint8_t> out(static_cast<size_t>(size));
    Get(out.data(), out.size());
    return out;
}

// ---- numbers

void Archive::WriteByte(uint8_t value) {
    CheckStoring();
    Put(&value, 1);
}

void Archive::WriteUInt16(uint16_t value) {
    CheckStoring();
    const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    Put(b, 2);
}

void Archive::WriteUInt32(uint32_t value) {
    CheckStoring();
    const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    Put(b, 4);
}

void Archive::WriteFloat(float value) {
    WriteUInt32(std::bit_cast<uint32_t>(value));
}

void Archive::WriteDouble(double value) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    WriteUInt32(static_cast<uint32_t>(bits));
    WriteUInt32(static_cast<uint32_t>(bits >> 32));
}

void Archive::WriteRect(const Rect& rect) {
    WriteInt32(rect.left);
    WriteInt32(rect.top);
    WriteInt32(rect.right);
    WriteInt32(rect.bottom);
}

uint8_t Archive::ReadByte() {
    CheckLoading();
    uint8_t b;
    Get(&b, 1);
    return b;
}

uint16_t Archive::ReadUInt16() {
    CheckLoading();
    uint8_t b[2];
    Get(b, 2);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint32_t Archive::ReadUInt32() {
    CheckLoading();
    uint8_t b[4];
    Get(b, 4);
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

float Archive::ReadFloat() {
    return std::bit_cast<float>(ReadUInt32());
}

double Archive::ReadDouble() {
    const uint64_t low = ReadUInt32();
    const uint64_t high = ReadUInt32();
    return std::bit_cast<double>(low | high << 32);
}

Rect Archive::ReadRect() {
    Rect r;
    r.left = ReadInt32();
    r.top = ReadInt32();
    r.right = ReadInt32();
    r.bottom = ReadInt32();
    return r;
}

// ---- texts and counts

void Archive::WriteText(std::string_view text) {
    CheckStoring();
    const std::u16string units = utf8_to_utf16(text);
    const uint64_t n = units.size();
    if (n > 0xFFFFFFFF) Fail(ArchiveException::Cause::bad_count, "text too long");
    WriteByte(0xFF);
    WriteUInt16(0xFFFE);
    if (n < 0xFF) {
        WriteByte(static_cast<uint8_t>(n));
    } else {
        WriteByte(0xFF);
        if (n < 0xFFFE) {
            WriteUInt16(static_cast<uint16_t>(n));
        } else {
            WriteUInt16(0xFFFF);
            WriteUInt32(static_cast<uint32_t>(n));
        }
    }
    uint8_t chunk[512];
    size_t used = 0;
    for (char16_t u : units) {
        chunk[used++] = static_cast<uint8_t>(u);
        chunk[used++] = static_cast<uint8_t>(u >> 8);
        if (used == sizeof chunk) {
            Put(chunk, used);
            used = 0;
        }
    }
    Put(chunk, used);
}

// The length forms of a text; sets wide when the UTF-16 mark came first.
uint64_t Archive::ReadLength(bool& wide) {
    wide = false;
    uint8_t b = ReadByte();
    if (b < 0xFF) return b;
    uint16_t w = ReadUInt16();
    if (w == 0xFFFE) {
        wide = true;
        b = ReadByte();
        if (b < 0xFF) return b;
        w = ReadUInt16();
    }
    if (w < 0xFFFF) return w;
    return ReadUInt32();
}

std::string Archive::ReadText() {
    bool wide;
    const uint64_t n = ReadLength(wide);
    if (!wide) {
        CheckAvailable(n);
        std::string bytes(static_cast<size_t>(n), '\0');
        Get(bytes.data(), bytes.size());
        // Plain ASCII is its own UTF-8: no second copy of a long text.
        if (std::all_of(bytes.begin(), bytes.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            return bytes;
        return cp1252_to_utf8(bytes);
    }
    CheckAvailable(n * 2);
    // Converted as it comes, a piece at a time: a long text is never held twice (as UTF-16 and
    // as UTF-8), and a pair split between two pieces reads as it would whole.
    std::string out;
    out.reserve(static_cast<size_t>(n));
    utf16_decoder decoder(out);
    uint8_t chunk[512];
    for (uint64_t left = n; left > 0;) {
        const auto take = static_cast<size_t>(std::min<uint64_t>(sizeof chunk / 2, left));
        Get(chunk, take * 2);
        for (size_t k = 0; k < take; ++k)
            decoder.put(static_cast<char16_t>(chunk[2 * k] | chunk[2 * k + 1] << 8));
        left -= take;
    }
    decoder.finish();
    return out;
}

void Archive::WriteCount(uint64_t count) {
    CheckStoring();
    if (count < 0xFFFF) {
        WriteUInt16(static_cast<uint16_t>(count));
    } else if (count <= 0xFFFFFFFF) {
        WriteUInt16(0xFFFF);
        WriteUInt32(static_cast<uint32_t>(count));
    } else {
        Fail(ArchiveException::Cause::bad_count, "count too large");
    }
}

uint32_t Archive::ReadCount(size_t min_item_size) {
    uint32_t n = ReadUInt16();
    if (n == 0xFFFF) n = ReadUInt32();
    CheckAvailable(uint64_t{n} * min_item_size);
    return n;
}

void Archive::WriteTextArray(std::span<const std::string> texts) {
    WriteCount(texts.size());
    for (const std::string& t : texts) WriteText(t);
}

std::vector<std::string> Archive::ReadTextArray() {
    // Grown as the texts arrive: a count the bytes left could back may still be far more than
    // the file's few real bytes describe (a sparse file).
    const uint32_t n = ReadCount(1);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(ReadText());
    return out;
}

// ---- objects

size_t Archive::ObjectTable::home(const Object* object) const noexcept {
    // The page of memory an object lies in picks a place at random (a multiplicative hash into
    // the table's top bits); its place within the page, in steps of 16 bytes, runs on from there.
    // A save meets objects mostly in the order they were allocated, so neighbours in memory find
    // their entries side by side: a large table is read as it is walked rather than one miss of
    // the caches per object. (A shift by 64 cannot happen: the table is never empty here.)
    const auto address = reinterpret_cast<uintptr_t>(object);
    const size_t page = static_cast<size_t>(((address >> 12) * 0x9E3779B97F4A7C15ull) >> shift_);
    return (page + ((address >> 4) & 0xFF)) & ((size_t{1} << (64 - shift_)) - 1);
}

uint32_t Archive::ObjectTable::find(const Object* object) const noexcept {
    const Slot* const slot = lookup(object);
    return slot != nullptr ? slot->index : 0;
}

size_t Archive::ObjectTable::position(const Object* object) const noexcept {
    if (used_ == 0 || object == nullptr) return slots_.size();
    for (size_t i = home(object);; i = next(i)) {
        if (slots_[i].object == object) return i;
        if (slots_[i].object == nullptr) return slots_.size();
    }
}

void Archive::ObjectTable::insert(const Object* object, uint32_t index, bool reading) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    size_t i = home(object);
    while (slots_[i].object != nullptr) i = next(i);
    slots_[i] = {object, index, reading};
    ++used_;
}

bool Archive::ObjectTable::erase(const Object* object) noexcept {
    Slot* const found = lookup(object);
    if (found == nullptr) return false;
    // Each entry after the gap up to the next empty slot moves into it unless its own place lies
    // between the gap and the entry (cyclically): it would then no longer be found. No marks of
    // erased entries pile up, so a table filled and emptied over and over stays as fast as new.
    size_t gap = static_cast<size_t>(found - slots_.data());
    for (size_t i = next(gap); slots_[i].object != nullptr; i = next(i)) {
        const size_t want = home(slots_[i].object);
        const bool stays = gap <= i ? (gap < want && want <= i) : (gap < want || want <= i);
        if (stays) continue;
        slots_[gap] = slots_[i];
        gap = i;
    }
    slots_[gap] = Slot{};
    --used_;
    return true;
}

void Archive::ObjectTable::grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<size_t>(slots_.size() * 2, 64)));
    shift_ = 64 - std::countr_zero(slots_.size());
    used_ = 0;
    for (const Slot& slot : old)
        if (slot.object != nullptr) insert(slot.object, slot.index, slot.reading);
}

uint32_t Archive::NextIndex() {
    if (next_index_ >= max_index) Fail(ArchiveException::Cause::bad_index, "too many objects");
    return next_index_++;
}

void Archive::WriteIndexTag(uint32_t index, bool is_class) {
    if (index < big_object_tag) {
        WriteUInt16(static_cast<uint16_t>(is_class ? (class_tag | index) : index));
    } else {
        WriteUInt16(big_object_tag);
        WriteUInt32(is_class ? (big_class_tag | index) : index);
    }
}

void Archive::WriteObject(const Object* object) {
    CheckStoring();
    if (!object) {
        WriteUInt16(null_tag);
        return;
    }
    if (const uint32_t index = stored_objects_.find(object); index != 0) {
        WriteIndexTag(index, false);
        return;
    }
    if (frames_.size() >= max_depth) Fail(ArchiveException::Cause::too_deep);

    const RuntimeClass* cls = object->GetRuntimeClass();
    if (auto it = stored_classes_.find(cls); it != stored_classes_.end()) {
        WriteIndexTag(it->second, true);
    } else {
        const size_t length = std::strlen(cls->name);
        if (length >= 0xFFFF) Fail(ArchiveException::Cause::bad_class, "class name too long");
        WriteUInt16(new_class_tag);
        WriteUInt16(cls->schema);
        WriteUInt16(static_cast<uint16_t>(length));
        Put(cls->name, length);
        stored_classes_.emplace(cls, NextIndex());
    }
    stored_objects_.insert(object, NextIndex());

    frames_.push_back({cls->schema});
    try {
        // Serialize serves both directions; while storing it only reads the object.
        const_cast<Object*>(object)->Serialize(*this);
    } catch (...) {
        // An object's Serialize may throw anything; the archive is marked failed and the
        // exception goes on to the document boundary, which reports it.
        frames_.pop_back();
        failed_ = true;
        throw;
    }
    frames_.pop_back();
}

Object* Archive::ReadObject(const RuntimeClass* cls) {
    CheckLoading();
    const bool top_level = frames_.empty();
    try {
        return ReadObjectTagged(cls);
    } catch (...) {
        // A bad file or an object's Serialize throws; the objects read so far and not yet
        // claimed are freed here, and the exception goes on to the document boundary.
        failed_ = true;
        if (top_level) DeleteUnclaimed();
        throw;
    }
}

Object* Archive::ReadObjectTagged(const RuntimeClass* wanted) {
    using Cause = ArchiveException::Cause;
    const uint16_t tag = ReadUInt16();
    if (tag == null_tag) return nullptr;

    uint32_t class_index = 0;
    if (tag == new_class_tag) {
        const uint16_t schema = ReadUInt16();
        const uint16_t length = ReadUInt16();
        CheckAvailable(length);
        std::string name(length, '\0');
        Get(name.data(), length);
        const RuntimeClass* cls = FindRuntimeClass(name);
        if (!cls) Fail(Cause::bad_class, "unknown class " + quoted_name(name));
        if (schema != cls->schema && !cls->versionable)
            Fail(Cause::bad_schema, quoted_name(name) + " schema " + std::to_string(schema) + ", expected " +
                                        std::to_string(cls->schema));
        class_index = NextIndex();
        loaded_.push_back(nullptr);
        loaded_classes_.emplace(class_index, LoadedClass{cls, schema});
    } else {
        uint32_t index = tag;
        bool is_class = false;
        if (tag == big_object_tag) {
            const uint32_t big = ReadUInt32();
            is_class = (big & big_class_tag) != 0;
            index = big & ~big_class_tag;
        } else if (tag & class_tag) {
            is_class = true;
            index = tag & ~class_tag;
        }
        if (index == 0 || index >= loaded_.size())
            Fail(Cause::bad_index, "index " + std::to_string(index) + " not stored");
        if (is_class) {
            if (!loaded_classes_.contains(index))
                Fail(Cause::bad_index, "index " + std::to_string(index) + " is not a class");
            class_index = index;
        } else {
            Object* entry = loaded_[index];
            if (!entry) Fail(Cause::bad_index, "index " + std::to_string(index) + " is not an object");
            if (wanted && !entry->IsKindOf(wanted))
                Fail(Cause::bad_class, std::string(entry->GetRuntimeClass()->name) + " where " +
                                           wanted->name + " was expected");
            return entry;
        }
    }

    if (frames_.size() >= max_depth) Fail(Cause::too_deep);
    const LoadedClass stored = loaded_classes_.at(class_index);
    if (wanted && !stored.cls->IsDerivedFrom(wanted))
        Fail(Cause::bad_class, std::string(stored.cls->name) + " where " + wanted->name + " was expected");
    std::unique_ptr<Object> made = stored.cls->CreateObject();
    if (!made) Fail(Cause::bad_class, std::string(stored.cls->name) + " cannot be created");

    // Entered before Serialize runs, so that objects inside it can refer back to it.
    const uint32_t index = NextIndex();
    loaded_.push_back(made.get());
    unclaimed_.insert(made.get(), index, true);
    Object* object = made.release(); // owned through unclaimed_ until claimed or deleted

    frames_.push_back({stored.schema});
    try {
        object->Serialize(*this);
    } catch (...) {
        // A bad file or the object's own Serialize throws; the half-read object is deleted
        // here, since nothing has claimed it, and the exception goes on to the document boundary.
        frames_.pop_back();
        failed_ = true;
        loaded_[index] = nullptr;
        unclaimed_.erase(object);
        delete object;
        throw;
    }
    frames_.pop_back();
    unclaimed_.lookup(object)->reading = false;
    return object;
}

std::vector<Object*> Archive::ReadObjectList(const RuntimeClass* cls) {
    const uint32_t n = ReadCount(2);
    std::vector<Object*> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(ReadObject(cls));
    return out;
}

// ---- ownership

std::unique_ptr<Object> Archive::Claim(Object* object) {
    if (!object) return nullptr;
    CheckLoading();
    const ObjectTable::Slot* const entry = unclaimed_.lookup(object);
    if (entry == nullptr) Fail(ArchiveException::Cause::bad_index, "object claimed twice");
    if (entry->reading) Fail(ArchiveException::Cause::bad_index, "object claimed while it is being read");
    unclaimed_.erase(object);
    return std::unique_ptr<Object>(object);
}

bool Archive::IsUnclaimed(const Object* object) const {
    return unclaimed_.lookup(object) != nullptr;
}

std::vector<std::unique_ptr<Object>> Archive::TakeUnclaimed() {
    std::vector<std::unique_ptr<Object>> out;
    for (uint32_t index : UnclaimedIndexes()) {
        Object* object = loaded_[index];
        unclaimed_.erase(object);
        out.emplace_back(object);
    }
    return out;
}

std::vector<uint32_t> Archive::UnclaimedIndexes() const {
    // Objects whose Serialize is running are left to the ReadObject that made them.
    std::vector<uint32_t> indexes;
    indexes.reserve(unclaimed_.size());
    for (const ObjectTable::Slot& entry : unclaimed_.slots())
        if (entry.object != nullptr && !entry.reading) indexes.push_back(entry.index);
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

bool Archive::IsBeingRead(const Object* object) const {
    const ObjectTable::Slot* const entry = unclaimed_.lookup(object);
    return entry != nullptr && entry->reading;
}

void Archive::Abort() {
    failed_ = true;
    DeleteUnclaimed();
}

void Archive::DeleteUnclaimed() noexcept {
    // Latest first: an object read later may refer to one read earlier, rarely the other way round.
    std::vector<uint32_t> indexes;
    try {
        indexes = UnclaimedIndexes();
    } catch (const std::bad_alloc&) {
        return; // nothing can be done without memory; the objects leak rather than crash
    }
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
        Object* object = loaded_[*it];
        unclaimed_.erase(object);
        delete object;
    }
}

} // namespace kv::platform
