#include "processor/state/state_xml.h"

namespace kest
{
namespace
{
// Deepest element nesting in the text, counting tags outside quoted attribute values. Comments, declarations and
// processing instructions do not nest; a stray "<" inside one of them only makes the estimate higher, which errs
// on the side of refusing.
int deepestNesting (const juce::String& text)
{
    int depth = 0, deepest = 0;
    auto p = text.getCharPointer();

    while (! p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        ++p;
        const auto first = *p;
        const bool closing = first == '/';
        const bool special = first == '?' || first == '!';

        // Walk to the end of this tag, skipping over quoted attribute values.
        juce::juce_wchar quote = 0, previous = 0;
        while (! p.isEmpty())
        {
            const auto c = *p;
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '>')
            {
                break;
            }
            previous = c;
            ++p;
        }

        const bool selfClosing = previous == '/';
        if (! p.isEmpty())
            ++p;

        if (special || selfClosing)
            continue;

        if (closing)
            depth = juce::jmax (0, depth - 1);
        else
            deepest = juce::jmax (deepest, ++depth);
    }

    return deepest;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseOutsideXml (const juce::String& text)
{
    if (text.getNumBytesAsUTF8() > maxStateTextBytes)
        return nullptr;

    if (text.containsIgnoreCase ("<!DOCTYPE") || text.containsIgnoreCase ("<!ENTITY"))
        return nullptr;

    if (deepestNesting (text) > maxStateXmlDepth)
        return nullptr;

    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> parseOutsideXml (const char* bytes, size_t numBytes)
{
    if (bytes == nullptr || numBytes == 0 || numBytes > maxStateTextBytes)
        return nullptr;

    if (! juce::CharPointer_UTF8::isValidString (bytes, (int) numBytes))
        return nullptr;

    return parseOutsideXml (juce::String::fromUTF8 (bytes, (int) numBytes));
}
} // namespace kest
