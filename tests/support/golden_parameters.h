/*
 * Loads the golden parameter CSV once per process and lets tests look rows up by id.
 * goldenParameters parses on its first call, inside a function-local static initialiser; it splits
 * each line with splitGoldenCsvLine and fills one GoldenParameter per row. goldenParameter then
 * searches those parsed rows. An unreadable file, a row without exactly 11 fields, or a number
 * that std::stoi or std::stod cannot parse all throw, so a test fails instead of reading partial
 * data. If the initialiser throws, the static stays unset and the next call tries again.
 */
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// The golden parameter table, tests/data/parameters.csv: written once from the parameter list, independently
// of the code, and never regenerated from it, so a difference is a fault in the code. Every test binary that
// reads it defines KEST_TEST_DATA_DIR.
namespace kest::test
{
struct GoldenParameter
{
    int index = 0;
    std::string id, kind;
    double minValue = 0, maxValue = 0, step = 0, skew = 0, defaultValue = 0;
    std::string label, caption;
    std::string choicesText;          // as stored: "A|B|C"
    std::vector<std::string> choices; // the same, split
};

// Commas split fields only outside double quotes. Inside quotes a doubled quote gives one literal
// quote, and the quote marks themselves are dropped: a,"b,""c""",d gives a, then b,"c", then d.
inline std::vector<std::string> splitGoldenCsvLine (const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i)
    {
        const char ch = line[i];
        if (quoted)
        {
            if (ch == '"' && i + 1 < line.size() && line[i + 1] == '"')
                field += line[++i];
            else if (ch == '"')
                quoted = false;
            else
                field += ch;
        }
        else if (ch == '"')
            quoted = true;
        else if (ch == ',')
        {
            fields.push_back (field);
            field.clear();
        }
        else
            field += ch;
    }
    // The last field is pushed after the loop, so n commas always give n + 1 fields, and an empty
    // line gives one empty field.
    fields.push_back (field);
    return fields;
}

inline const std::vector<GoldenParameter>& goldenParameters()
{
    static const std::vector<GoldenParameter> rows = []
    {
        std::vector<GoldenParameter> result;
        std::ifstream in (std::string (KEST_TEST_DATA_DIR) + "/parameters.csv");
        if (! in)
            throw std::runtime_error ("cannot read parameters.csv");
        std::string line;
        // The first line is discarded as the header without checking its contents.
        std::getline (in, line); // header
        while (std::getline (in, line))
        {
            // Dropping a trailing carriage return lets files with CRLF line endings parse like LF
            // ones.
            if (! line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;
            const auto f = splitGoldenCsvLine (line);
            if (f.size() != 11)
                throw std::runtime_error ("malformed row in parameters.csv: " + line);
            GoldenParameter row;
            row.index = std::stoi (f[0]);
            row.id = f[1];
            row.kind = f[2];
            row.minValue = std::stod (f[3]);
            row.maxValue = std::stod (f[4]);
            row.step = std::stod (f[5]);
            row.skew = std::stod (f[6]);
            row.defaultValue = std::stod (f[7]);
            row.label = f[8];
            row.caption = f[9];
            row.choicesText = f[10];
            // Splitting on '|' gives no choices for empty text and keeps empty entries between
            // bars: A||B gives A, an empty string, and B.
            std::stringstream stream (row.choicesText);
            for (std::string choice; std::getline (stream, choice, '|');)
                row.choices.push_back (choice);
            result.push_back (row);
        }
        return result;
    }();
    return rows;
}

// The search is linear, the first row with a matching id wins, and an unknown id throws.
inline const GoldenParameter& goldenParameter (const std::string& id)
{
    for (const auto& row : goldenParameters())
        if (row.id == id)
            return row;
    throw std::runtime_error ("no parameter " + id);
}
} // namespace kest::test
