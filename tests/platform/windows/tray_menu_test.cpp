// The tray's start-up failures that the shipped program cannot be made to meet: a menu the system
// refuses and a program without its icon, as this test program is.
#include "platform/windows/tray_menu.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace norva::platform {
namespace {

const std::vector<MenuItem> MENU{
    {1, MenuItemKind::Normal, "Waiting for a page", false, false},
    {0, MenuItemKind::Separator, "", false, false},
    {2, MenuItemKind::Check, "Lancer au d\u00e9marrage de Windows", true, true},
};

TEST(TrayMenu, AFailedAppendIsTheMenusError) {
    HMENU gone = CreatePopupMenu();
    ASSERT_NE(gone, nullptr);
    DestroyMenu(gone);
    const auto appended = append_menu_items(gone, MENU);
    ASSERT_FALSE(appended);
    EXPECT_TRUE(appended.error().starts_with("cannot build the tray menu: ")) << appended.error();
    EXPECT_EQ(appended.error().find("(os error 0)"), std::string::npos) << appended.error();

    auto built = build_menu(MENU);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(GetMenuItemCount(*built), 3);
    EXPECT_EQ(GetMenuState(*built, 2, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
    DestroyMenu(*built);
}

TEST(TrayMenu, AProgramWithoutItsIconCannotShowTheTray) {
    const auto icon = load_tray_icon(GetModuleHandleW(nullptr));
    ASSERT_FALSE(icon);
    EXPECT_TRUE(icon.error().starts_with("cannot load the tray icon: ")) << icon.error();
    EXPECT_EQ(icon.error().find("(os error 0)"), std::string::npos) << icon.error();

    const auto shown = MainLoop::create()->show_icon(MENU, "Norva");
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), icon.error());
}

}  // namespace
}  // namespace norva::platform
