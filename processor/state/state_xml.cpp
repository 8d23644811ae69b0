#include "processor/state/state_xml.h"

namespace kest
{
namespace
{
struct TextShape
{
    int deepestNesting = 0;
    // The largest of length times character references over the text's runs (an attribute value, or the text
    // between two tags): the framework's parser grows the decoded run once per reference, copying it each time.
    juce::uint64 heaviestRun = 0;
};

// One pass over the text. Nesting counts tags outside quoted attribute values; comments, declarations and
// processing instructions do not nest, and a stray "<" inside one of them only makes the estimate higher, which
// errs on the side of refusing.
TextShape shapeOf (const juce::String& text)
{
    TextShape shape;
    int depth = 0;
    juce::uint64 runLength = 0, runReferences = 0;
    const auto endRun = [&] {
        shape.heaviestRun = juce::jmax (shape.heaviestRun, runLength * runReferences);
        runLength = runReferences = 0;
    };
    auto p = text.getCharPointer();

    while (! p.isEmpty())
    {
        if (*p != '<')
        {
            ++runLength;
            runReferences += *p == '&' ? 1 : 0;
            ++p;
            continue;
        }
        endRun();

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
                {
                    quote = 0;
                    endRun();
                }
                else
                {
                    ++runLength;
                    runReferences += c == '&' ? 1 : 0;
                }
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
        endRun();

        const bool selfClosing = previous == '/';
        if (! p.isEmpty())
            ++p;

        if (special || selfClosing)
            continue;

        if (closing)
            depth = juce::jmax (0, depth - 1);
        else
            shape.deepestNesting = juce::jmax (shape.deepestNesting, ++depth);
    }
    endRun();

    return shape;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseOutsideXml (const juce::String& text)
{
    if (text.getNumBytesAsUTF8() > maxStateTextBytes)
        return nullptr;

    if (text.containsIgnoreCase ("<!DOCTYPE") || text.containsIgnoreCase ("<!ENTITY"))
        return nullptr;

    const auto shape = shapeOf (text);
    if (shape.deepestNesting > maxStateXmlDepth || shape.heaviestRun > maxStateRunWork)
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
