#pragma once

#include "clap/clap_abi.h"

// The synth as a CLAP plug-in: one instance wraps one processor made by the program's factory, and speaks
// to the processor through the same interfaces every format uses (the framework's processor, its parameters
// and state, and our direct-event capabilities for notes and expressions).
namespace kest::clap
{
// What the factory lists: id "audio.halvmark.kestv2", name "Kest V2", vendor "Halvmark Audio", the project's version,
// features instrument, synthesizer, stereo.
const PluginDescriptor& pluginDescriptor() noexcept;

// A new instance for a host, not yet initialised; null for a null host or one of another ABI generation. The
// host owns it and ends it with Plugin::destroy.
const Plugin* createPluginInstance (const Host* host);
} // namespace kest::clap
