// The pure rules of a batch: sorting the inputs, group numbers, "{}" names.
#include "cli/batch.h"

#include <gtest/gtest.h>

namespace {

using quorvel::cli::InputItem;
using quorvel::cli::SortKey;

// Sorts a copy in place and keeps only the paths, so each expectation is a plain list of names in
// the order sortInputs left them.
std::vector<std::string> sorted(std::vector<InputItem> items, SortKey key)
{
    quorvel::cli::sortInputs(items, key);
    std::vector<std::string> paths;
    for (const auto& item : items)
        paths.push_back(item.path);
    return paths;
}

TEST(Batch, SortsByEachKey)
{
    // Items whose flag is false carry no time; "p10.png" and "p1.png" share 300, and "P2.png" and
    // "a b.png" share 100, so the Time case must settle those ties.
    const std::vector<InputItem> items{
        {"p10.png", true, 300}, {"P2.png", true, 100}, {"p1.png", true, 300}, {"-", false, 0},
        {"gone.png", false, 0}, {"b/p1.png", true, 200}, {"a b.png", true, 100},
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(sorted(items, SortKey::None), (V{"p10.png", "P2.png", "p1.png", "-", "gone.png", "b/p1.png", "a b.png"}));
    // Natural order ignores case and reads a run of digits as a number, so "p1", "P2" and "p10"
    // follow one another; Name compares bytes, which puts "-" and "P2.png" before every lowercase
    // name.
    EXPECT_EQ(sorted(items, SortKey::Natural),
              (V{"-", "a b.png", "b/p1.png", "gone.png", "p1.png", "P2.png", "p10.png"}));
    EXPECT_EQ(sorted(items, SortKey::Name), (V{"-", "P2.png", "a b.png", "b/p1.png", "gone.png", "p1.png", "p10.png"}));
    // Oldest first, equal times in natural order, those without a time last.
    EXPECT_EQ(sorted(items, SortKey::Time), (V{"a b.png", "P2.png", "b/p1.png", "p1.png", "p10.png", "-", "gone.png"}));
}

TEST(Batch, GroupsAndTheirNumbers)
{
    using quorvel::cli::groupCount;
    using quorvel::cli::groupNumber;
    EXPECT_EQ(groupCount(0, 5), 0u);
    // A group size of 0 still gives one group holding every input.
    EXPECT_EQ(groupCount(7, 0), 1u);
    EXPECT_EQ(groupCount(10, 5), 2u);
    // 11 inputs in groups of 5: 5, 5 and a last group of 1.
    EXPECT_EQ(groupCount(11, 5), 3u); // a remainder makes a group of its own
    EXPECT_EQ(groupCount(1, 1000000), 1u);

    // Zeros pad each number to the digit count of the total, but never to fewer than three: 12 of
    // 999 gives "012", 7 of 1000 gives "0007".
    EXPECT_EQ(groupNumber(1, 1), "001");
    EXPECT_EQ(groupNumber(12, 999), "012");
    EXPECT_EQ(groupNumber(7, 1000), "0007");
    EXPECT_EQ(groupNumber(1000, 1000), "1000");
    EXPECT_EQ(groupNumber(123456, 123456), "123456");
}

TEST(Batch, NamesInPlaceOfBraces)
{
    using quorvel::cli::expandName;
    using quorvel::cli::lastName;
    EXPECT_EQ(expandName("out/{}.png", "ch1"), "out/ch1.png");
    EXPECT_EQ(expandName("{}/{}-all.png", "a b\nc"), "a b\nc/a b\nc-all.png");
    // Only the inner pair forms "{}", so the outer braces stay as plain text.
    EXPECT_EQ(expandName("{{}}", "x"), "{x}");
    EXPECT_EQ(expandName("{}", "{}"), "{}"); // the name is not expanded again
    EXPECT_EQ(expandName("plain.png", "x"), "plain.png");

    // Trailing slashes are dropped before the last component is taken; "/" leaves nothing, and "."
    // is kept as it is.
    EXPECT_EQ(lastName("raws/ch1/"), "ch1");
    EXPECT_EQ(lastName("raws/ch1//"), "ch1");
    EXPECT_EQ(lastName("ch 1"), "ch 1");
    EXPECT_EQ(lastName("/abs/ch2"), "ch2");
    EXPECT_EQ(lastName("/"), "");
    EXPECT_EQ(lastName("a/."), ".");
}

} // namespace
