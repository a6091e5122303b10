/*
 * Checks Guid text conversion: formatting gives the lowercase braced form, parsing takes either
 * case with or without braces, and malformed text returns false without changing the target.
 */
#include "platform/Types.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Guid, TextRoundTripAndForms)
{
    Guid g{0xce673374, 0xf59e, 0x42bd, {0xb7, 0xf9, 0x91, 0x1e, 0x01, 0xb4, 0x0c, 0x3e}};
    EXPECT_EQ(guidToString(g), "{ce673374-f59e-42bd-b7f9-911e01b40c3e}");
    Guid back{};
    ASSERT_TRUE(guidFromString("{CE673374-F59E-42BD-B7F9-911E01B40C3E}", back));
    EXPECT_EQ(back, g);
    ASSERT_TRUE(guidFromString("ce673374-f59e-42bd-b7f9-911e01b40c3e", back));
    EXPECT_EQ(back, g);
    back.data4[7] ^= 1;
    EXPECT_NE(back, g);

    Guid untouched = g;
    EXPECT_FALSE(guidFromString("{ce673374-f59e-42bd-b7f9-911e01b40c3e", untouched));
    // Same 36 characters as the unbraced form, but the first dash has moved to the end.
    EXPECT_FALSE(guidFromString("ce673374f59e-42bd-b7f9-911e01b40c3e0", untouched));
    EXPECT_FALSE(guidFromString("{ce673374-f59e-42bd-b7f9-911e01b40c3g}", untouched));
    // A failed parse leaves the target as it was.
    EXPECT_EQ(untouched, g);
}
