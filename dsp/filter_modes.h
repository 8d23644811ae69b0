#pragma once

#include <array>

namespace kest
{
// Filter mode codes; the stored value of a filter's mode choice. A saved state stores the code, so the order is
// part of the file format: append only, never reorder or remove.
enum FilterModeCode : int
{
    filterSvfLp12 = 0,
    filterSvfLp24 = 1,
    filterSvfHp12 = 2,
    filterSvfHp24 = 3,
    filterSvfBp12 = 4,
    filterSvfBp24 = 5,
    filterSvfNotch12 = 6,
    filterSvfNotch24 = 7,
    filterSvfPeak12 = 8,
    filterSvfPeak24 = 9,
    filterFormantMale = 10,
    filterFormantFemale = 11,
    filterLadder24 = 12,
    filterOta24 = 13,
    filterDiodeLp24 = 14,
    filterLegacySvfLp12 = 15,
    filterLegacySvfBp12 = 16,
    filterLegacySvfHp12 = 17,
    filterLegacySvfNotch = 18,
    filterWaspLp = 19,
    filterWaspBp = 20,
    filterWaspHp = 21,
    filterWaspNotch = 22,
    filterWaspPeak = 23,
    filterDiodeHp24 = 24,
    filterTptLp = 25,
    filterTptBp = 26,
    filterTptHp = 27,
    filterTptNotch = 28,
    filterTptPeak = 29,
    filterLushLp = 30,
    filterLushBp = 31,
    filterLushHp = 32,
    filterLushNotch = 33,
    filterLushPeak = 34,
    filterHuovilainenLp = 35,
    filterLushLp24 = 36,
    filterCombPositive = 37,
    filterCombNegative = 38
};

constexpr int filterModeCount = 39;

// One filter mode code: everything the engine, the processor and the choice list know about it.
struct FilterModeRow
{
    FilterModeCode code;
    FilterModeCode family;  // the base mode the code folds onto (its 24 dB and legacy variants fold)
    bool slope24;           // the code stands for its family at 24 dB (the family's slope switch turned on)
    bool hasSlopeSwitch;    // the family's 24 dB slope comes from a second (cascade) filter
    const char* name;       // the choice text
    FilterModeCode runsAs;  // the code the processor hands the voice: the family, except that the ladder and OTA
                            // codes run the diode ladder
};

// The table, one row per code in code order.
inline constexpr FilterModeRow filterModeTable[filterModeCount] = {
    { filterSvfLp12,        filterSvfLp12,        false, true,  "SVF LP 12",        filterSvfLp12 },
    { filterSvfLp24,        filterSvfLp12,        true,  true,  "SVF LP 24",        filterSvfLp12 },
    { filterSvfHp12,        filterSvfHp12,        false, true,  "SVF HP 12",        filterSvfHp12 },
    { filterSvfHp24,        filterSvfHp12,        true,  true,  "SVF HP 24",        filterSvfHp12 },
    { filterSvfBp12,        filterSvfBp12,        false, true,  "SVF BP 12",        filterSvfBp12 },
    { filterSvfBp24,        filterSvfBp12,        true,  true,  "SVF BP 24",        filterSvfBp12 },
    { filterSvfNotch12,     filterSvfNotch12,     false, true,  "SVF Notch 12",     filterSvfNotch12 },
    { filterSvfNotch24,     filterSvfNotch12,     true,  true,  "SVF Notch 24",     filterSvfNotch12 },
    { filterSvfPeak12,      filterSvfPeak12,      false, true,  "SVF Peak 12",      filterSvfPeak12 },
    { filterSvfPeak24,      filterSvfPeak12,      true,  true,  "SVF Peak 24",      filterSvfPeak12 },
    { filterFormantMale,    filterFormantMale,    false, false, "Formant Male",     filterFormantMale },
    { filterFormantFemale,  filterFormantFemale,  false, false, "Formant Female",   filterFormantFemale },
    { filterLadder24,       filterLadder24,       false, false, "Ladder 24",        filterDiodeLp24 },
    { filterOta24,          filterOta24,          false, false, "OTA 24",           filterDiodeLp24 },
    { filterDiodeLp24,      filterDiodeLp24,      false, false, "Diode LP 24",      filterDiodeLp24 },
    { filterLegacySvfLp12,  filterSvfLp12,        false, true,  "Legacy SVF LP 12", filterSvfLp12 },
    { filterLegacySvfBp12,  filterSvfBp12,        false, true,  "Legacy SVF BP 12", filterSvfBp12 },
    { filterLegacySvfHp12,  filterSvfHp12,        false, true,  "Legacy SVF HP 12", filterSvfHp12 },
    { filterLegacySvfNotch, filterSvfNotch12,     false, true,  "Legacy SVF Notch", filterSvfNotch12 },
    { filterWaspLp,         filterWaspLp,         false, true,  "Wasp LP",          filterWaspLp },
    { filterWaspBp,         filterWaspBp,         false, true,  "Wasp BP",          filterWaspBp },
    { filterWaspHp,         filterWaspHp,         false, true,  "Wasp HP",          filterWaspHp },
    { filterWaspNotch,      filterWaspNotch,      false, true,  "Wasp Notch",       filterWaspNotch },
    { filterWaspPeak,       filterWaspPeak,       false, true,  "Wasp Peak",        filterWaspPeak },
    { filterDiodeHp24,      filterDiodeHp24,      false, false, "Diode HP 24",      filterDiodeHp24 },
    { filterTptLp,          filterTptLp,          false, true,  "TPT LP",           filterTptLp },
    { filterTptBp,          filterTptBp,          false, true,  "TPT BP",           filterTptBp },
    { filterTptHp,          filterTptHp,          false, true,  "TPT HP",           filterTptHp },
    { filterTptNotch,       filterTptNotch,       false, true,  "TPT Notch",        filterTptNotch },
    { filterTptPeak,        filterTptPeak,        false, true,  "TPT Peak",         filterTptPeak },
    { filterLushLp,         filterLushLp,         false, true,  "Lush LP",          filterLushLp },
    { filterLushBp,         filterLushBp,         false, true,  "Lush BP",          filterLushBp },
    { filterLushHp,         filterLushHp,         false, true,  "Lush HP",          filterLushHp },
    { filterLushNotch,      filterLushNotch,      false, true,  "Lush Notch",       filterLushNotch },
    { filterLushPeak,       filterLushPeak,       false, true,  "Lush Peak",        filterLushPeak },
    { filterHuovilainenLp,  filterHuovilainenLp,  false, false, "Huovilainen LP",   filterHuovilainenLp },
    { filterLushLp24,       filterLushLp,         true,  true,  "Lush LP 24",       filterLushLp },
    { filterCombPositive,   filterCombPositive,   false, false, "Character Comb +", filterCombPositive },
    { filterCombNegative,   filterCombNegative,   false, false, "Character Comb -", filterCombNegative },
};

namespace detail
{
constexpr bool filterModeTableIsConsistent() noexcept
{
    for (int i = 0; i < filterModeCount; ++i)
    {
        const auto& row = filterModeTable[i];
        const auto& family = filterModeTable[row.family];
        // In code order; a family is its own family; a code shares its family's slope switch; a 24 dB code has one.
        if (row.code != i || family.family != row.family || row.hasSlopeSwitch != family.hasSlopeSwitch
            || (row.slope24 && ! row.hasSlopeSwitch) || family.slope24
            || filterModeTable[row.runsAs].hasSlopeSwitch != row.hasSlopeSwitch)
            return false;
    }
    return true;
}
} // namespace detail
static_assert (detail::filterModeTableIsConsistent(), "the filter mode table contradicts itself");

// The choice texts in code order.
inline constexpr std::array<const char*, filterModeCount> filterModeNameList = []
{
    std::array<const char*, filterModeCount> names {};
    for (int i = 0; i < filterModeCount; ++i)
        names[(std::size_t) i] = filterModeTable[i].name;
    return names;
}();

constexpr bool isFilterModeCode (int code) noexcept { return code >= 0 && code < filterModeCount; }

// The engine's models by the code it runs (the legacy SVF codes already folded onto the SVF's): which record and
// which kernels take a filter in that mode.
constexpr bool isSvfCode (int m) noexcept { return m >= filterSvfLp12 && m <= filterSvfPeak24; }
constexpr bool isFormantCode (int m) noexcept { return m == filterFormantMale || m == filterFormantFemale; }
constexpr bool isLadderCode (int m) noexcept { return (m >= filterLadder24 && m <= filterDiodeHp24) || m == filterHuovilainenLp; }
constexpr bool isTptCode (int m) noexcept { return m >= filterTptLp && m <= filterTptPeak; }
constexpr bool isLushCode (int m) noexcept { return (m >= filterLushLp && m <= filterLushPeak) || m == filterLushLp24; }
constexpr bool isCombCode (int m) noexcept { return m == filterCombPositive || m == filterCombNegative; }

// Folds the 24 dB and legacy variants onto their base mode; any other value (also out of range) is unchanged.
constexpr int canonicalFilterMode (int code) noexcept
{
    return isFilterModeCode (code) ? filterModeTable[code].family : code;
}

// True for the modes whose 24 dB slope comes from running a second (cascade) filter.
constexpr bool filterModeHasSlopeSwitch (int code) noexcept
{
    return isFilterModeCode (code) && filterModeTable[code].hasSlopeSwitch;
}
} // namespace kest
