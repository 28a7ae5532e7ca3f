#pragma once
// The pixel geometry of the drawing layer is the framework's, so that document rectangles and
// drawing rectangles are one type.

#include "platform/framework/geometry.h"
