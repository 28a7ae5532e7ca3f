#pragma once
// Readers of a document for the model tests and kvdoc_tool: its stored bytes and the names of
// its plugs and wires as a person reads them. Header only: kvdoc_tool links no test support.

#include "model/document/document.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv::test {

// The bytes WriteToArchive stores for the document.
inline std::vector<uint8_t> stream_of(CKorvantisDocBase& document) {
    platform::MemFile file;
    platform::Archive ar(file, platform::Archive::Mode::store);
    document.WriteToArchive(ar);
    ar.Close();
    return file.bytes();
}

// "Module title.Plug name"; "-" for no plug, "?" for a plug without an owner.
inline std::string plug_ref(CPlug2* plug) {
    if (plug == nullptr) return "-";
    return (plug->GetOwner() != nullptr ? plug->GetOwner()->GetTitle() : std::string("?")) + "." +
           plug->get_name();
}

// "wire <from> -> <to>" in plug_ref's names.
inline std::string wire_text(const CLine2& wire) {
    return "wire " + plug_ref(wire.GetFromPlug()) + " -> " + plug_ref(wire.GetToPlug());
}

} // namespace kv::test
