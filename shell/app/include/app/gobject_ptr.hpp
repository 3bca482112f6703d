#pragma once

#include "common/glib_handles.hpp"

#include <glib-object.h>

#include <memory>
#include <utility>

namespace lumisafe {

// Takes over a reference the caller already owns (a constructor's result, a getter marked "transfer full").
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Adds a reference of our own; sinks a floating one, so a fresh widget is owned here until a parent takes it.
template <class T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr);
}

// Connects a signal to a handler that reaches its target only through a weak reference: the target may be
// gone before the emitting object is. The handler's user data is a std::weak_ptr<T>*; lock it with
// lockTarget().
template <class T>
gulong connectWeak(gpointer instance, const char* signal, GCallback handler,
                   const std::shared_ptr<T>& target) {
  return g_signal_connect_data(
      instance, signal, handler, new std::weak_ptr<T>(target),
      [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<T>*>(data); }, GConnectFlags{});
}

template <class T>
std::shared_ptr<T> lockTarget(gpointer data) {
  return static_cast<std::weak_ptr<T>*>(data)->lock();
}

}  // namespace lumisafe
