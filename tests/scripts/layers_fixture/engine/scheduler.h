#pragma once
// An engine-core header that reaches up into the document model.

#include <cstdint>

#include "model/document/document.h"

namespace kv {
class KvAudioMaster;
}
