#include "processor/state/state_xml.h"

#include "processor/state/state_ids.h"

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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
    // Quoted values inside tags: the attributes, and the quoted parts of declarations (which only count higher).
    juce::int64 attributes = 0;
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
                    ++shape.attributes;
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

// The refusals every document from outside passes before any parser sees it.
bool passesOutsideChecks (const juce::String& text, juce::int64 mostAttributes)
{
    if (text.getNumBytesAsUTF8() > maxStateTextBytes)
        return false;

    if (text.containsIgnoreCase ("<!DOCTYPE") || text.containsIgnoreCase ("<!ENTITY"))
        return false;

    const auto shape = shapeOf (text);
    return shape.deepestNesting <= maxStateXmlDepth && shape.heaviestRun <= maxStateRunWork
           && shape.attributes <= mostAttributes;
}

bool isValidOutsideBytes (const char* bytes, size_t numBytes)
{
    return bytes != nullptr && numBytes > 0 && numBytes <= maxStateTextBytes
           && juce::CharPointer_UTF8::isValidString (bytes, (int) numBytes);
}

// ---- The state document cut down to its format -------------------------------------------------------------------
// Works on the UTF-8 bytes: every character that marks up a tag is ASCII, and no byte of a longer character is.
using Span = std::string_view;

bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

class StateDocumentCut
{
public:
    explicit StateDocumentCut (Span documentText) : text (documentText) {}

    // The document's root with only what the format holds, as text for the framework's parser; false when the
    // document is not whole or lists too many parameter ids.
    bool write (std::string& out)
    {
        if (! skipProlog())
            return false;

        ++at; // the root's '<'
        Span rootName;
        bool rootClosed = false;
        const auto keepKnown = [this] (Span name, Span value, char quote) {
            for (auto& attribute : rootAttributes)
                if (name == attribute.name)
                    attribute.value = Quoted { value, quote };
        };
        if (! readStartTag (rootName, rootClosed, keepKnown))
            return false;

        if (! rootClosed && ! readChildren())
            return false;

        out.reserve (text.size() < 65536 ? text.size() : 65536);
        out += '<';
        out += rootName;
        for (const auto& attribute : rootAttributes)
            if (attribute.value.present())
                appendAttribute (out, attribute.name, attribute.value);
        out += '>';

        std::vector<const Param*> params;
        params.reserve (paramsById.size());
        for (const auto& entry : paramsById)
            params.push_back (&entry.second);
        // In the order of each id's last appearance: where two spellings of one id (a character reference) remain,
        // the later still wins.
        std::sort (params.begin(), params.end(), [] (const Param* a, const Param* b) { return a->lastSeen < b->lastSeen; });
        for (const auto* param : params)
        {
            out += "<PARAM";
            appendAttribute (out, "id", param->id);
            if (param->value.present())
                appendAttribute (out, "value", param->value);
            out += "/>";
        }

        out += "</";
        out += rootName;
        out += '>';
        return true;
    }

private:
    struct Quoted
    {
        Span text;
        char quote = 0;
        bool present() const noexcept { return quote != 0; }
    };

    struct RootAttribute
    {
        Span name;
        Quoted value;
    };

    struct Param
    {
        Quoted id, value;
        size_t lastSeen = 0;
    };

    static void appendAttribute (std::string& out, Span name, const Quoted& value)
    {
        out += ' ';
        out += name;
        out += '=';
        out += value.quote;
        out += value.text;
        out += value.quote;
    }

    bool startsWith (Span prefix) const noexcept { return text.compare (at, prefix.size(), prefix) == 0; }

    void skipSpaces() noexcept
    {
        while (at < text.size() && isSpace (text[at]))
            ++at;
    }

    bool skipPast (Span end) noexcept
    {
        const auto found = text.find (end, at);
        if (found == Span::npos)
            return false;
        at = found + end.size();
        return true;
    }

    // From a '<' that opens a comment, a CDATA section, a processing instruction or a declaration: past its end.
    bool skipMarkup() noexcept
    {
        if (startsWith ("<!--"))
            return (at += 4, skipPast ("-->"));
        if (startsWith ("<![CDATA["))
            return (at += 9, skipPast ("]]>"));
        if (startsWith ("<?"))
            return (at += 2, skipPast ("?>"));
        return (at += 2, skipPast (">"));
    }

    bool opensMarkup() const noexcept { return at + 1 < text.size() && (text[at + 1] == '!' || text[at + 1] == '?'); }

    // Whitespace, the declaration, comments and instructions before the root; stops on the root's '<'.
    bool skipProlog() noexcept
    {
        // A byte-order mark, as many editors write one.
        if (startsWith ("\xef\xbb\xbf"))
            at += 3;

        for (;;)
        {
            skipSpaces();
            if (at >= text.size() || text[at] != '<')
                return false;
            if (! opensMarkup())
                return true;
            if (! skipMarkup())
                return false;
        }
    }

    // A start tag from just after its '<': its name, then each attribute handed to onAttribute (name, the text
    // between the quotes, the quote); `at` ends after the '>'. closed: the tag ends in "/>".
    template <typename OnAttribute>
    bool readStartTag (Span& name, bool& closed, OnAttribute&& onAttribute)
    {
        const auto nameStart = at;
        while (at < text.size() && ! isSpace (text[at]) && text[at] != '/' && text[at] != '>')
            ++at;
        name = text.substr (nameStart, at - nameStart);
        if (name.empty())
            return false;

        for (;;)
        {
            skipSpaces();
            if (at >= text.size())
                return false;
            if (text[at] == '>')
            {
                ++at;
                closed = false;
                return true;
            }
            if (text[at] == '/')
            {
                if (at + 1 >= text.size() || text[at + 1] != '>')
                    return false;
                at += 2;
                closed = true;
                return true;
            }

            const auto attributeStart = at;
            while (at < text.size() && ! isSpace (text[at]) && text[at] != '=' && text[at] != '/' && text[at] != '>')
                ++at;
            const auto attributeName = text.substr (attributeStart, at - attributeStart);
            skipSpaces();
            if (attributeName.empty() || at >= text.size() || text[at] != '=')
                return false;
            ++at;
            skipSpaces();
            if (at >= text.size() || (text[at] != '"' && text[at] != '\''))
                return false;
            const auto quote = text[at++];
            const auto valueEnd = text.find (quote, at);
            if (valueEnd == Span::npos)
                return false;
            onAttribute (attributeName, text.substr (at, valueEnd - at), quote);
            at = valueEnd + 1;
        }
    }

    enum class Next
    {
        closingTag, // `at` after it (any closing tag ends an element, as the framework reads it)
        startTag,   // `at` after its '<'
        broken      // the text ends first, or in a comment, a CDATA section or a closing tag
    };

    // To the next tag of an element's content, past the text, comments and instructions before it: none of them is
    // part of the format.
    Next nextTag() noexcept
    {
        for (;;)
        {
            const auto next = text.find ('<', at);
            if (next == Span::npos)
                return Next::broken;
            at = next;
            if (startsWith ("</"))
                return skipPast (">") ? Next::closingTag : Next::broken;
            if (! opensMarkup())
            {
                ++at;
                return Next::startTag;
            }
            if (! skipMarkup())
                return Next::broken;
        }
    }

    // The root's content up to its closing tag.
    bool readChildren()
    {
        for (size_t order = 0;; ++order)
        {
            if (const auto next = nextTag(); next != Next::startTag)
                return next == Next::closingTag;

            Span name;
            bool closed = false;
            Param param;
            const auto keepIdAndValue = [&param] (Span attribute, Span value, char quote) {
                if (attribute == "id")
                    param.id = Quoted { value, quote };
                else if (attribute == "value")
                    param.value = Quoted { value, quote };
            };
            if (! readStartTag (name, closed, keepIdAndValue))
                return false;
            if (! closed && ! skipContent())
                return false;

            if (name != "PARAM" || ! param.id.present() || param.id.text.empty())
                continue;

            param.lastSeen = order;
            if (auto found = paramsById.find (param.id.text); found != paramsById.end())
                found->second = param;
            else if (paramsById.size() >= (size_t) maxStateParams)
                return false;
            else
                paramsById.emplace (param.id.text, param);
        }
    }

    // An element's content from after its start tag to after its closing tag, nested elements and all.
    bool skipContent()
    {
        for (int depth = 1; depth > 0;)
        {
            const auto next = nextTag();
            if (next == Next::broken)
                return false;
            if (next == Next::closingTag)
            {
                --depth;
                continue;
            }

            Span name;
            bool closed = false;
            if (! readStartTag (name, closed, [] (Span, Span, char) {}))
                return false;
            depth += closed ? 0 : 1;
        }
        return true;
    }

    Span text;
    size_t at = 0;
    RootAttribute rootAttributes[8] { { Span (stateIds::presetName.getCharPointer().getAddress()) },
                                      { Span (stateIds::presetReferenceXml.getCharPointer().getAddress()) },
                                      { Span (stateIds::uiTheme.getCharPointer().getAddress()) },
                                      { Span (stateIds::crossFmRange.getCharPointer().getAddress()) },
                                      { Span (stateIds::masterLevelDb.getCharPointer().getAddress()) },
                                      { Span (stateIds::filterModeCount.getCharPointer().getAddress()) },
                                      { Span (stateIds::filterSlopeSwitch.getCharPointer().getAddress()) },
                                      { Span (stateIds::effectOrderSlots.getCharPointer().getAddress()) } };
    // Ordered by the id's text: a lookup costs a few comparisons of it, whatever ids a document brings.
    std::map<Span, Param> paramsById;
};
} // namespace

std::unique_ptr<juce::XmlElement> parseOutsideXml (const juce::String& text)
{
    if (! passesOutsideChecks (text, maxOutsideXmlAttributes))
        return nullptr;

    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> parseOutsideXml (const char* bytes, size_t numBytes)
{
    if (! isValidOutsideBytes (bytes, numBytes))
        return nullptr;

    return parseOutsideXml (juce::String::fromUTF8 (bytes, (int) numBytes));
}

std::unique_ptr<juce::XmlElement> parseStateXml (const juce::String& text)
{
    // Attributes are not counted here: the cut drops all but a few thousand before the parser sees them.
    if (! passesOutsideChecks (text, std::numeric_limits<juce::int64>::max()))
        return nullptr;

    std::string cut;
    const auto utf8 = text.toRawUTF8();
    if (! StateDocumentCut ({ utf8, text.getNumBytesAsUTF8() }).write (cut))
        return nullptr;

    return juce::parseXML (juce::String::fromUTF8 (cut.data(), (int) cut.size()));
}

std::unique_ptr<juce::XmlElement> parseStateXml (const char* bytes, size_t numBytes)
{
    if (! isValidOutsideBytes (bytes, numBytes))
        return nullptr;

    return parseStateXml (juce::String::fromUTF8 (bytes, (int) numBytes));
}
} // namespace kest
