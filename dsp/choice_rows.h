#pragma once

#include <array>
#include <cstddef>

// A list that a choice parameter offers is one table of rows in the engine: each row holds the choice's text and
// what the engine reads of it, in the order of the choice's index (a state stores the index: rows are appended,
// never reordered). The parameter's choices and the engine's values both come from the rows.
namespace kest
{
// A row of a list whose entries the engine tells apart by name and nothing more: the entry's code and its text.
template <typename Code>
struct CodedChoice
{
    Code code;
    const char* caption;
};

// The texts in field `caption` of the first `count` rows: a choice parameter's texts, for a table whose rows serve
// more than one list.
template <std::size_t count, typename Row, std::size_t rowCount>
constexpr std::array<const char*, count> captionsOf (const Row (&rows)[rowCount], const char* const Row::*caption) noexcept
{
    static_assert (count <= rowCount);
    std::array<const char*, count> captions {};
    for (std::size_t i = 0; i < count; ++i)
        captions[i] = rows[i].*caption;
    return captions;
}

// The rows' `caption`s in row order: a choice parameter's texts.
template <typename Row, std::size_t count>
constexpr std::array<const char*, count> captionsOf (const Row (&rows)[count]) noexcept
{
    return captionsOf<count> (rows, &Row::caption);
}

// One field of every row as a plain array, for a read on the engine's paths: a file-local copy (internal linkage)
// indexes as directly as an array written out by hand, where the shared rows go through the symbol table.
template <typename Value, typename Row, std::size_t count>
constexpr std::array<Value, count> columnOf (const Row (&rows)[count], Value Row::*field) noexcept
{
    std::array<Value, count> column {};
    for (std::size_t i = 0; i < count; ++i)
        column[i] = rows[i].*field;
    return column;
}

// True when each row's `code` is its index, so that a code reads its row directly.
template <typename Row, std::size_t count>
constexpr bool inCodeOrder (const Row (&rows)[count]) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
        if (static_cast<std::size_t> (rows[i].code) != i)
            return false;
    return true;
}
} // namespace kest
