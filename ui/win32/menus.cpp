// The main window's menu bar from its layout: its items drawn by the program in the Song face
// (the system's menu font has no Chinese where the system lacks a Chinese face), each item's
// shortcut shown beside it and taken by an accelerator table (Ctrl+A, F1, ...). A chosen item
// raises its "chosen" event under its caption.
#include <memory>
#include <vector>

#include "bindings.h"
#include "font_faces.h"
#include "live_windows.h"

namespace ui::win32 {
namespace {

// Item ids run on from this number over the captioned items of all menus, in layout order.
// WM_COMMAND subtracts it again to find the item, and leaves smaller ids to others.
constexpr int kFirstMenuId = 1000;
constexpr int kBarPadding = 6;     // each side of a bar item's text
constexpr int kItemLeft = 20;      // a menu item's text from the menu's left edge
constexpr int kShortcutGap = 24;   // between an item's text and its shortcut
constexpr int kItemRight = 16;
constexpr int kItemHeight = 20;

// What an owner-drawn menu item carries as its item data. Windows hands the pointer back in
// WM_MEASUREITEM and WM_DRAWITEM, so an entry must keep its address as long as the menu exists.
struct MenuEntry {
    std::wstring text;
    std::wstring shortcut;
    bool bar = false;
};

// The entries drawn, for the life of the program (the main window exists once).
std::vector<std::unique_ptr<MenuEntry>>& entries() {
    // Held by pointer: when the vector grows, only the pointers move and the addresses given to
    // the menus stay valid.
    static std::vector<std::unique_ptr<MenuEntry>> all;
    return all;
}

MenuEntry* entry(const char* caption, const char* shortcut, bool bar) {
    auto e = std::make_unique<MenuEntry>();
    e->text = widen(caption);
    // A null shortcut becomes an empty text, which measuring and drawing take as "no shortcut".
    e->shortcut = shortcut ? widen(shortcut) : std::wstring();
    e->bar = bar;
    entries().push_back(std::move(e));
    return entries().back().get();
}

SIZE text_size(const std::wstring& text) {
    HDC dc = GetDC(nullptr);
    // Measured with the font that WM_DRAWITEM selects, so the widths agree with what is drawn. The
    // old font goes back before the DC is released.
    HGDIOBJ old = SelectObject(dc, default_font());
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return size;
}

ACCEL accelerator(const Shortcut& s, WORD id) {
    ACCEL a{};
    a.fVirt = FVIRTKEY;
    a.cmd = id;
    if (s.function_key > 0) {
        // function_key counts from 1: 5 gives VK_F1 + 4, which is F5. The modifier is not looked
        // at for function keys.
        a.key = WORD(VK_F1 + s.function_key - 1);
    } else {
        // With FVIRTKEY the key is a virtual key code, which for a letter is the code of its
        // capital, so the layout must give capitals.
        a.key = WORD(s.letter);
        if (s.modifier == Modifier::ctrl) a.fVirt |= FCONTROL;
        if (s.modifier == Modifier::alt) a.fVirt |= FALT;
    }
    return a;
}

}  // namespace

void build_menus(LiveWindow& live) {
    const WindowLayout& layout = *live.layout;
    if (layout.menus.empty()) return;
    HMENU bar = CreateMenu();
    std::vector<ACCEL> accelerators;
    WORD id = kFirstMenuId;
    for (const MenuLayout& menu : layout.menus) {
        HMENU popup = CreatePopupMenu();
        for (const MenuItemLayout& item : menu.items) {
            // A separator takes no id. The search in WM_COMMAND skips separators in the same way;
            // if the two differed, a choice would raise another item's event. With the items A,
            // separator, B in the first menu, B gets 1001.
            if (!item.caption) {
                AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
                continue;
            }
            MenuEntry* e = entry(item.caption, item.shortcut.text, false);
            // With MF_OWNERDRAW the last argument is the item data, not a text.
            AppendMenuW(popup, MF_OWNERDRAW, id, reinterpret_cast<LPCWSTR>(e));
            if (item.shortcut.text) accelerators.push_back(accelerator(item.shortcut, id));
            ++id;
        }
        // The popup's handle stands where an item has its id. From here the popup belongs to the
        // bar and is destroyed with it.
        AppendMenuW(bar, MF_POPUP | MF_OWNERDRAW, reinterpret_cast<UINT_PTR>(popup),
                    reinterpret_cast<LPCWSTR>(entry(menu.caption, nullptr, true)));
    }
    SetMenu(live.window, bar);
    live.menu = bar;
    if (!accelerators.empty()) live.accelerators = CreateAcceleratorTableW(accelerators.data(), int(accelerators.size()));
}

// Returns false for whatever is not a menu's, so that the caller can pass it on: owner-drawn
// controls send the same measure and draw messages.
bool handle_menu_message(LiveWindow& live, UINT message, WPARAM w, LPARAM l, LRESULT* result) {
    switch (message) {
        case WM_MEASUREITEM: {
            auto& item = *reinterpret_cast<MEASUREITEMSTRUCT*>(l);
            if (item.CtlType != ODT_MENU || !item.itemData) return false;
            const auto& e = *reinterpret_cast<const MenuEntry*>(item.itemData);
            const SIZE text = text_size(e.text);
            if (e.bar) {
                item.itemWidth = UINT(text.cx + 2 * kBarPadding);
                item.itemHeight = UINT(std::max<LONG>(text.cy, GetSystemMetrics(SM_CYMENU) - 1));
            } else {
                const SIZE shortcut = e.shortcut.empty() ? SIZE{0, 0} : text_size(e.shortcut);
                // A text of 60 px with a shortcut of 40 takes 20 + 60 + 24 + 40 + 16 = 160 px;
                // without a shortcut 96.
                item.itemWidth = UINT(kItemLeft + text.cx + (shortcut.cx ? kShortcutGap + shortcut.cx : 0) + kItemRight);
                item.itemHeight = UINT(std::max<LONG>(text.cy + 6, kItemHeight));
            }
            *result = TRUE;
            return true;
        }
        case WM_DRAWITEM: {
            const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(l);
            if (item.CtlType != ODT_MENU || !item.itemData) return false;
            const auto& e = *reinterpret_cast<const MenuEntry*>(item.itemData);
            const bool lit = item.itemState & (ODS_SELECTED | ODS_HOTLIGHT);
            HDC dc = item.hDC;
            RECT r = item.rcItem;
            FillRect(dc, &r, GetSysColorBrush(lit ? COLOR_HIGHLIGHT : COLOR_MENU));
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, GetSysColor(lit ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
            HGDIOBJ old = SelectObject(dc, default_font());
            // DT_NOPREFIX draws an "&" as it stands, which is also how text_size counts it.
            const UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
            if (e.bar) {
                DrawTextW(dc, e.text.c_str(), int(e.text.size()), &r, format | DT_CENTER);
            } else {
                RECT text = r;
                text.left += kItemLeft;
                DrawTextW(dc, e.text.c_str(), int(e.text.size()), &text, format | DT_LEFT);
                if (!e.shortcut.empty()) {
                    // Right aligned against the item's edge, so the shortcuts of one menu line up
                    // whatever the lengths of their texts.
                    RECT shortcut = r;
                    shortcut.right -= kItemRight;
                    DrawTextW(dc, e.shortcut.c_str(), int(e.shortcut.size()), &shortcut, format | DT_RIGHT);
                }
            }
            SelectObject(dc, old);
            *result = TRUE;
            return true;
        }
        case WM_COMMAND: {
            // A menu item (HIWORD 0) or its accelerator (HIWORD 1).
            if (l || LOWORD(w) < kFirstMenuId) return false;
            // Controls pass their handle in l, so only menu and accelerator commands get here. Id
            // 1003 gives index 3, the fourth captioned item counted through all menus.
            const size_t index = LOWORD(w) - kFirstMenuId;
            size_t n = 0;
            for (const MenuLayout& menu : live.layout->menus) {
                for (const MenuItemLayout& item : menu.items) {
                    if (!item.caption) continue;
                    if (n++ == index) {
                        run_handler(live.which, item.caption, host::Event::chosen);
                        *result = 0;
                        return true;
                    }
                }
            }
            // An id past the last item belongs to no menu.
            return false;
        }
        default:
            return false;
    }
}

}  // namespace ui::win32
