#pragma once
// For platform/gui's own windows that lay the standard controls out with the toolkit (dialogs):
// a native control made inside any toolkit widget, and its widget for a layout.
//
// GUI thread only.

#include "platform/gui/native_control.h"

#include <memory>

class QWidget;

namespace kv::platform {

// A hidden control whose toolkit parent is host; shown by MoveWindow or ShowWindow.
std::unique_ptr<NativeControl> make_native_control_in(NativeKind kind, QWidget& host,
                                                      NativeControlHandler& handler);
// Null once the widget has gone.
QWidget* native_widget(NativeControl& control) noexcept;

} // namespace kv::platform
