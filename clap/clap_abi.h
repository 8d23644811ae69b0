/*
 * Declares, in plain C layout, every record a CLAP host and this plug-in pass to each other, and
 * the string identifiers, event types and bit flags they carry. Control starts at a PluginEntry:
 * its getFactory, asked for pluginFactoryId, gives a PluginFactory whose createPlugin returns a
 * Plugin. From then on each side asks the other's getExtension with an ext string and receives a
 * record of function pointers, such as PluginParams or HostGui. During process the host hands over
 * a Process whose InputEvents yield EventHeader pointers; the header's type chooses the event
 * record, and readEvent copies that record out only when the header's size covers it. The
 * static_asserts stop the build if the layout drifts.
 */
#pragma once

// The part of the CLAP 1.2 plug-in ABI this layer speaks: the entry point, the plug-in factory, the plug-in and
// host records, the process call with its buffers and event lists, the events we read or write, streams, and
// the extensions we offer or use. Every record is laid out exactly as a CLAP host lays it out (plain C layout
// on the x86-64 System V ABI); the size and offset checks at the end pin what a host relies on.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kest::clap
{
using Id = std::uint32_t;
// All 32 bits set, the largest Id, so no real id can take this value; fields such as
// AudioPortInfo::inPlacePair use it to mean none.
inline constexpr Id invalidId = 0xFFFFFFFFu;

// A name copied into one of these char arrays must leave room for its terminating NUL, so at most
// 255 characters fit.
inline constexpr std::size_t nameSize = 256;  // fixed name fields
inline constexpr std::size_t pathSize = 1024; // fixed path fields (a parameter's module path)

// Three 32-bit fields with no padding, which keeps it 12 bytes wherever it is embedded.
struct Version
{
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t revision;
};

// The version this layer is written against; a host accepts any 1.x.
inline constexpr Version abiVersion { 1, 2, 2 };

// ---- Identifiers ---------------------------------------------------------------------------------------
inline constexpr const char* pluginFactoryId = "clap.plugin-factory";

inline constexpr const char* extAudioPorts = "clap.audio-ports";
inline constexpr const char* extNotePorts = "clap.note-ports";
inline constexpr const char* extParams = "clap.params";
inline constexpr const char* extState = "clap.state";
inline constexpr const char* extLatency = "clap.latency";
inline constexpr const char* extTimerSupport = "clap.timer-support";
inline constexpr const char* extPosixFdSupport = "clap.posix-fd-support";
inline constexpr const char* extThreadCheck = "clap.thread-check";
inline constexpr const char* extLog = "clap.log";
inline constexpr const char* extGui = "clap.gui";

inline constexpr const char* windowApiX11 = "x11";

inline constexpr const char* featureInstrument = "instrument";
inline constexpr const char* featureSynthesizer = "synthesizer";
inline constexpr const char* featureStereo = "stereo";

inline constexpr const char* portStereo = "stereo";

struct Host;
struct Plugin;

// ---- Entry, factory, descriptor ------------------------------------------------------------------------
struct PluginEntry
{
    // Twelve bytes, after which the compiler pads to 16 so the first function pointer is
    // 8-aligned; the checks below pin init at offset 16.
    Version clapVersion;
    bool (*init) (const char* pluginPath);
    void (*deinit)();
    // Returns null for an id it does not serve; here the id that is asked for is pluginFactoryId.
    const void* (*getFactory) (const char* factoryId);
};

struct PluginDescriptor
{
    Version clapVersion;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manualUrl;
    const char* supportUrl;
    const char* version;
    const char* description;
    const char* const* features; // null-terminated list
};

struct PluginFactory
{
    std::uint32_t (*getPluginCount) (const PluginFactory* factory);
    const PluginDescriptor* (*getPluginDescriptor) (const PluginFactory* factory, std::uint32_t index);
    // The plug-in keeps the Host pointer it is given, since every host callback takes that pointer
    // back as its first argument.
    const Plugin* (*createPlugin) (const PluginFactory* factory, const Host* host, const char* pluginId);
};

// ---- Host --------------------------------------------------------------------------------------------------
struct Host
{
    Version clapVersion;
    // Belongs to the host; the plug-in passes it back untouched inside the Host pointer.
    void* hostData;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // Asked with one of the ext strings above; a null result means the host does not offer that
    // extension.
    const void* (*getExtension) (const Host* host, const char* extensionId);
    void (*requestRestart) (const Host* host);
    void (*requestProcess) (const Host* host);
    // Asks the host to call the plug-in's onMainThread later on the main thread.
    void (*requestCallback) (const Host* host);
};

// ---- Events --------------------------------------------------------------------------------------------
inline constexpr std::uint16_t coreEventSpaceId = 0;

enum EventFlags : std::uint32_t
{
    // Combined with bitwise OR into EventHeader::flags.
    eventIsLive = 1u << 0,
    eventDontRecord = 1u << 1,
};

enum EventType : std::uint16_t
{
    eventNoteOn = 0,
    eventNoteOff = 1,
    eventNoteChoke = 2,
    eventNoteEnd = 3,
    eventNoteExpression = 4,
    eventParamValue = 5,
    eventParamMod = 6,
    eventParamGestureBegin = 7,
    eventParamGestureEnd = 8,
    eventTransport = 9,
    eventMidi = 10,
    eventMidiSysex = 11,
    eventMidi2 = 12,
};

struct EventHeader
{
    std::uint32_t size; // of the whole event, header included
    std::uint32_t time; // sample offset within the process call's block
    // The EventType values below apply only when this equals coreEventSpaceId.
    std::uint16_t spaceId;
    // Holds one EventType value, held in 16 bits to match the header's layout.
    std::uint16_t type;
    std::uint32_t flags;
};

struct EventNote
{
    EventHeader header;
    std::int32_t noteId; // -1: none / any
    // Occupies bytes 20 to 21, channel 22 to 23 and key 24 to 25; the double that follows needs
    // 8-byte alignment, so six padding bytes put velocity at 32, which makes the record 40 bytes.
    std::int16_t portIndex;
    std::int16_t channel; // 0..15, -1 any
    std::int16_t key;     // 0..127, -1 any
    double velocity;      // 0..1
};

enum NoteExpression : std::int32_t
{
    noteExpressionVolume = 0,
    noteExpressionPan = 1,
    noteExpressionTuning = 2, // semitones
    noteExpressionVibrato = 3,
    noteExpressionExpression = 4,
    noteExpressionBrightness = 5,
    noteExpressionPressure = 6,
};

struct EventNoteExpression
{
    EventHeader header;
    // Takes a NoteExpression value; the fields after it are shifted by these four bytes compared
    // with EventNote, which is why noteId sits at 20 here.
    std::int32_t expressionId;
    std::int32_t noteId;
    std::int16_t portIndex;
    std::int16_t channel;
    std::int16_t key;
    double value;
};

struct EventParamValue
{
    EventHeader header;
    Id paramId;
    // paramId ends at byte 20, so four padding bytes are inserted and the pointer sits at 24.
    void* cookie;
    std::int32_t noteId;
    std::int16_t portIndex;
    std::int16_t channel;
    std::int16_t key;
    double value; // plain value
};

struct EventParamMod
{
    EventHeader header;
    Id paramId;
    void* cookie;
    std::int32_t noteId;
    std::int16_t portIndex;
    std::int16_t channel;
    std::int16_t key;
    double amount;
};

struct EventParamGesture
{
    EventHeader header;
    // The header and this id come to 20 bytes; no member needs more than 4-byte alignment, so
    // nothing is padded at the end.
    Id paramId;
};

enum TransportFlags : std::uint32_t
{
    transportHasTempo = 1u << 0,
    transportHasBeatsTimeline = 1u << 1,
    transportHasSecondsTimeline = 1u << 2,
    transportHasTimeSignature = 1u << 3,
    transportIsPlaying = 1u << 4,
    transportIsRecording = 1u << 5,
    transportIsLoopActive = 1u << 6,
    transportIsWithinPreRoll = 1u << 7,
};

using BeatTime = std::int64_t; // fixed point, beatTimeFactor per beat
using SecTime = std::int64_t;  // fixed point, secTimeFactor per second
// For example, 1.5 beats is stored as 1.5 × 2147483648 = 3221225472; dividing a stored value by
// this factor gives beats as a double.
inline constexpr std::int64_t beatTimeFactor = std::int64_t (1) << 31;
inline constexpr std::int64_t secTimeFactor = std::int64_t (1) << 31;

struct EventTransport
{
    EventHeader header;
    std::uint32_t flags;
    BeatTime songPosBeats;
    SecTime songPosSeconds;
    double tempo;    // beats per minute
    // Let the tempo move within one block: after n samples it is tempo + n × tempoInc.
    double tempoInc; // tempo change per sample
    BeatTime loopStartBeats;
    BeatTime loopEndBeats;
    SecTime loopStartSeconds;
    SecTime loopEndSeconds;
    BeatTime barStart;
    std::int32_t barNumber;
    std::uint16_t timeSignatureNumerator;
    std::uint16_t timeSignatureDenominator;
};

struct EventMidi
{
    EventHeader header;
    std::uint16_t portIndex;
    // portIndex fills bytes 16 and 17, these three bytes fill 18 to 20, and the record is padded
    // from 21 to 24 bytes to keep the header's 4-byte alignment.
    std::uint8_t data[3];
};

struct EventMidiSysex
{
    EventHeader header;
    std::uint16_t portIndex;
    // Points to memory that the host owns; size gives its length in bytes. portIndex is followed
    // by padding up to 24 so the pointer stays aligned.
    const std::uint8_t* buffer;
    std::uint32_t size;
};

struct InputEvents
{
    void* ctx;
    // Counts the events in this list; valid indexes for get run from zero to one below this count.
    std::uint32_t (*size) (const InputEvents* list);
    // Returns the header at the start of an event record; the caller reads type and size and then
    // copies the whole record with readEvent.
    const EventHeader* (*get) (const InputEvents* list, std::uint32_t index);
};

struct OutputEvents
{
    void* ctx;
    // The event is handed over as its header; a false return means the host did not take it.
    bool (*tryPush) (const OutputEvents* list, const EventHeader* event);
};

// ---- Process -------------------------------------------------------------------------------------------
enum ProcessStatus : std::int32_t
{
    // Process returns one of these as an int32; zero reports an error.
    processError = 0,
    processContinue = 1,
    processContinueIfNotQuiet = 2,
    processTail = 3,
    processSleep = 4,
};

struct AudioBuffer
{
    float** data32;
    double** data64;
    std::uint32_t channelCount;
    std::uint32_t latency;
    // One bit per channel; bit i set says channel i holds a single value across the whole block.
    // 64 bits cover only the first 64 channels.
    std::uint64_t constantMask;
};

struct Process
{
    // The host's running sample counter.
    std::int64_t steadyTime;
    std::uint32_t framesCount;
    // The host's transport for this block, in the same record that transport events carry.
    const EventTransport* transport;
    // An array of audioInputsCount buffers; audioOutputs likewise holds audioOutputsCount entries
    // and is the only one the plug-in writes to.
    const AudioBuffer* audioInputs;
    AudioBuffer* audioOutputs;
    std::uint32_t audioInputsCount;
    std::uint32_t audioOutputsCount;
    const InputEvents* inEvents;
    const OutputEvents* outEvents;
};

// ---- Plug-in -------------------------------------------------------------------------------------------
struct Plugin
{
    const PluginDescriptor* desc;
    // The plug-in's own per-instance pointer; every function here receives the Plugin, so each
    // reaches its instance through this field.
    void* pluginData;
    bool (*init) (const Plugin* plugin);
    void (*destroy) (const Plugin* plugin);
    // Fixes the sample rate and the range of block sizes in frames that any later process call
    // will use.
    bool (*activate) (const Plugin* plugin, double sampleRate, std::uint32_t minFramesCount,
                      std::uint32_t maxFramesCount);
    void (*deactivate) (const Plugin* plugin);
    bool (*startProcessing) (const Plugin* plugin);
    void (*stopProcessing) (const Plugin* plugin);
    void (*reset) (const Plugin* plugin);
    // Returns a ProcessStatus, widened to int32 to match the layout.
    std::int32_t (*process) (const Plugin* plugin, const Process* process);
    // Same lookup as on the host side: given an ext string, it returns that extension's record, or
    // null.
    const void* (*getExtension) (const Plugin* plugin, const char* id);
    void (*onMainThread) (const Plugin* plugin);
};

// ---- Streams -------------------------------------------------------------------------------------------
// read/write return the number of bytes moved (possibly fewer than asked), 0 at the end, -1 on error.
struct InputStream
{
    void* ctx;
    std::int64_t (*read) (const InputStream* stream, void* buffer, std::uint64_t size);
};

struct OutputStream
{
    void* ctx;
    std::int64_t (*write) (const OutputStream* stream, const void* buffer, std::uint64_t size);
};

// ---- Extension: audio ports ----------------------------------------------------------------------------
enum AudioPortFlags : std::uint32_t
{
    audioPortIsMain = 1u << 0,
    audioPortSupports64Bits = 1u << 1,
    audioPortPrefers64Bits = 1u << 2,
    audioPortRequiresCommonSampleSize = 1u << 3,
};

struct AudioPortInfo
{
    Id id;
    char name[nameSize];
    std::uint32_t flags;
    std::uint32_t channelCount;
    const char* portType;
    // Id of the opposite-direction port that may share this port's buffers, or invalidId.
    Id inPlacePair;
};

struct PluginAudioPorts
{
    // isInput picks which side is counted; get then fills info for each index below that count.
    std::uint32_t (*count) (const Plugin* plugin, bool isInput);
    bool (*get) (const Plugin* plugin, std::uint32_t index, bool isInput, AudioPortInfo* info);
};

// ---- Extension: note ports -----------------------------------------------------------------------------
enum NoteDialect : std::uint32_t
{
    noteDialectClap = 1u << 0,
    noteDialectMidi = 1u << 1,
    noteDialectMidiMpe = 1u << 2,
    noteDialectMidi2 = 1u << 3,
};

struct NotePortInfo
{
    Id id;
    // A bitwise OR of NoteDialect values; preferredDialect holds a single one of them.
    std::uint32_t supportedDialects;
    std::uint32_t preferredDialect;
    char name[nameSize];
};

struct PluginNotePorts
{
    std::uint32_t (*count) (const Plugin* plugin, bool isInput);
    bool (*get) (const Plugin* plugin, std::uint32_t index, bool isInput, NotePortInfo* info);
};

// ---- Extension: params ---------------------------------------------------------------------------------
enum ParamInfoFlags : std::uint32_t
{
    paramIsStepped = 1u << 0,
    paramIsPeriodic = 1u << 1,
    paramIsHidden = 1u << 2,
    paramIsReadonly = 1u << 3,
    paramIsBypass = 1u << 4,
    paramIsAutomatable = 1u << 5,
    paramIsAutomatablePerNoteId = 1u << 6,
    paramIsAutomatablePerKey = 1u << 7,
    paramIsAutomatablePerChannel = 1u << 8,
    paramIsAutomatablePerPort = 1u << 9,
    paramIsModulatable = 1u << 10,
    paramIsModulatablePerNoteId = 1u << 11,
    paramIsModulatablePerKey = 1u << 12,
    paramIsModulatablePerChannel = 1u << 13,
    paramIsModulatablePerPort = 1u << 14,
    paramRequiresProcess = 1u << 15,
    paramIsEnum = 1u << 16,
};

struct ParamInfo
{
    Id id;
    std::uint32_t flags;
    // After id and flags at 0 and 4, the cookie sits at 8, name runs 16 to 271, module 272 to
    // 1295, and the three doubles occupy 1296, 1304 and 1312, giving the asserted 1320 bytes.
    void* cookie;
    char name[nameSize];
    char module[pathSize];
    double minValue;
    double maxValue;
    double defaultValue;
};

struct PluginParams
{
    std::uint32_t (*count) (const Plugin* plugin);
    bool (*getInfo) (const Plugin* plugin, std::uint32_t paramIndex, ParamInfo* info);
    // Writes the plain value, in the same range as minValue to maxValue in ParamInfo.
    bool (*getValue) (const Plugin* plugin, Id paramId, double* value);
    // capacity is the byte size of buffer, terminator included.
    bool (*valueToText) (const Plugin* plugin, Id paramId, double value, char* buffer, std::uint32_t capacity);
    bool (*textToValue) (const Plugin* plugin, Id paramId, const char* text, double* value);
    // Lets parameter events be handled outside process, reading from in and writing to out.
    void (*flush) (const Plugin* plugin, const InputEvents* in, const OutputEvents* out);
};

enum ParamRescanFlags : std::uint32_t
{
    // Bits combined into the flags argument of HostParams::rescan.
    paramRescanValues = 1u << 0,
    paramRescanText = 1u << 1,
    paramRescanInfo = 1u << 2,
    paramRescanAll = 1u << 3,
};

struct HostParams
{
    void (*rescan) (const Host* host, std::uint32_t flags);
    void (*clear) (const Host* host, Id paramId, std::uint32_t flags);
    void (*requestFlush) (const Host* host);
};

// ---- Extension: state ----------------------------------------------------------------------------------
struct PluginState
{
    bool (*save) (const Plugin* plugin, const OutputStream* stream);
    bool (*load) (const Plugin* plugin, const InputStream* stream);
};

struct HostState
{
    void (*markDirty) (const Host* host);
};

// ---- Extension: latency --------------------------------------------------------------------------------
struct PluginLatency
{
    std::uint32_t (*get) (const Plugin* plugin);
};

// ---- Extension: timer support --------------------------------------------------------------------------
struct PluginTimerSupport
{
    void (*onTimer) (const Plugin* plugin, Id timerId);
};

struct HostTimerSupport
{
    // On success the host writes the new timer's id through timerId; onTimer later receives that
    // id, and unregisterTimer takes it.
    bool (*registerTimer) (const Host* host, std::uint32_t periodMs, Id* timerId);
    bool (*unregisterTimer) (const Host* host, Id timerId);
};

// ---- Extension: POSIX file-descriptor support ----------------------------------------------------------
enum PosixFdFlags : std::uint32_t
{
    posixFdRead = 1u << 0,
    posixFdWrite = 1u << 1,
    posixFdError = 1u << 2,
};

struct PluginPosixFdSupport
{
    // flags is a bitwise OR of PosixFdFlags telling which conditions hold for fd.
    void (*onFd) (const Plugin* plugin, int fd, std::uint32_t flags);
};

struct HostPosixFdSupport
{
    bool (*registerFd) (const Host* host, int fd, std::uint32_t flags);
    bool (*modifyFd) (const Host* host, int fd, std::uint32_t flags);
    bool (*unregisterFd) (const Host* host, int fd);
};

// ---- Host extensions we may use: thread check, log -----------------------------------------------------
struct HostThreadCheck
{
    bool (*isMainThread) (const Host* host);
    bool (*isAudioThread) (const Host* host);
};

enum LogSeverity : std::int32_t
{
    logDebug = 0,
    logInfo = 1,
    logWarning = 2,
    logError = 3,
    logFatal = 4,
    logHostMisbehaving = 5,
    logPluginMisbehaving = 6,
};

struct HostLog
{
    void (*log) (const Host* host, std::int32_t severity, const char* message);
};

// ---- Extension: GUI -----------------------------------------------------------------------------------
// Sizes are the host's pixels. The window is the host's: on X11 an XID, elsewhere a native handle.
struct Window
{
    const char* api;
    // api says which member holds the handle; all members share offset 8, straight after the api
    // pointer.
    union
    {
        void* cocoa;
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

struct GuiResizeHints
{
    // Three one-byte bools at offsets 0 to 2; one padding byte aligns the two uint32 fields to 4
    // and 8, making 12 bytes.
    bool canResizeHorizontally;
    bool canResizeVertically;
    bool preserveAspectRatio;
    std::uint32_t aspectRatioWidth;
    std::uint32_t aspectRatioHeight;
};

struct PluginGui
{
    bool (*isApiSupported) (const Plugin* plugin, const char* api, bool isFloating);
    bool (*getPreferredApi) (const Plugin* plugin, const char** api, bool* isFloating);
    bool (*create) (const Plugin* plugin, const char* api, bool isFloating);
    void (*destroy) (const Plugin* plugin);
    bool (*setScale) (const Plugin* plugin, double scale);
    bool (*getSize) (const Plugin* plugin, std::uint32_t* width, std::uint32_t* height);
    bool (*canResize) (const Plugin* plugin);
    bool (*getResizeHints) (const Plugin* plugin, GuiResizeHints* hints);
    bool (*adjustSize) (const Plugin* plugin, std::uint32_t* width, std::uint32_t* height);
    bool (*setSize) (const Plugin* plugin, std::uint32_t width, std::uint32_t height);
    bool (*setParent) (const Plugin* plugin, const Window* window);
    bool (*setTransient) (const Plugin* plugin, const Window* window);
    void (*suggestTitle) (const Plugin* plugin, const char* title);
    bool (*show) (const Plugin* plugin);
    bool (*hide) (const Plugin* plugin);
};

struct HostGui
{
    void (*resizeHintsChanged) (const Host* host);
    bool (*requestResize) (const Host* host, std::uint32_t width, std::uint32_t height);
    bool (*requestShow) (const Host* host);
    bool (*requestHide) (const Host* host);
    void (*closed) (const Host* host, bool wasDestroyed);
};

// ---- Layout checks (x86-64 / AArch64 LP64) ---------------------------------------------------------------
static_assert (sizeof (void*) == 8, "the layout checks below are for 64-bit targets");
// Each check fails the build when a record's size or a member's offset differs from the figures a
// host reads at.
static_assert (sizeof (Version) == 12);
static_assert (sizeof (PluginEntry) == 40 && offsetof (PluginEntry, init) == 16 && offsetof (PluginEntry, getFactory) == 32);
static_assert (sizeof (PluginDescriptor) == 88 && offsetof (PluginDescriptor, id) == 16
               && offsetof (PluginDescriptor, version) == 64 && offsetof (PluginDescriptor, features) == 80);
static_assert (sizeof (PluginFactory) == 24);
static_assert (sizeof (Host) == 88 && offsetof (Host, hostData) == 16 && offsetof (Host, getExtension) == 56
               && offsetof (Host, requestCallback) == 80);
static_assert (sizeof (Plugin) == 96 && offsetof (Plugin, init) == 16 && offsetof (Plugin, process) == 72
               && offsetof (Plugin, onMainThread) == 88);
static_assert (sizeof (EventHeader) == 16 && offsetof (EventHeader, time) == 4 && offsetof (EventHeader, spaceId) == 8
               && offsetof (EventHeader, type) == 10 && offsetof (EventHeader, flags) == 12);
static_assert (sizeof (EventNote) == 40 && offsetof (EventNote, noteId) == 16 && offsetof (EventNote, portIndex) == 20
               && offsetof (EventNote, channel) == 22 && offsetof (EventNote, key) == 24
               && offsetof (EventNote, velocity) == 32);
static_assert (sizeof (EventNoteExpression) == 40 && offsetof (EventNoteExpression, noteId) == 20
               && offsetof (EventNoteExpression, key) == 28 && offsetof (EventNoteExpression, value) == 32);
static_assert (sizeof (EventParamValue) == 56 && offsetof (EventParamValue, paramId) == 16
               && offsetof (EventParamValue, cookie) == 24 && offsetof (EventParamValue, noteId) == 32
               && offsetof (EventParamValue, key) == 40 && offsetof (EventParamValue, value) == 48);
static_assert (sizeof (EventParamMod) == 56);
static_assert (sizeof (EventParamGesture) == 20);
static_assert (sizeof (EventTransport) == 104 && offsetof (EventTransport, flags) == 16
               && offsetof (EventTransport, songPosBeats) == 24 && offsetof (EventTransport, tempo) == 40
               && offsetof (EventTransport, loopStartBeats) == 56 && offsetof (EventTransport, barStart) == 88
               && offsetof (EventTransport, barNumber) == 96 && offsetof (EventTransport, timeSignatureNumerator) == 100
               && offsetof (EventTransport, timeSignatureDenominator) == 102);
static_assert (sizeof (EventMidi) == 24 && offsetof (EventMidi, portIndex) == 16 && offsetof (EventMidi, data) == 18);
static_assert (sizeof (EventMidiSysex) == 40 && offsetof (EventMidiSysex, buffer) == 24
               && offsetof (EventMidiSysex, size) == 32);
static_assert (sizeof (InputEvents) == 24 && sizeof (OutputEvents) == 16);
static_assert (sizeof (AudioBuffer) == 32 && offsetof (AudioBuffer, channelCount) == 16
               && offsetof (AudioBuffer, constantMask) == 24);
static_assert (sizeof (Process) == 64 && offsetof (Process, framesCount) == 8 && offsetof (Process, transport) == 16
               && offsetof (Process, audioOutputs) == 32 && offsetof (Process, audioInputsCount) == 40
               && offsetof (Process, audioOutputsCount) == 44 && offsetof (Process, inEvents) == 48
               && offsetof (Process, outEvents) == 56);
static_assert (sizeof (InputStream) == 16 && sizeof (OutputStream) == 16);
static_assert (sizeof (AudioPortInfo) == 288 && offsetof (AudioPortInfo, name) == 4
               && offsetof (AudioPortInfo, flags) == 260 && offsetof (AudioPortInfo, channelCount) == 264
               && offsetof (AudioPortInfo, portType) == 272 && offsetof (AudioPortInfo, inPlacePair) == 280);
static_assert (sizeof (NotePortInfo) == 268 && offsetof (NotePortInfo, name) == 12);
// 1320 comes from the traced layout: 16 bytes of id, flags and cookie, then 256 + 1024 bytes of
// text, then three doubles.
static_assert (sizeof (ParamInfo) == 1320 && offsetof (ParamInfo, cookie) == 8 && offsetof (ParamInfo, name) == 16
               && offsetof (ParamInfo, module) == 272 && offsetof (ParamInfo, minValue) == 1296
               && offsetof (ParamInfo, defaultValue) == 1312);
static_assert (sizeof (PluginParams) == 48 && sizeof (HostParams) == 24);
static_assert (sizeof (PluginAudioPorts) == 16 && sizeof (PluginNotePorts) == 16 && sizeof (PluginState) == 16);
static_assert (sizeof (HostTimerSupport) == 16 && sizeof (HostPosixFdSupport) == 24);
static_assert (sizeof (Window) == 16 && offsetof (Window, x11) == 8);
static_assert (sizeof (GuiResizeHints) == 12 && offsetof (GuiResizeHints, preserveAspectRatio) == 2
               && offsetof (GuiResizeHints, aspectRatioWidth) == 4 && offsetof (GuiResizeHints, aspectRatioHeight) == 8);
static_assert (sizeof (PluginGui) == 120 && offsetof (PluginGui, setParent) == 80 && offsetof (PluginGui, hide) == 112);
static_assert (sizeof (HostGui) == 40 && offsetof (HostGui, closed) == 32);

// An event of a host's list as the record of its type, copied out: false when its header claims fewer bytes than the
// record has, so a short event is never read past its end.
template <typename Event>
bool readEvent (const EventHeader& header, Event& event) noexcept
{
    // The size is the host's claim for this event; a 40-byte EventNote whose header says 24 is
    // refused.
    if (header.size < sizeof (Event))
        return false;
    // Copying starts at the header because every event record begins with its EventHeader. The
    // type is not checked here, so the caller must choose Event from header.type and spaceId. The
    // copy lands in an aligned record the caller owns.
    std::memcpy (&event, &header, sizeof (Event));
    // A header that claims more bytes than the record still passes; the extra bytes are not read.
    return true;
}
} // namespace kest::clap
