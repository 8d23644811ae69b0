#include "clap/clap_abi.h"
#include "clap/clap_plugin.h"

#include <atomic>
#include <cstring>

// The library's one exported symbol: the CLAP entry point and its plug-in factory of one plug-in. Everything
// else in the library is hidden (compiler visibility and the linker's version script), so this library and
// the VST3 bundle can live in one process, each with its own copy of the framework.
namespace kest::clap
{
namespace
{
std::atomic<int> entryUsers { 0 };

// A host may call init more than once (several scanners or loaders in one process); every call is counted
// and needs its own deinit. The JUCE side starts with the first instance, not here.
bool entryInit (const char*)
{
    entryUsers.fetch_add (1);
    return true;
}

void entryDeinit()
{
    auto users = entryUsers.load();
    while (users > 0 && ! entryUsers.compare_exchange_weak (users, users - 1))
    {
    }
}

std::uint32_t factoryPluginCount (const PluginFactory* factory)
{
    return factory != nullptr ? 1u : 0u;
}

const PluginDescriptor* factoryDescriptor (const PluginFactory* factory, std::uint32_t index)
{
    return factory != nullptr && index == 0 ? &pluginDescriptor() : nullptr;
}

const Plugin* factoryCreatePlugin (const PluginFactory* factory, const Host* host, const char* pluginId)
{
    if (factory == nullptr || pluginId == nullptr || std::strcmp (pluginId, pluginDescriptor().id) != 0)
        return nullptr;
    return createPluginInstance (host);
}

const PluginFactory pluginFactory { factoryPluginCount, factoryDescriptor, factoryCreatePlugin };

const void* entryGetFactory (const char* factoryId)
{
    if (factoryId != nullptr && std::strcmp (factoryId, pluginFactoryId) == 0)
        return &pluginFactory;
    return nullptr;
}
} // namespace
} // namespace kest::clap

// The one symbol a host looks up; everything else stays hidden.
#if defined(_WIN32)
    #define KEST_CLAP_EXPORT __declspec (dllexport)
#else
    #define KEST_CLAP_EXPORT __attribute__ ((visibility ("default")))
#endif

extern "C" KEST_CLAP_EXPORT const kest::clap::PluginEntry clap_entry {
    kest::clap::abiVersion, kest::clap::entryInit, kest::clap::entryDeinit, kest::clap::entryGetFactory
};
