#pragma once
// A document class: the engine core must not see it.

namespace kv {
class CKorvantisDoc;
}
