// The cloud panel's view of the flat listing: order, breadcrumb, move targets and size texts.
#include "model/cloud_tree.h"

#include <gtest/gtest.h>

namespace tavelo {
namespace {

// Builds a folder with zero size; an empty parent puts it at the top level, which children({})
// lists.
CloudItem folder(const QString& id, const QString& name, const QString& parent = {})
{
    return CloudItem{id, name, QString(), QString(), 0, true, parent};
}

// Builds a file of fixed size 10 whose datetime text decides its place among files.
CloudItem file(const QString& id, const QString& name, const QString& datetime, const QString& parent = {})
{
    return CloudItem{id, name, datetime, QString(), 10, false, parent};
}

// Keeps the items' order, so the tests can compare order as well as membership.
QStringList ids(const QList<CloudItem>& items)
{
    QStringList result;
    for (const CloudItem& item : items) {
        result.append(item.file_id);
    }
    return result;
}

TEST(CloudTreeTest, FoldersByLowerCaseNameThenFilesNewestFirst)
{
    const CloudTree tree({
        file("old", "old.py", "2026-01-01 10:00:00"),
        folder("b", "b"),
        file("new", "new.py", "2026-03-01 10:00:00"),
        folder("A", "A"),
        file("same1", "s1", "2026-02-01 10:00:00"),
        file("same2", "s2", "2026-02-01 10:00:00"),
        file("inner", "inner.py", "2027-01-01 10:00:00", "b"),
        folder("Я", "я"),
        folder("Ж", "Ж"),
    });
    // Folders come first by lower-case name: "A" before "b", then "Ж" before "я" whatever their
    // case. Files follow newest first, and the equal datetimes keep their input order (same1, then
    // same2). "inner" sits under "b", so it is absent here.
    EXPECT_EQ(ids(tree.children({})), (QStringList{"A", "b", "Ж", "Я", "new", "same1", "same2", "old"}));
    EXPECT_EQ(ids(tree.children("b")), QStringList{"inner"});
    // Asking for the children of a file gives an empty list.
    EXPECT_TRUE(tree.children("inner").isEmpty());
}

TEST(CloudTreeTest, TrailWalksUpThroughKnownFoldersOnly)
{
    // Includes a folder whose parent id is unknown and two folders that are each other's parent.
    const CloudTree tree({
        folder("top", "Top"),
        folder("mid", "Mid", "top"),
        folder("low", "Low", "mid"),
        folder("orphan", "Orphan", "gone"),
        folder("x", "X", "y"),
        folder("y", "Y", "x"),
        file("f", "file", "", "low"),
    });
    // Names run from the top folder down to the one asked for.
    EXPECT_EQ(tree.trail("low"), (QStringList{"Top", "Mid", "Low"}));
    // The walk stops at a parent id the tree does not hold.
    EXPECT_EQ(tree.trail("orphan"), QStringList{"Orphan"});
    EXPECT_EQ(tree.trail("y"), (QStringList{"X", "Y"})); // a cycle shows each folder once
    EXPECT_TRUE(tree.trail({}).isEmpty());
    EXPECT_TRUE(tree.trail("f").isEmpty()); // a file is no folder
    EXPECT_EQ(tree.parent_of("low"), "mid");
    // An unknown id gives an empty parent id.
    EXPECT_EQ(tree.parent_of("unknown"), QString());
}

TEST(CloudTreeTest, MoveTargetsLeaveOutTheItemAndEverythingBelowIt)
{
    const CloudTree tree({
        folder("a", "same"),
        folder("b", "Same"),
        folder("c", "child", "a"),
        folder("d", "grandchild", "c"),
        folder("e", "other"),
        file("f", "file.txt", "", "a"),
    });
    // "c" and "d" lie below "a", so they are left out along with "a" itself.
    EXPECT_EQ(ids(tree.move_targets("a")), (QStringList{"e", "b"})); // "other" sorts before "Same"
    const QList<CloudItem> for_file = tree.move_targets("f");
    // A file's targets are all five folders, including "a", which already holds it; order is
    // child, grandchild, other, then the two "same" folders.
    ASSERT_EQ(for_file.size(), 5);
    EXPECT_EQ(for_file[0].file_id, "c");
    EXPECT_EQ(for_file[1].file_id, "d");
    EXPECT_EQ(for_file[2].file_id, "e");
    // Two folders of the same name (by lower case) are two targets, in the server's order.
    EXPECT_EQ(for_file[3].file_id, "a");
    EXPECT_EQ(for_file[4].file_id, "b");
}

TEST(CloudTreeTest, SizesStepThroughTheUnits)
{
    // Below 1024 the size shows whole bytes; from 1024 up it shows one decimal in the largest unit
    // still reaching 1. 1048575 bytes is 1023.999 КБ, which rounds to "1024.0 КБ" without
    // switching to МБ. ТБ is the top unit, so 3 × 1024⁵ bytes shows as "3072.0 ТБ".
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 Б"},
        {1023, "1023 Б"},
        {1024, "1.0 КБ"},
        {1536, "1.5 КБ"},
        {1048575, "1024.0 КБ"},
        {1048576, "1.0 МБ"},
        {5LL * 1024 * 1024 * 1024, "5.0 ГБ"},
        {3LL * 1024 * 1024 * 1024 * 1024 * 1024, "3072.0 ТБ"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(CloudTree::size_text(bytes), QString::fromUtf8(text)) << bytes;
    }
}

} // namespace
} // namespace tavelo
