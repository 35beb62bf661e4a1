/*
 * Drives a shown DeviceFileTree widget through its listing, menus, mouse events and drops, and
 * checks the signals it emits. The fixture fixes the language to English and forces the file
 * glyphs on. It shows the widget and loads LISTING, so row numbers 0–4 match that list. Rows carry
 * their name, full device path and kind in item data roles. Requests leave as signals whose first
 * argument is a path. Folder contents come from set_folder_entries after folder_opened, or from
 * set_listing, which brings open folders along with the root.
 */
#include "ui/device_file_tree.h"

#include "base/i18n.h"
#include "core/files/dir_entry.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

using tavelo::DeviceFileTree;
using tavelo::DirEntry;

namespace {

// The listing as the device file service hands it over: directories first.
const QList<DirEntry> LISTING = {
    DirEntry("data [old]", true, 0),      DirEntry("lib", true, 0),
    DirEntry("boot.py", false, 139),      DirEntry("main.py", false, 1240),
    DirEntry("my file (1).py", false, 0),
};

// Owns one tree per test; row indices in the tests refer to LISTING's order.
class DeviceFileTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The expected texts below are English; TearDown restores the default language so later
        // tests are unaffected.
        tavelo::set_language("en");
        // The rows of the Part, with the glyphs; the fallback has its own tests.
        tavelo::override_file_glyphs_available(true);
        // The widget must be shown and exposed before the tests use visualItemRect, mouse clicks
        // or viewport grabs, which need laid-out, on-screen rows.
        tree.resize(300, 400);
        tree.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
        tree.set_entries(LISTING);
    }
    void TearDown() override
    {
        // Clears the forced glyph setting, so the font check decides again in other tests.
        tavelo::override_file_glyphs_available(std::nullopt);
        tavelo::set_language(tavelo::DEFAULT_LANGUAGE);
    }

    // Gives viewport coordinates, the space used by the mouse helpers, itemAt and context_menu_at.
    QPoint centre_of_row(int row) const
    {
        return tree.view()->visualItemRect(tree.view()->topLevelItem(row)).center();
    }

    // Texts of the menu's entries, separators as "-".
    static QStringList entries(const QMenu& menu)
    {
        QStringList texts;
        for (const QAction* action : menu.actions()) {
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        }
        return texts;
    }

    static QAction* action_named(const QMenu& menu, const QString& text)
    {
        for (QAction* action : menu.actions()) {
            if (action->text() == text) {
                return action;
            }
        }
        return nullptr;
    }

    DeviceFileTree tree;
};

} // namespace

TEST_F(DeviceFileTreeTest, RowsShowIconNameAndFileSizeAndCarryNameAndKind)
{
    const QTreeWidget* list = tree.view();
    ASSERT_EQ(list->topLevelItemCount(), LISTING.size());
    // Glyph, name, then for files only two spaces and the size in bytes; folders show no size,
    // even for a zero-byte listing entry.
    const QStringList shown = {"📁 data [old]", "📁 lib", "📄 boot.py  (139 B)", "📄 main.py  (1240 B)",
                               "📄 my file (1).py  (0 B)"};
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = list->topLevelItem(row);
        EXPECT_EQ(item->text(0), shown[row]);
        EXPECT_EQ(item->data(0, DeviceFileTree::NAME_ROLE).toString(), LISTING[row].name());
        // Root entries get "/" + name as their path, which is what request signals carry.
        EXPECT_EQ(item->data(0, DeviceFileTree::PATH_ROLE).toString(), "/" + LISTING[row].name());
        EXPECT_EQ(item->data(0, DeviceFileTree::IS_DIR_ROLE).toBool(), LISTING[row].is_dir());
    }
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);

    // The unit follows the language, also on rows already shown.
    tavelo::set_language("ru");
    // Switching the language rewrites the unit on existing rows without a new listing; the name
    // role keeps the bare name.
    EXPECT_EQ(list->topLevelItem(2)->text(0), "📄 boot.py  (139 Б)");
    EXPECT_EQ(list->topLevelItem(2)->data(0, DeviceFileTree::NAME_ROLE).toString(), "boot.py");
    tree.set_entries({DirEntry("main.py", false, 5)});
    EXPECT_EQ(list->topLevelItem(0)->text(0), "📄 main.py  (5 Б)");
}

namespace {

// Pixels of a row's leading square (where the glyph or the icon stands) that satisfy `test`.
template <typename Test> int row_mark_pixels(QTreeWidget* list, int row, Test test)
{
    // The list lays its rows out lazily; a user would see them after that.
    list->doItemsLayout();
    // The grab is in device pixels, so the logical row rectangle is scaled by the device pixel
    // ratio before scanning.
    const QImage image = list->viewport()->grab().toImage();
    const QRect rect = list->visualItemRect(list->topLevelItem(row));
    const qreal ratio = image.devicePixelRatio();
    int count = 0;
    for (int y = int(rect.top() * ratio); y < int(rect.bottom() * ratio); ++y) {
        // The icon stands after the branch arrow's indentation.
        const int end = rect.left() + list->indentation() + rect.height() + 8;
        for (int x = int(rect.left() * ratio); x < int(end * ratio); ++x) {
            // `valid` keeps the scan inside the image when the scaled rectangle reaches its edge.
            count += image.valid(x, y) && test(image.pixelColor(x, y)) ? 1 : 0;
        }
    }
    return count;
}

} // namespace

TEST_F(DeviceFileTreeTest, WhereTheFontLacksTheGlyphsRowsShowTheIconSetsIcons)
{
    tavelo::override_file_glyphs_available(false);
    tree.set_entries({DirEntry("lib", true, 0), DirEntry("main.py", false, 1240)});
    QTreeWidget* list = tree.view();
    // Without glyphs the text has no prefix, but a file still shows its size.
    EXPECT_EQ(list->topLevelItem(0)->text(0), "lib");
    EXPECT_EQ(list->topLevelItem(1)->text(0), "main.py  (1240 B)");
    const QColor muted(tavelo::INK_3);
    for (int row = 0; row < 2; ++row) {
        EXPECT_FALSE(list->topLevelItem(row)->icon(0).isNull()) << row;
        // The icon's strokes are drawn in front of the name.
        const int strokes = row_mark_pixels(list, row, [&](const QColor& c) {
            // The pixel counts as a stroke when the summed per-channel distance from INK_3 is
            // under 40.
            return std::abs(c.red() - muted.red()) + std::abs(c.green() - muted.green()) +
                       std::abs(c.blue() - muted.blue()) <
                   40;
        });
        EXPECT_GE(strokes, 10) << row;
    }
    // Requests still carry the plain names.
    EXPECT_EQ(list->topLevelItem(1)->data(0, DeviceFileTree::NAME_ROLE).toString(), "main.py");
}

TEST_F(DeviceFileTreeTest, WithTheEmojiFontTheGlyphsAreDrawnInColour)
{
    // Unlike the other tests, this one lets the real font check decide.
    tavelo::override_file_glyphs_available(std::nullopt);
    // The run-time packages install a colour emoji font; the start-up check must find it.
    ASSERT_TRUE(QFontDatabase::families().contains("Noto Color Emoji"));
    ASSERT_TRUE(tavelo::file_glyphs_available());
    // The check itself tells a drawable character from one that no font has.
    EXPECT_TRUE(tavelo::font_draws(QApplication::font(), "lib"));
    // The second string ends in a character that should have no font, so font_draws must report
    // false.
    EXPECT_FALSE(tavelo::font_draws(QApplication::font(), QString::fromUcs4(U"a\U0010FFFD", 2)));
    tree.set_entries({DirEntry("lib", true, 0), DirEntry("main.py", false, 1240)});
    QTreeWidget* list = tree.view();
    EXPECT_EQ(list->topLevelItem(0)->text(0), "📁 lib");
    EXPECT_EQ(list->topLevelItem(1)->text(0), "📄 main.py  (1240 B)");
    // A glyph row carries no icon, so any coloured pixels come from the glyph.
    EXPECT_TRUE(list->topLevelItem(0)->icon(0).isNull());
    // A drawn glyph, not a box: the folder is a saturated colour that no text or list colour has.
    const int coloured =
        row_mark_pixels(list, 0, [](const QColor& c) { return c.hsvSaturation() > 120 && c.value() > 120; });
    EXPECT_GE(coloured, 20);
}

TEST_F(DeviceFileTreeTest, NewListingReplacesTheRowsAndAnEmptyOneLeavesNone)
{
    tree.set_entries({DirEntry("a.txt", false, 1)});
    ASSERT_EQ(tree.view()->topLevelItemCount(), 1);
    EXPECT_EQ(tree.view()->topLevelItem(0)->text(0), "📄 a.txt  (1 B)");
    // An empty listing clears all rows and adds no placeholder row.
    tree.set_entries({});
    EXPECT_EQ(tree.view()->topLevelItemCount(), 0);
}

namespace {

// A double click as the platform delivers it: a click, then the second press reported as a double click.
void double_click(QWidget* viewport, const QPoint& pos)
{
    // A single mouseDClick alone is not the sequence the platform sends, so the helper sends a
    // click first.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, pos);
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, pos);
}

} // namespace

TEST_F(DeviceFileTreeTest, DoubleClickOpensFilesOnly)
{
    QSignalSpy opened(&tree, &DeviceFileTree::open_requested);
    // Row 4's path keeps its spaces and parentheses, passed unchanged in the signal.
    double_click(tree.view()->viewport(), centre_of_row(4));
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toString(), "/my file (1).py");

    // Double-clicking a folder row emits nothing, so the count stays at one.
    double_click(tree.view()->viewport(), centre_of_row(0));
    EXPECT_EQ(opened.count(), 1);
}

TEST_F(DeviceFileTreeTest, MenuForAFileOffersEveryRequestForTheRowUnderThePointer)
{
    // Another row is selected: the menu still acts on the row under the pointer.
    tree.view()->setCurrentItem(tree.view()->topLevelItem(3));
    const auto menu = tree.context_menu_at(centre_of_row(4));
    EXPECT_EQ(entries(*menu),
              (QStringList{"Refresh", "-", "Open in editor", "Download…", "Rename…", "Delete"}));

    QSignalSpy refreshed(&tree, &DeviceFileTree::refresh_requested);
    QSignalSpy opened(&tree, &DeviceFileTree::open_requested);
    QSignalSpy downloaded(&tree, &DeviceFileTree::download_requested);
    QSignalSpy deleted(&tree, &DeviceFileTree::delete_requested);
    // Triggering the actions directly checks their wiring without opening the menu.
    action_named(*menu, "Refresh")->trigger();
    action_named(*menu, "Open in editor")->trigger();
    action_named(*menu, "Download…")->trigger();
    action_named(*menu, "Delete")->trigger();

    EXPECT_EQ(refreshed.count(), 1);
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toString(), "/my file (1).py");
    ASSERT_EQ(downloaded.count(), 1);
    EXPECT_EQ(downloaded.at(0).at(0).toString(), "/my file (1).py");
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_EQ(deleted.at(0).at(0).toString(), "/my file (1).py");
    // The second argument of delete_requested is the row's directory flag: false for a file.
    EXPECT_FALSE(deleted.at(0).at(1).toBool());
}

TEST_F(DeviceFileTreeTest, MenuForADirectoryOffersWorkInsideIt)
{
    const auto menu = tree.context_menu_at(centre_of_row(0));
    // A folder's menu offers upload and new folder in place of "Open in editor".
    EXPECT_EQ(entries(*menu), (QStringList{"Refresh", "-", "Upload files here…", "New folder…", "Download…",
                                           "Rename…", "Delete"}));
    QSignalSpy uploads(&tree, &DeviceFileTree::upload_requested);
    action_named(*menu, "Upload files here…")->trigger();
    ASSERT_EQ(uploads.count(), 1);
    EXPECT_EQ(uploads.at(0).at(0).toString(), "/data [old]");

    QSignalSpy deleted(&tree, &DeviceFileTree::delete_requested);
    action_named(*menu, "Delete")->trigger();
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_EQ(deleted.at(0).at(0).toString(), "/data [old]");
    // The directory flag is true here, unlike the file delete above.
    EXPECT_TRUE(deleted.at(0).at(1).toBool());
}

TEST_F(DeviceFileTreeTest, MenuOverEmptySpaceOffersRefreshOnly)
{
    const QPoint below_last_row = centre_of_row(4) + QPoint(0, 200);
    // Confirms that the point really is below every row before asking for the menu there.
    ASSERT_EQ(tree.view()->itemAt(below_last_row), nullptr);
    const auto menu = tree.context_menu_at(below_last_row);
    EXPECT_EQ(entries(*menu), QStringList{"Refresh"});

    tree.set_entries({});
    // An empty tree still offers Refresh.
    EXPECT_EQ(entries(*tree.context_menu_at(QPoint(10, 10))), QStringList{"Refresh"});
}

TEST_F(DeviceFileTreeTest, MenuTextsFollowTheLanguageAtOnce)
{
    tavelo::set_language("ru");
    const auto menu = tree.context_menu_at(centre_of_row(3));
    EXPECT_EQ(entries(*menu),
              (QStringList{"Обновить", "-", "Открыть в редакторе", "Скачать…", "Переименовать…", "Удалить"}));
}

TEST_F(DeviceFileTreeTest, RightClickPopsTheMenuUpAtThePointer)
{
    QTreeWidget* list = tree.view();
    const QPoint pos = centre_of_row(2);
    const QPoint global_pos = list->viewport()->mapToGlobal(pos);

    QStringList shown;
    QPoint shown_at;
    // The menu runs its own event loop when it opens. This zero timer fires inside that loop,
    // records the entries and position, and closes the menu, so sendEvent can return.
    QTimer::singleShot(0, [&] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (popup != nullptr) {
            shown = entries(*popup);
            shown_at = popup->pos();
            popup->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, global_pos);
    QApplication::sendEvent(list->viewport(), &event);

    EXPECT_EQ(shown, (QStringList{"Refresh", "-", "Open in editor", "Download…", "Rename…", "Delete"}));
    // The menu opens at the event's global position, not at the row's corner.
    EXPECT_EQ(shown_at, global_pos);
}

TEST_F(DeviceFileTreeTest, FoldersAreListedWhenOpenedAndARefreshKeepsThemOpen)
{
    QSignalSpy opened(&tree, &DeviceFileTree::folder_opened);
    QTreeWidgetItem* lib = tree.item_for("/lib");
    ASSERT_NE(lib, nullptr);
    // Expanding a row emits folder_opened with its full path; the children come only from
    // set_folder_entries.
    lib->setExpanded(true);
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toString(), "/lib");
    tree.set_folder_entries("/lib", {DirEntry("umqtt", true, 0), DirEntry("data.txt", false, 5)});
    tree.item_for("/lib/umqtt")->setExpanded(true);
    ASSERT_EQ(opened.count(), 2);
    EXPECT_EQ(opened.at(1).at(0).toString(), "/lib/umqtt");
    tree.set_folder_entries("/lib/umqtt", {DirEntry("simple.py", false, 100)});
    tree.view()->setCurrentItem(tree.item_for("/lib/umqtt/simple.py"));
    EXPECT_EQ(tree.open_folders(), (QStringList{"/lib", "/lib/umqtt"}));
    // With a file selected, selected_folder is the folder that holds it.
    EXPECT_EQ(tree.selected_folder(), "/lib/umqtt");

    // A refresh brings the open folders with the root: they stay open without being asked for again,
    // and the selection stays on its file.
    tree.set_listing(LISTING, {{"/lib", {DirEntry("umqtt", true, 0)}},
                               {"/lib/umqtt", {DirEntry("simple.py", false, 120)}}});
    EXPECT_EQ(opened.count(), 2);
    EXPECT_EQ(tree.open_folders(), (QStringList{"/lib", "/lib/umqtt"}));
    QTreeWidgetItem* simple = tree.item_for("/lib/umqtt/simple.py");
    ASSERT_NE(simple, nullptr);
    // The selection is found again by path on the rebuilt item, and its size now shows the new
    // value.
    EXPECT_EQ(tree.view()->currentItem(), simple);
    EXPECT_EQ(simple->text(0), "📄 simple.py  (120 B)");
    // The new /lib listing lacks data.txt, so its row is gone.
    EXPECT_EQ(tree.item_for("/lib/data.txt"), nullptr);

    // A nested file opens by its path.
    QSignalSpy open_file(&tree, &DeviceFileTree::open_requested);
    // Scrolling first keeps the nested row inside the viewport, so the click lands on it.
    tree.view()->scrollToItem(simple);
    double_click(tree.view()->viewport(), tree.view()->visualItemRect(simple).center());
    ASSERT_EQ(open_file.count(), 1);
    EXPECT_EQ(open_file.at(0).at(0).toString(), "/lib/umqtt/simple.py");

    // Closed, a folder forgets its rows; opened again, it is listed again.
    tree.item_for("/lib")->setExpanded(false);
    EXPECT_TRUE(tree.open_folders().isEmpty());
    tree.item_for("/lib")->setExpanded(true);
    EXPECT_EQ(opened.count(), 3);
}

TEST_F(DeviceFileTreeTest, LocalFilesDroppedOnARowGoIntoItsFolder)
{
    QTemporaryDir dir;
    const QString local = dir.filePath("data.bin");
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    // The file must exist on disk; the drop is given the file and its directory, and only the file
    // is kept.
    file.close();
    tree.item_for("/lib")->setExpanded(true);
    tree.set_folder_entries("/lib", {DirEntry("old.py", false, 3)});

    QSignalSpy dropped(&tree, &DeviceFileTree::files_dropped);
    const auto drop_on = [&](const QPoint& pos) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(local), QUrl::fromLocalFile(dir.path())});
        // As the platform delivers a drag: it enters, then drops.
        QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree.view()->viewport(), &enter);
        // The viewport must accept the drag enter, or the drop would not be delivered to it.
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree.view()->viewport(), &drop);
    };
    drop_on(tree.view()->visualItemRect(tree.item_for("/lib/old.py")).center());
    drop_on(tree.view()->visualItemRect(tree.item_for("/data [old]")).center());
    // A point near the bottom of the viewport, below every row, stands for empty space.
    drop_on(QPoint(10, tree.view()->viewport()->height() - 2));
    ASSERT_EQ(dropped.count(), 3);
    // Folders among what is dropped are left out; a file stands for its folder; empty space is "/".
    EXPECT_EQ(dropped.at(0).at(1).toStringList(), QStringList{local});
    // Dropping on a file inside /lib targets /lib, the folder that holds the file.
    EXPECT_EQ(dropped.at(0).at(0).toString(), "/lib");
    EXPECT_EQ(dropped.at(1).at(0).toString(), "/data [old]");
    EXPECT_EQ(dropped.at(2).at(0).toString(), "/");
}

TEST_F(DeviceFileTreeTest, WithoutABoardOneRowSaysSo)
{
    // The placeholder row replaces the listing.
    tree.show_no_board();
    ASSERT_EQ(tree.view()->topLevelItemCount(), 1);
    EXPECT_EQ(tree.view()->topLevelItem(0)->text(0), "No board connected");
    // With no item flags the row cannot be selected or activated.
    EXPECT_EQ(tree.view()->topLevelItem(0)->flags(), Qt::NoItemFlags);
    EXPECT_EQ(entries(*tree.context_menu_at(centre_of_row(0))), QStringList{"Refresh"});
    // Without a board, selected_folder falls back to the root.
    EXPECT_EQ(tree.selected_folder(), "/");
}
