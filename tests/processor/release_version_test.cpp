#include "processor/release_version.h"

#include <gtest/gtest.h>

// Which replies of the version endpoint count as a later release than this build's.
namespace kest::test
{
TEST (ReleaseVersion, ThisBuildIsTheProjectVersion) { EXPECT_EQ (builtInVersion(), "0.9.4"); }

TEST (ReleaseVersion, LaterReleasesAgainstThisBuild)
{
    const std::pair<const char*, bool> cases[] {
        { "0.9.4", false },      { "0.9.5", true },       { "0.10", true },      { "1.0", true },
        { "0.9.4.1", true },     { "0.9", false },        { "0.9.3", false },    { "v1.0", false },
        { "1.0.0-beta", true },  { "0.9.4-beta", false }, { "0.9.4+build.7", false },
        { "", false },           { "abc", false },        { "nginx/1.18.0", false },
        { "123456789012345678901234567890.0", false }, // a part longer than six digits is no version
        { "1.0.0.0.0", false },  { "1..0", false },       { "1.0-", false },     { "00001.0", true },
        { "999999.999999.999999.999999", true },
    };
    for (const auto& [reply, later] : cases)
        EXPECT_EQ (isNewerVersion ("0.9.4", reply), later) << "reply \"" << reply << "\"";
}

TEST (ReleaseVersion, PartsCompareAsNumbersNotAsText)
{
    EXPECT_TRUE (isNewerVersion ("0.9.4", "0.9.10"));
    EXPECT_FALSE (isNewerVersion ("0.9.10", "0.9.9"));
    EXPECT_FALSE (isNewerVersion ("1.0", "1.0.0")); // a missing part is 0
    EXPECT_TRUE (isNewerVersion ("1.0", "1.0.0.1"));
}
} // namespace kest::test
