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

// The engine's filter models, in the order of their rows of operations (and of the filter plans' kinds, after the
// kind that fits none). Each model has its own file in dsp/filters/, which defines its row, `<name>Model`: how it
// takes its settings, steps one filter and four, and plans four (dsp/filters/filter_model.h). A new model is a name
// here, its codes' rows in the table below, and its file (and its state in MultimodeFilter, where it needs any).
#define KEST_FILTER_MODELS(model)                                                                                  \
    model (diodeLadder) model (svf) model (wasp) model (linearZeroDelaySvf) model (transistorLadder) model (lush)   \
    model (formant) model (diodeHighPass) model (comb)

enum class FilterModel : int
{
#define KEST_FILTER_MODEL_NAME(name) name,
    KEST_FILTER_MODELS (KEST_FILTER_MODEL_NAME)
#undef KEST_FILTER_MODEL_NAME
};

#define KEST_FILTER_MODEL_ONE(name) +1
constexpr int filterModelCount = 0 KEST_FILTER_MODELS (KEST_FILTER_MODEL_ONE);
#undef KEST_FILTER_MODEL_ONE

// One filter mode code: everything the engine, the processor, the choice list and the editor's menu know about it.
struct FilterModeRow
{
    FilterModeCode code;
    FilterModeCode family;  // the base mode the code folds onto (its 24 dB and legacy variants fold)
    bool slope24;           // the code stands for its family at 24 dB (the family's slope switch turned on)
    bool hasSlopeSwitch;    // the family's 24 dB slope comes from a second (cascade) filter
    const char* name;       // the choice text
    FilterModeCode runsAs;  // the code the processor hands the voice: the family, except that the ladder and OTA
                            // codes run the diode ladder
    FilterModel model;      // the engine's model that runs the code
    int menuId;             // the code's place in the editor's mode menu, from 1; 0: not offered (its runsAs shows)
    const char* menuCaption;
};

// The table, one row per code in code order.
inline constexpr FilterModeRow filterModeTable[] = {
    { filterSvfLp12,        filterSvfLp12,        false, true,  "SVF LP 12",        filterSvfLp12,        FilterModel::svf,                 8, "SVF LP"       },
    { filterSvfLp24,        filterSvfLp12,        true,  true,  "SVF LP 24",        filterSvfLp12,        FilterModel::svf,                 0, nullptr        },
    { filterSvfHp12,        filterSvfHp12,        false, true,  "SVF HP 12",        filterSvfHp12,        FilterModel::svf,                10, "SVF HP"       },
    { filterSvfHp24,        filterSvfHp12,        true,  true,  "SVF HP 24",        filterSvfHp12,        FilterModel::svf,                 0, nullptr        },
    { filterSvfBp12,        filterSvfBp12,        false, true,  "SVF BP 12",        filterSvfBp12,        FilterModel::svf,                 9, "SVF BP"       },
    { filterSvfBp24,        filterSvfBp12,        true,  true,  "SVF BP 24",        filterSvfBp12,        FilterModel::svf,                 0, nullptr        },
    { filterSvfNotch12,     filterSvfNotch12,     false, true,  "SVF Notch 12",     filterSvfNotch12,     FilterModel::svf,                11, "SVF NOTCH"    },
    { filterSvfNotch24,     filterSvfNotch12,     true,  true,  "SVF Notch 24",     filterSvfNotch12,     FilterModel::svf,                 0, nullptr        },
    { filterSvfPeak12,      filterSvfPeak12,      false, true,  "SVF Peak 12",      filterSvfPeak12,      FilterModel::svf,                12, "SVF PEAK"     },
    { filterSvfPeak24,      filterSvfPeak12,      true,  true,  "SVF Peak 24",      filterSvfPeak12,      FilterModel::svf,                 0, nullptr        },
    { filterFormantMale,    filterFormantMale,    false, false, "Formant Male",     filterFormantMale,    FilterModel::formant,            24, "FORMANT M"    },
    { filterFormantFemale,  filterFormantFemale,  false, false, "Formant Female",   filterFormantFemale,  FilterModel::formant,            25, "FORMANT F"    },
    { filterLadder24,       filterLadder24,       false, false, "Ladder 24",        filterDiodeLp24,      FilterModel::diodeLadder,         0, nullptr        },
    { filterOta24,          filterOta24,          false, false, "OTA 24",           filterDiodeLp24,      FilterModel::diodeLadder,         0, nullptr        },
    { filterDiodeLp24,      filterDiodeLp24,      false, false, "Diode LP 24",      filterDiodeLp24,      FilterModel::diodeLadder,         6, "DIODE LP 24"  },
    { filterLegacySvfLp12,  filterSvfLp12,        false, true,  "Legacy SVF LP 12", filterSvfLp12,        FilterModel::svf,                 0, nullptr        },
    { filterLegacySvfBp12,  filterSvfBp12,        false, true,  "Legacy SVF BP 12", filterSvfBp12,        FilterModel::svf,                 0, nullptr        },
    { filterLegacySvfHp12,  filterSvfHp12,        false, true,  "Legacy SVF HP 12", filterSvfHp12,        FilterModel::svf,                 0, nullptr        },
    { filterLegacySvfNotch, filterSvfNotch12,     false, true,  "Legacy SVF Notch", filterSvfNotch12,     FilterModel::svf,                 0, nullptr        },
    { filterWaspLp,         filterWaspLp,         false, true,  "Wasp LP",          filterWaspLp,         FilterModel::wasp,                1, "WASP LP"      },
    { filterWaspBp,         filterWaspBp,         false, true,  "Wasp BP",          filterWaspBp,         FilterModel::wasp,                2, "WASP BP"      },
    { filterWaspHp,         filterWaspHp,         false, true,  "Wasp HP",          filterWaspHp,         FilterModel::wasp,                3, "WASP HP"      },
    { filterWaspNotch,      filterWaspNotch,      false, true,  "Wasp Notch",       filterWaspNotch,      FilterModel::wasp,                4, "WASP NOTCH"   },
    { filterWaspPeak,       filterWaspPeak,       false, true,  "Wasp Peak",        filterWaspPeak,       FilterModel::wasp,                5, "WASP PEAK"    },
    { filterDiodeHp24,      filterDiodeHp24,      false, false, "Diode HP 24",      filterDiodeHp24,      FilterModel::diodeHighPass,       7, "DIODE HP 24"  },
    { filterTptLp,          filterTptLp,          false, true,  "TPT LP",           filterTptLp,          FilterModel::linearZeroDelaySvf, 18, "TPT LP"       },
    { filterTptBp,          filterTptBp,          false, true,  "TPT BP",           filterTptBp,          FilterModel::linearZeroDelaySvf, 19, "TPT BP"       },
    { filterTptHp,          filterTptHp,          false, true,  "TPT HP",           filterTptHp,          FilterModel::linearZeroDelaySvf, 20, "TPT HP"       },
    { filterTptNotch,       filterTptNotch,       false, true,  "TPT Notch",        filterTptNotch,       FilterModel::linearZeroDelaySvf, 21, "TPT NOTCH"    },
    { filterTptPeak,        filterTptPeak,        false, true,  "TPT Peak",         filterTptPeak,        FilterModel::linearZeroDelaySvf, 22, "TPT PEAK"     },
    { filterLushLp,         filterLushLp,         false, true,  "Lush LP",          filterLushLp,         FilterModel::lush,               13, "LUSH LP"      },
    { filterLushBp,         filterLushBp,         false, true,  "Lush BP",          filterLushBp,         FilterModel::lush,               14, "LUSH BP"      },
    { filterLushHp,         filterLushHp,         false, true,  "Lush HP",          filterLushHp,         FilterModel::lush,               15, "LUSH HP"      },
    { filterLushNotch,      filterLushNotch,      false, true,  "Lush Notch",       filterLushNotch,      FilterModel::lush,               16, "LUSH NOTCH"   },
    { filterLushPeak,       filterLushPeak,       false, true,  "Lush Peak",        filterLushPeak,       FilterModel::lush,               17, "LUSH PEAK"    },
    { filterHuovilainenLp,  filterHuovilainenLp,  false, false, "Huovilainen LP",   filterHuovilainenLp,  FilterModel::transistorLadder,   23, "HUOV LP"      },
    { filterLushLp24,       filterLushLp,         true,  true,  "Lush LP 24",       filterLushLp,         FilterModel::lush,                0, nullptr        },
    { filterCombPositive,   filterCombPositive,   false, false, "Character Comb +", filterCombPositive,   FilterModel::comb,               26, "COMB +"       },
    { filterCombNegative,   filterCombNegative,   false, false, "Character Comb -", filterCombNegative,   FilterModel::comb,               27, "COMB -"       },
};

constexpr int filterModeCount = (int) (sizeof (filterModeTable) / sizeof (filterModeTable[0]));

namespace detail
{
constexpr bool filterModeTableIsConsistent() noexcept
{
    if (filterModeCount > 64) // (the filter keeps a set of codes in one 64-bit word)
        return false;
    int menuRows = 0;
    for (int i = 0; i < filterModeCount; ++i)
    {
        const auto& row = filterModeTable[i];
        const auto& family = filterModeTable[row.family];
        // In code order; a family is its own family; a code shares its family's slope switch; a 24 dB code has one.
        if (row.code != i || family.family != row.family || row.hasSlopeSwitch != family.hasSlopeSwitch
            || (row.slope24 && ! row.hasSlopeSwitch) || family.slope24
            || filterModeTable[row.runsAs].hasSlopeSwitch != row.hasSlopeSwitch)
            return false;
        // A code runs on its own model; the menu offers what a code runs as, and shows any other code as that.
        if (filterModeTable[row.runsAs].model != row.model || family.model != row.model
            || (row.menuId > 0) != (row.menuCaption != nullptr) || (row.menuId > 0 && row.runsAs != row.code)
            || filterModeTable[row.runsAs].menuId == 0)
            return false;
        menuRows += row.menuId > 0 ? 1 : 0;
    }
    // Menu ids 1 ... menuRows, each once.
    for (int id = 1; id <= menuRows; ++id)
    {
        int holders = 0;
        for (const auto& row : filterModeTable)
            holders += row.menuId == id ? 1 : 0;
        if (holders != 1)
            return false;
    }
    return true;
}

constexpr int filterModeMenuRowCount() noexcept
{
    int rows = 0;
    for (const auto& row : filterModeTable)
        rows += row.menuId > 0 ? 1 : 0;
    return rows;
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

// How many codes the editor's mode menu offers.
inline constexpr int filterModeMenuCount = detail::filterModeMenuRowCount();

constexpr bool isFilterModeCode (int code) noexcept { return code >= 0 && code < filterModeCount; }

// The model that runs a code (the SVF's for a value that is no code, as the filter runs it).
constexpr FilterModel filterModelOf (int code) noexcept
{
    return isFilterModeCode (code) ? filterModeTable[code].model : FilterModel::svf;
}

// Folds the 24 dB and legacy variants onto their base mode; any other value (also out of range) is unchanged.
constexpr int canonicalFilterMode (int code) noexcept
{
    return isFilterModeCode (code) ? filterModeTable[code].family : code;
}

// The code the filter runs for a code it is given: the legacy variants folded onto their base mode (a 24 dB code
// runs as itself, its second stage on), a value below the codes as the first, one above as the last.
constexpr int filterRunMode (int code) noexcept
{
    if (code < 0)
        return filterSvfLp12;
    if (code >= filterModeCount)
        return filterModeCount - 1;
    const auto& row = filterModeTable[code];
    return row.slope24 ? code : row.family;
}

// True for the modes whose 24 dB slope comes from running a second (cascade) filter.
constexpr bool filterModeHasSlopeSwitch (int code) noexcept
{
    return isFilterModeCode (code) && filterModeTable[code].hasSlopeSwitch;
}
} // namespace kest
