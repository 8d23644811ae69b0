/*
 * Asks fontconfig, one caller at a time, for the preferred face that covers some text. The
 * characters above a space become a character set, and the family and weight become a pattern that
 * the configuration's substitutions fill in. The sorted font list is then scanned for the first
 * scalable face whose character set holds them all.
 */
#include "platform/font_faces.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <mutex>

namespace kest
{
namespace
{
// Lets unique_ptr free each fontconfig object with its own destroy function, so every return
// releases them.
template <typename Object, void (*destroy) (Object*)>
struct Destroy
{
    void operator() (Object* object) const { destroy (object); }
};
using CharSet = std::unique_ptr<FcCharSet, Destroy<FcCharSet, FcCharSetDestroy>>;
using Pattern = std::unique_ptr<FcPattern, Destroy<FcPattern, FcPatternDestroy>>;
using FontSet = std::unique_ptr<FcFontSet, Destroy<FcFontSet, FcFontSetDestroy>>;

juce::String stringOf (FcPattern* font, const char* object)
{
    FcChar8* value = nullptr;
    return FcPatternGetString (font, object, 0, &value) == FcResultMatch ? juce::String::fromUTF8 ((const char*) value) : juce::String();
}
} // namespace

std::optional<FontFace> findFaceCovering (const juce::String& text, const juce::String& family, bool bold)
{
    // Fontconfig's default configuration is shared; one question at a time.
    static std::mutex asking;
    const std::lock_guard<std::mutex> lock (asking);
    if (FcInit() == FcFalse)
        return {};

    const CharSet wanted (FcCharSetCreate());
    // A face is not required to have spaces or control characters.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (const auto c = p.getAndAdvance(); c > ' ')
            FcCharSetAddChar (wanted.get(), (FcChar32) c);

    const Pattern pattern (FcPatternCreate());
    FcPatternAddString (pattern.get(), FC_FAMILY, (const FcChar8*) family.toRawUTF8());
    FcPatternAddInteger (pattern.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcConfigSubstitute (nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute (pattern.get());

    FcResult result = FcResultNoMatch;
    // Not trimmed, so every installed font is listed in preference order; a null set ends the loop
    // at once.
    const FontSet sorted (FcFontSort (nullptr, pattern.get(), FcFalse, nullptr, &result));
    for (int i = 0; sorted != nullptr && i < sorted->nfont; ++i)
    {
        auto* font = sorted->fonts[i];
        FcCharSet* has = nullptr;
        FcBool scalable = FcFalse;
        // Bitmap faces cannot be drawn at any size.
        if (FcPatternGetCharSet (font, FC_CHARSET, 0, &has) != FcResultMatch || ! FcCharSetIsSubset (wanted.get(), has)
            || (FcPatternGetBool (font, FC_SCALABLE, 0, &scalable) == FcResultMatch && scalable == FcFalse))
            continue;

        const auto found = stringOf (font, FC_FAMILY);
        const auto file = stringOf (font, FC_FILE);
        int index = 0;
        FcPatternGetInteger (font, FC_INDEX, 0, &index);
        // Only the first covering face counts: when that is the asked family itself or has no
        // file, no later face is tried.
        if (found.equalsIgnoreCase (family) || file.isEmpty())
            return {};
        return FontFace { juce::File (file), index & 0xffff, found };
    }
    return {};
}
} // namespace kest
