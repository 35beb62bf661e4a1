#include "ui/device_file_tree.h"

#include "base/i18n.h"
#include "core/files/dir_entry.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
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

class DeviceFileTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tavelo::set_language("en");
        // The rows of the Part, with the glyphs; the fallback has its own tests.
        tavelo::override_file_glyphs_available(true);
        tree.resize(300, 400);
        tree.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
        tree.set_entries(LISTING);
    }
    void TearDown() override
    {
        tavelo::override_file_glyphs_available(std::nullopt);
        tavelo::set_language(tavelo::DEFAULT_LANGUAGE);
    }

    QPoint centre_of_row(int row) const
    {
        return tree.list()->visualItemRect(tree.list()->item(row)).center();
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
    const QListWidget* list = tree.list();
    ASSERT_EQ(list->count(), LISTING.size());
    const QStringList shown = {"📁 data [old]", "📁 lib", "📄 boot.py  (139 B)", "📄 main.py  (1240 B)",
                               "📄 my file (1).py  (0 B)"};
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem* item = list->item(row);
        EXPECT_EQ(item->text(), shown[row]);
        EXPECT_EQ(item->data(DeviceFileTree::NAME_ROLE).toString(), LISTING[row].name());
        EXPECT_EQ(item->data(DeviceFileTree::IS_DIR_ROLE).toBool(), LISTING[row].is_dir());
    }
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);

    // The unit follows the language, also on rows already shown.
    tavelo::set_language("ru");
    EXPECT_EQ(list->item(2)->text(), "📄 boot.py  (139 Б)");
    EXPECT_EQ(list->item(2)->data(DeviceFileTree::NAME_ROLE).toString(), "boot.py");
    tree.set_entries({DirEntry("main.py", false, 5)});
    EXPECT_EQ(list->item(0)->text(), "📄 main.py  (5 Б)");
}

namespace {

// Pixels of a row's leading square (where the glyph or the icon stands) that satisfy `test`.
template <typename Test> int row_mark_pixels(QListWidget* list, int row, Test test)
{
    // The list lays its rows out lazily; a user would see them after that.
    list->doItemsLayout();
    const QImage image = list->viewport()->grab().toImage();
    const QRect rect = list->visualItemRect(list->item(row));
    const qreal ratio = image.devicePixelRatio();
    int count = 0;
    for (int y = int(rect.top() * ratio); y < int(rect.bottom() * ratio); ++y) {
        for (int x = int(rect.left() * ratio); x < int((rect.left() + rect.height() + 8) * ratio); ++x) {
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
    QListWidget* list = tree.list();
    EXPECT_EQ(list->item(0)->text(), "lib");
    EXPECT_EQ(list->item(1)->text(), "main.py  (1240 B)");
    const QColor muted(tavelo::INK_3);
    for (int row = 0; row < 2; ++row) {
        EXPECT_FALSE(list->item(row)->icon().isNull()) << row;
        // The icon's strokes are drawn in front of the name.
        const int strokes = row_mark_pixels(list, row, [&](const QColor& c) {
            return std::abs(c.red() - muted.red()) + std::abs(c.green() - muted.green()) +
                       std::abs(c.blue() - muted.blue()) <
                   40;
        });
        EXPECT_GE(strokes, 10) << row;
    }
    // Requests still carry the plain names.
    EXPECT_EQ(list->item(1)->data(DeviceFileTree::NAME_ROLE).toString(), "main.py");
}

TEST_F(DeviceFileTreeTest, WithTheEmojiFontTheGlyphsAreDrawnInColour)
{
    tavelo::override_file_glyphs_available(std::nullopt);
    // The run-time packages install a colour emoji font; the start-up check must find it.
    ASSERT_TRUE(QFontDatabase::families().contains("Noto Color Emoji"));
    ASSERT_TRUE(tavelo::file_glyphs_available());
    // The check itself tells a drawable character from one that no font has.
    EXPECT_TRUE(tavelo::font_draws(QApplication::font(), "lib"));
    EXPECT_FALSE(tavelo::font_draws(QApplication::font(), QString::fromUcs4(U"a\U0010FFFD", 2)));
    tree.set_entries({DirEntry("lib", true, 0), DirEntry("main.py", false, 1240)});
    QListWidget* list = tree.list();
    EXPECT_EQ(list->item(0)->text(), "📁 lib");
    EXPECT_EQ(list->item(1)->text(), "📄 main.py  (1240 B)");
    EXPECT_TRUE(list->item(0)->icon().isNull());
    // A drawn glyph, not a box: the folder is a saturated colour that no text or list colour has.
    const int coloured =
        row_mark_pixels(list, 0, [](const QColor& c) { return c.hsvSaturation() > 120 && c.value() > 120; });
    EXPECT_GE(coloured, 20);
}

TEST_F(DeviceFileTreeTest, NewListingReplacesTheRowsAndAnEmptyOneLeavesNone)
{
    tree.set_entries({DirEntry("a.txt", false, 1)});
    ASSERT_EQ(tree.list()->count(), 1);
    EXPECT_EQ(tree.list()->item(0)->text(), "📄 a.txt  (1 B)");
    tree.set_entries({});
    EXPECT_EQ(tree.list()->count(), 0);
}

namespace {

// A double click as the platform delivers it: a click, then the second press reported as a double click.
void double_click(QWidget* viewport, const QPoint& pos)
{
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, pos);
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, pos);
}

} // namespace

TEST_F(DeviceFileTreeTest, DoubleClickOpensFilesOnly)
{
    QSignalSpy opened(&tree, &DeviceFileTree::open_requested);
    double_click(tree.list()->viewport(), centre_of_row(4));
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toString(), "my file (1).py");

    double_click(tree.list()->viewport(), centre_of_row(0));
    EXPECT_EQ(opened.count(), 1);
}

TEST_F(DeviceFileTreeTest, MenuForAFileOffersEveryRequestForTheRowUnderThePointer)
{
    // Another row is selected: the menu still acts on the row under the pointer.
    tree.list()->setCurrentRow(3);
    const auto menu = tree.context_menu_at(centre_of_row(4));
    EXPECT_EQ(entries(*menu), (QStringList{"Refresh", "-", "Open in editor", "Download…", "Delete"}));

    QSignalSpy refreshed(&tree, &DeviceFileTree::refresh_requested);
    QSignalSpy opened(&tree, &DeviceFileTree::open_requested);
    QSignalSpy downloaded(&tree, &DeviceFileTree::download_requested);
    QSignalSpy deleted(&tree, &DeviceFileTree::delete_requested);
    action_named(*menu, "Refresh")->trigger();
    action_named(*menu, "Open in editor")->trigger();
    action_named(*menu, "Download…")->trigger();
    action_named(*menu, "Delete")->trigger();

    EXPECT_EQ(refreshed.count(), 1);
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toString(), "my file (1).py");
    ASSERT_EQ(downloaded.count(), 1);
    EXPECT_EQ(downloaded.at(0).at(0).toString(), "my file (1).py");
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_EQ(deleted.at(0).at(0).toString(), "my file (1).py");
    EXPECT_FALSE(deleted.at(0).at(1).toBool());
}

TEST_F(DeviceFileTreeTest, MenuForADirectoryOffersRefreshAndDeleteOnly)
{
    const auto menu = tree.context_menu_at(centre_of_row(0));
    EXPECT_EQ(entries(*menu), (QStringList{"Refresh", "-", "Delete"}));

    QSignalSpy deleted(&tree, &DeviceFileTree::delete_requested);
    action_named(*menu, "Delete")->trigger();
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_EQ(deleted.at(0).at(0).toString(), "data [old]");
    EXPECT_TRUE(deleted.at(0).at(1).toBool());
}

TEST_F(DeviceFileTreeTest, MenuOverEmptySpaceOffersRefreshOnly)
{
    const QPoint below_last_row = centre_of_row(4) + QPoint(0, 200);
    ASSERT_EQ(tree.list()->itemAt(below_last_row), nullptr);
    const auto menu = tree.context_menu_at(below_last_row);
    EXPECT_EQ(entries(*menu), QStringList{"Refresh"});

    tree.set_entries({});
    EXPECT_EQ(entries(*tree.context_menu_at(QPoint(10, 10))), QStringList{"Refresh"});
}

TEST_F(DeviceFileTreeTest, MenuTextsFollowTheLanguageAtOnce)
{
    tavelo::set_language("ru");
    const auto menu = tree.context_menu_at(centre_of_row(3));
    EXPECT_EQ(entries(*menu), (QStringList{"Обновить", "-", "Открыть в редакторе", "Скачать…", "Удалить"}));
}

TEST_F(DeviceFileTreeTest, RightClickPopsTheMenuUpAtThePointer)
{
    QListWidget* list = tree.list();
    const QPoint pos = centre_of_row(2);
    const QPoint global_pos = list->viewport()->mapToGlobal(pos);

    QStringList shown;
    QPoint shown_at;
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

    EXPECT_EQ(shown, (QStringList{"Refresh", "-", "Open in editor", "Download…", "Delete"}));
    EXPECT_EQ(shown_at, global_pos);
}
