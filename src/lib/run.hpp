#pragma once
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "context/application_context.hpp"
#include "platform/platform.hpp"

namespace vellumin {

// Assembles the program on `platform` and runs it; returns the exit code.
int run(Platform& platform);

// Builds the context on the context thread; takes the asset table over.
using ContextBuilder = std::function<Result<ApplicationContext>(EmbeddedAssetTable assets)>;
// `run` with the context made by `build` from `assets`, so a test can start
// the program with a context of its own.
int run(Platform& platform, EmbeddedAssetTable assets, ContextBuilder build);

// "vellumin::OverlayState": the readable name of a type.
std::string type_name(const std::type_info& type);

// Moves `record` into the registry; a second record of the same type is a
// fatal stop, since every lookup would find the first.
template <class T>
void manage_state(AppRuntime& runtime, StateRegistry& states, std::unique_ptr<T> record) {
  if (!states.manage(std::move(record)))
    runtime.fatal("state for type '" + type_name(typeid(T)) + "' is already being managed");
}

// The program's shared records, each empty: OverlayState, RecState,
// KeyCaptureState. Start-up and the tests' platform both register them here.
void register_states(AppRuntime& runtime, StateRegistry& states);

}  // namespace vellumin
