#pragma once
// The archive: the binary stream format of documents, undo snapshots, the clipboard and program
// chunks. An archive works over a File in one direction, loading or storing; all numbers are
// little-endian.
//
//   byte, int16, int32     1, 2, 4 bytes (float 4, double 8; Rect four int32: left, top, right, bottom)
//   text                   0xFF 0xFFFE (UTF-16 mark), then the length in UTF-16 units: one byte
//                          below 255; else 0xFF and 16 bits below 0xFFFE; else 0xFF 0xFFFF and 32
//                          bits; then the units. Also read: the same length forms without the mark,
//                          followed by Windows-1252 bytes. In memory a text is UTF-8.
//   count                  16 bits below 0xFFFF; else 0xFFFF and 32 bits
//   object                 a 16-bit tag: 0 null; 0xFFFF new class (16-bit schema, 16-bit name
//                          length, 8-bit name) then the object's fields; 0x8000 | class index: a
//                          new object of a class stored before, then its fields; below 0x7FFF: the
//                          index of an object stored before; 0x7FFF: a 32-bit index follows (bit 31
//                          set for a class). Classes and objects share one index sequence from 1.
//   object list, texts     a count, then the objects or texts
//
// Every object is entered into the index map before its Serialize runs, so a graph with cycles is
// written with each object once and comes back with the same shape.
//
// Ownership on load. ReadObject hands out non-owning pointers. The archive owns every object it
// creates until somebody claims it (Claim, ReadOwned, ReadOwnedList), which moves ownership into
// a unique_ptr, normally the parent's. Back-references are read with ReadRef and never claimed.
// - An object may be claimed once. Claiming it again, claiming an object this archive did not
//   create, or claiming an object whose own Serialize is still running (a child claiming one of
//   its ancestors) raises bad_index. An object created earlier as somebody's back-reference can
//   still be claimed by its owner when the owner reads it later. A claimed object must live until
//   the load is over: later back-references to it return its address.
// - When an object's Serialize throws, the archive deletes that object (nobody can have claimed
//   it yet; its destructor deletes the children it claimed) and the exception passes on. When an
//   exception leaves a ReadObject that is not nested in another one, every object still
//   unclaimed is deleted as well.
// - An error raised by the archive, or any exception passing through ReadObject or WriteObject,
//   ends the archive's use: later reads, writes and claims raise generic, so that no reference
//   to a deleted object can be handed out.
// - After a successful load, objects nobody claimed are still the archive's: TakeUnclaimed hands
//   them over, otherwise the archive's destructor deletes them. Claim right after reading:
//   a later failing top-level read deletes what is still unclaimed.
//
// Errors raise ArchiveException; the File's own FileException passes through unchanged.
//
// An archive is used from one thread at a time and never on the audio path.

#include "platform/framework/file.h"
#include "platform/framework/geometry.h"
#include "platform/framework/runtime_class.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kv::platform {

class ArchiveException : public std::runtime_error {
  public:
    enum class Cause {
        generic,     // the archive failed earlier and may not be used any more
        end_of_file, // a fixed-size field runs past the end
        bad_index,   // an object or class index that is not there, or an object claimed wrongly
        bad_class,   // an unknown or abstract class, or an object not of the class asked for
        bad_schema,  // a stored schema the class cannot read
        read_only,   // writing to a loading archive
        write_only,  // reading from a storing archive
        too_deep,    // objects nested deeper than Archive::max_depth
        bad_count,   // a count or length larger than the bytes left could hold
    };
    ArchiveException(Cause cause, std::string path, const std::string& detail = {});
    Cause cause() const noexcept { return cause_; }
    // The path of the archive's file; empty for a memory file without one.
    const std::string& path() const noexcept { return path_; }

  private:
    Cause cause_;
    std::string path_;
};

class Archive {
  public:
    enum class Mode { load, store };
    static constexpr size_t default_buffer_size = 4096;
    // Nested object reads (and writes, so that nothing is written that cannot be read back).
    static constexpr size_t max_depth = 512;

    // Works on the file from its current position. The file must outlive the archive.
    Archive(File& file, Mode mode, size_t buffer_size = default_buffer_size);
    // Deletes unclaimed objects. A storing archive writes its buffered bytes, ignoring errors:
    // call Close to see them.
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    bool IsLoading() const noexcept { return mode_ == Mode::load; }
    bool IsStoring() const noexcept { return mode_ == Mode::store; }
    File& GetFile() const noexcept { return file_; }

    // Storing: writes the buffered bytes to the file. Loading: nothing.
    void Flush();
    // Storing: Flush. Loading: puts the file's position right after the last byte read, so that
    // the file can be used on its own again. The archive is not used afterwards.
    void Close();

    // For documents to pass themselves to the objects they read or write; not used by the archive.
    void SetUserContext(void* context) noexcept { user_context_ = context; }
    void* GetUserContext() const noexcept { return user_context_; }

    // Numbers.
    void WriteByte(uint8_t value);
    void WriteInt16(int16_t value) { WriteUInt16(static_cast<uint16_t>(value)); }
    void WriteUInt16(uint16_t value);
    void WriteInt32(int32_t value) { WriteUInt32(static_cast<uint32_t>(value)); }
    void WriteUInt32(uint32_t value);
    void WriteFloat(float value);
    void WriteDouble(double value);
    void WriteRect(const Rect& rect);
    uint8_t ReadByte();
    int16_t ReadInt16() { return static_cast<int16_t>(ReadUInt16()); }
    uint16_t ReadUInt16();
    int32_t ReadInt32() { return static_cast<int32_t>(ReadUInt32()); }
    uint32_t ReadUInt32();
    float ReadFloat();
    double ReadDouble();
    Rect ReadRect();

    // Raw byte blocks, without a length in front.
    void WriteBytes(const void* data, size_t size);
    // Reads exactly size bytes or raises end_of_file.
    void ReadBytes(void* data, size_t size);
    // Reads a block whose size came from the file: checked against the bytes left (bad_count)
    // before anything is allocated.
    std::vector<uint8_t> ReadBlock(uint64_t size);

    // Bytes a loading archive can still read.
    uint64_t BytesLeft() const;
    // Raises bad_count unless size bytes are left; for sizes read from the file before they are
    // used to allocate.
    void CheckAvailable(uint64_t size);

    // Texts (UTF-8 in memory).
    void WriteText(std::string_view text);
    std::string ReadText();

    // Counts. A read count is checked against the bytes left, each item taking at least
    // min_item_size bytes (bad_count).
    void WriteCount(uint64_t count);
    uint32_t ReadCount(size_t min_item_size = 1);

    // Objects. A null object is allowed. WriteObject runs the object's Serialize, which must not
    // change it while storing.
    void WriteObject(const Object* object);
    // The next object: null, new, or one read before. When cls is given the object must be of
    // that class or a derived one (bad_class). The pointer does not own; see Claim.
    Object* ReadObject(const RuntimeClass* cls = nullptr);
    // Typed reads: a non-owning reference, or an object the caller takes over (Claim).
    template <class T>
    T* ReadRef() {
        return static_cast<T*>(ReadObject(&T::runtime_class));
    }
    template <class T>
    std::unique_ptr<T> ReadOwned() {
        return Claim(ReadRef<T>());
    }

    // Ownership of an object this archive created; null gives null. See the header comment.
    std::unique_ptr<Object> Claim(Object* object);
    template <class T>
    std::unique_ptr<T> Claim(T* object) {
        return std::unique_ptr<T>(static_cast<T*>(Claim(static_cast<Object*>(object)).release()));
    }
    bool IsUnclaimed(const Object* object) const;
    // True while the object's own Serialize is running (it is an ancestor of the current read).
    bool IsBeingRead(const Object* object) const;
    // Every object created and not claimed, in the order they were read; the archive forgets them.
    std::vector<std::unique_ptr<Object>> TakeUnclaimed();
    // Gives up the load: deletes every unclaimed object; nothing more can be read.
    void Abort();

    // The schema stored for the class of the object whose Serialize is running (loading), or the
    // schema being written (storing); -1 outside Serialize.
    int GetObjectSchema() const noexcept { return frames_.empty() ? -1 : frames_.back().schema; }

    // The revision of the document the archive holds, as its reader learned it from the document
    // header (the archive stores no revision of its own); no_revision until one is set. Each
    // archive keeps its own, so reads of different documents, also on different threads, do not
    // meet.
    static constexpr int no_revision = -1;
    int GetRevision() const noexcept { return revision_; }
    void SetRevision(int revision) noexcept { revision_ = revision; }

    // Object lists: a count, then the objects. Elements are raw pointers or unique_ptrs.
    template <class Range>
    void WriteObjectList(const Range& objects) {
        WriteCount(std::size(objects));
        for (const auto& p : objects) WriteObject(as_object(p));
    }
    std::vector<Object*> ReadObjectList(const RuntimeClass* cls = nullptr);
    // The same list read one object at a time: each non-null object goes to each(Object*) as it
    // is read, and no list is held (a stored count of null entries, two bytes each, costs no
    // memory).
    template <class Each>
    void ReadEachObject(const RuntimeClass* cls, Each&& each) {
        const uint32_t n = ReadCount(2);
        for (uint32_t i = 0; i < n; ++i)
            if (Object* object = ReadObject(cls)) each(object);
    }
    template <class T>
    std::vector<std::unique_ptr<T>> ReadOwnedList() {
        // Grown as the objects arrive: the count is only a claim of the file.
        const uint32_t n = ReadCount(2);
        std::vector<std::unique_ptr<T>> out;
        for (uint32_t i = 0; i < n; ++i) out.push_back(ReadOwned<T>());
        return out;
    }

    // Text arrays: a count, then the texts.
    void WriteTextArray(std::span<const std::string> texts);
    std::vector<std::string> ReadTextArray();

  private:
    static const Object* as_object(const Object* p) { return p; }
    template <class T>
    static const Object* as_object(const std::unique_ptr<T>& p) {
        return p.get();
    }

    struct LoadedClass { // a class entry of the load index map
        const RuntimeClass* cls = nullptr;
        uint16_t schema = 0; // as stored
    };
    struct Frame {
        int schema;
    };

    // Objects by their address, each with its index. A document stores and reads hundreds of
    // thousands of small objects: in a table of one node per entry, allocating, finding and
    // freeing the nodes cost more per object the larger the document (fresh memory and cache
    // misses over a table grown past the caches). Here an entry is one slot of a flat array,
    // found with one probe mostly; see home() for the order of the slots.
    class ObjectTable {
      public:
        struct Slot {
            const Object* object = nullptr;
            uint32_t index = 0;
            bool reading = false; // unclaimed objects: its Serialize is running
        };
        // The object's index, or 0 when it is not in the table.
        uint32_t find(const Object* object) const noexcept;
        Slot* lookup(const Object* object) noexcept {
            const size_t at = position(object);
            return at < slots_.size() ? &slots_[at] : nullptr;
        }
        const Slot* lookup(const Object* object) const noexcept {
            const size_t at = position(object);
            return at < slots_.size() ? &slots_[at] : nullptr;
        }
        // The object must not be in the table yet.
        void insert(const Object* object, uint32_t index, bool reading = false);
        // False when the object was not in the table.
        bool erase(const Object* object) noexcept;
        size_t size() const noexcept { return used_; }
        // Every slot, the empty ones (a null object) among them, in no particular order.
        std::span<const Slot> slots() const noexcept { return slots_; }

      private:
        size_t home(const Object* object) const noexcept;
        // The object's slot, or the table's size when it is not there.
        size_t position(const Object* object) const noexcept;
        size_t next(size_t i) const noexcept { return (i + 1) & (slots_.size() - 1); }
        void grow();

        std::vector<Slot> slots_; // a power of two in size, at most half full
        size_t used_ = 0;
        int shift_ = 64;
    };

    // Raises the error; the archive refuses every later read or write.
    [[noreturn]] void Fail(ArchiveException::Cause cause, const std::string& detail = {});
    void CheckLoading();
    void CheckStoring();
    void Put(const void* data, size_t size);
    void Get(void* data, size_t size);
    void FillAndGet(void* data, size_t size);
    uint64_t ReadLength(bool& wide);
    void WriteIndexTag(uint32_t index, bool is_class);
    Object* ReadObjectTagged(const RuntimeClass* cls);
    uint32_t NextIndex();
    void DeleteUnclaimed() noexcept;
    // The indexes of the unclaimed objects whose Serialize has ended, in reading order.
    std::vector<uint32_t> UnclaimedIndexes() const;

    File& file_;
    Mode mode_;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0; // loading: next byte to read
    size_t end_ = 0;   // loading: end of the bytes read; storing: end of the bytes written
    bool failed_ = false;
    bool closed_ = false;
    void* user_context_ = nullptr;
    int revision_ = no_revision;

    uint32_t next_index_ = 1;
    std::vector<Frame> frames_; // objects whose Serialize is running, innermost last

    // Storing.
    ObjectTable stored_objects_; // the index of each object stored so far
    std::unordered_map<const RuntimeClass*, uint32_t> stored_classes_;

    // Loading.
    // The load index map: the object of each index, null for a class (loaded_classes_), for an
    // object deleted after failing, and for entry 0. One pointer an object: a document is mostly
    // small objects (a plug takes a few bytes of the file), so this map is a large part of the
    // memory a load takes.
    std::vector<Object*> loaded_;
    std::unordered_map<uint32_t, LoadedClass> loaded_classes_; // by index
    // The objects created and not claimed; the archive owns them. A wire read waits here until
    // its container reaches it, and a plug read through a wire until its module does.
    ObjectTable unclaimed_;
};

} // namespace kv::platform
