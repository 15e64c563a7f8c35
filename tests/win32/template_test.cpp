// The dialog templates, checked on the windows they create: every control the code uses
// with its class, caption, style, place and tab order; every label, state box, group and
// arrow; the window styles; and the pictures and version block the program carries.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "res/resource_ids.h"
#include "vmr410_version.h"

namespace {

// Returning TRUE for WM_INITDIALOG lets the dialog manager give the focus to the first tab stop;
// FALSE for the rest leaves messages to their default handling. No program code touches the
// controls, so the tests see what the template alone makes.
INT_PTR CALLBACK quiet_dialog_proc(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

// The dialog is modeless, so the call returns as soon as the controls exist and no message loop is
// needed. The caller owns the window and must destroy it; NULL means that it could not be created.
HWND create_dialog(int id) {
    return CreateDialogParamW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(id), NULL,
                              quiet_dialog_proc, 0);
}

// The list travels through the LPARAM of EnumChildWindows. Returning TRUE keeps the enumeration
// going; FALSE would end it after the first child.
BOOL CALLBACK collect_child(HWND child, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
    return TRUE;
}

// EnumChildWindows goes down into grandchildren too, so a window that a control made inside itself
// would be counted. The totals of 183 and 2 asserted below rest on no control doing that.
std::vector<HWND> children(HWND dialog) {
    std::vector<HWND> found;
    EnumChildWindows(dialog, collect_child, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The wide call keeps the arrow characters whole whatever the code page. A text of more than 255
// characters would come back cut, which is far beyond any caption in the tables.
std::wstring text_of(HWND window) {
    wchar_t buffer[256] = L"";
    GetWindowTextW(window, buffer, 256);
    return buffer;
}

// This gives the class name as it was registered, and the tests compare it with case, so "Button"
// matches and "BUTTON" would not.
std::wstring class_of(HWND window) {
    wchar_t buffer[64] = L"";
    GetClassNameW(window, buffer, 64);
    return buffer;
}

// The low 16 bits mean different things for each window class. A BS_, ES_, SS_ or CBS_ mask
// therefore says something only about a control whose class has been checked as well.
LONG style_of(HWND window) { return GetWindowLongW(window, GWL_STYLE); }

// -1 comes back as 0xFFFF from a classic template and as -1 from an extended one.
bool is_unnamed(HWND window) { return (GetDlgCtrlID(window) & 0xFFFF) == 0xFFFF; }

// A control's rectangle in the dialog's client coordinates.
RECT placed_rect(HWND dialog, HWND control) {
    RECT r;
    GetWindowRect(control, &r);
    // NULL stands for the screen, and the count of 2 treats the RECT as two POINTs, its top left
    // and bottom right corners, which are moved together into client coordinates.
    MapWindowPoints(NULL, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Where the dialog manager puts a control given in dialog units: each of x, y, cx and cy
// is scaled on its own, as MapDialogRect does with the four fields of a RECT.
RECT expected_rect(HWND dialog, int x, int y, int cx, int cy) {
    RECT units = {x, y, cx, cy};
    MapDialogRect(dialog, &units);
    // Adding two scaled numbers is not the same as scaling the sum. With a base unit 6 pixels
    // wide, x = 3 and cx = 3 each round from 4.5 to 5 and give a right edge of 10, while scaling
    // the edge at 6 would give 9. Comparisons are exact, so that one pixel would fail a test.
    return {units.left, units.top, units.left + units.right, units.top + units.bottom};
}

// For failure messages: the place, then the size, so {10, 20, 60, 32} reads "10,20 50x12".
std::string describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
           std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

bool same_rect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// RT_DIALOG and the like are narrow or wide with UNICODE; only their numbers matter here.
template <typename ResourceType>
const void* resource_bytes(ResourceType type, int id) {
    HMODULE self = GetModuleHandleW(NULL);
    // A numbered resource type is a pointer whose low word is the number. Taking that word and
    // wrapping it again for the wide call makes the lookup independent of how the constant was
    // declared.
    WORD number = LOWORD(reinterpret_cast<ULONG_PTR>(type));
    HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(number));
    // The pointer leads into the loaded module, so it is not freed and stays good while the
    // program runs. A missing resource gives nullptr, on which the manifest test relies.
    return found ? LockResource(LoadResource(self, found)) : nullptr;
}

// ---- the main window -------------------------------------------------------------------

enum class CodeKind { push, flat_push, drop_list, edit, edit_ro, edit_multi, edit_ro_multi };

// The place and size are in dialog units and go through expected_rect() before they are compared.
// For a drop_list, cy is the height with the list dropped, so the height of the closed box is not
// compared with it.
struct CodeControl {
    int id;
    CodeKind kind;
    const wchar_t* caption;  // buttons only
    int x, y, cx, cy;
};

// In template order, which is also the tab order.
const CodeControl CODE_CONTROLS[] = {
    {IDC_CONNECT, CodeKind::push, L"CONNECT", 291, 3, 50, 12},
    {IDC_PORT, CodeKind::drop_list, nullptr, 171, 3, 48, 126},
    {IDC_BAUD, CodeKind::drop_list, nullptr, 222, 3, 61, 123},
    {IDC_REQA, CodeKind::push, L"REQA", 154, 68, 33, 12},
    {IDC_WUPA, CodeKind::push, L"WUPA", 190, 68, 30, 12},
    {IDC_SELECT, CodeKind::push, L"SELECT(anticollision)", 152, 102, 101, 12},
    {IDC_HLTA, CodeKind::push, L"HLTA", 72, 107, 30, 12},
    {IDC_WUPA_HALT, CodeKind::push, L"WUPA", 72, 72, 30, 12},
    {IDC_MF_AUTH, CodeKind::push, L"Mifare Authentication", 176, 151, 77, 12},
    {IDC_MF_READ, CodeKind::push, L"Mifare Read", 149, 193, 47, 12},
    {IDC_MF_WRITE, CodeKind::push, L"Mifare Write", 149, 219, 47, 12},
    {IDC_RATS, CodeKind::push, L"RATS", 92, 153, 33, 12},
    {IDC_EXCHANGE, CodeKind::push, L"Exchange Block", 439, 269, 60, 20},
    {IDC_DESELECT_A, CodeKind::push, L"DESELECT", 37, 214, 41, 12},
    {IDC_REQB, CodeKind::push, L"REQB", 422, 67, 33, 12},
    {IDC_WUPB, CodeKind::push, L"WUPB", 456, 67, 33, 12},
    {IDC_ATTRIB, CodeKind::push, L"ATTRIB", 424, 106, 64, 12},
    {IDC_HLTB, CodeKind::push, L"HLTB", 333, 106, 30, 12},
    {IDC_WUPB_HALT, CodeKind::push, L"WUPB", 340, 77, 30, 12},
    {IDC_DESELECT_B, CodeKind::push, L"DESELECT", 341, 163, 41, 12},
    {IDC_RESPONSE, CodeKind::edit_ro, nullptr, 67, 299, 31, 12},
    {IDC_DATA, CodeKind::edit_ro_multi, nullptr, 138, 299, 356, 21},
    {IDC_SEND, CodeKind::edit_multi, nullptr, 39, 269, 186, 21},
    {IDC_BLOCK, CodeKind::edit, nullptr, 267, 192, 27, 12},
    {IDC_UID, CodeKind::edit_ro, nullptr, 181, 115, 47, 12},
    {IDOK, CodeKind::flat_push, L"EXIT", 483, 1, 26, 14},
    {IDC_PUPI, CodeKind::edit_ro, nullptr, 447, 80, 47, 12},
    {IDC_B_ISO4, CodeKind::edit_ro, nullptr, 470, 93, 24, 12},
    {IDC_A_ISO4, CodeKind::edit_ro, nullptr, 210, 128, 18, 12},
    {IDC_ATQA, CodeKind::edit_ro, nullptr, 181, 82, 47, 12},
    {IDC_ATS, CodeKind::edit_ro_multi, nullptr, 65, 168, 54, 20},
    {IDC_READ_DATA, CodeKind::edit_ro, nullptr, 149, 206, 170, 12},
    {IDC_WRITE_DATA, CodeKind::edit, nullptr, 149, 231, 170, 12},
    {IDC_KEY, CodeKind::edit, nullptr, 214, 164, 67, 12},
    {IDC_RESP, CodeKind::edit_ro_multi, nullptr, 239, 270, 186, 21},
    {IDC_CLEAR_DATA, CodeKind::push, L"ClearData", 241, 27, 87, 12},
    {IDC_REQ_SEL_AUTH_READ, CodeKind::push, L"REQ_SEL_AUTH_READ", 241, 42, 87, 12},
    {IDC_ANTICOLL_TEST, CodeKind::push, L"ANITI-COLLISION TEST", 241, 57, 87, 12},
};

// The three group kinds are all group boxes of class Button. group_edge adds WS_EX_STATICEDGE, and
// group_centred_edge adds BS_CENTER to that; matches() also requires that a bit a kind does not
// name is absent.
enum class DecorKind { label, state_box, logo, group, group_edge, group_centred_edge };

struct Decoration {
    DecorKind kind;
    // This is null for the logo, which has no caption, so code must check the kind or the pointer
    // before using it. An empty string is a real expectation: a group without a caption.
    const wchar_t* text;
    int x, y, cx, cy;
    // -1 means a control without an identifier of its own, which is recognised through
    // is_unnamed() because the number can come back in two forms.
    int id;
};

// Labels, "h" marks, state boxes and groups, in no particular order.
const Decoration DECORATIONS[] = {
    {DecorKind::label, L"SERIAL SETTING", 110, 5, 56, 8, -1},
    {DecorKind::label, L"RESPONSE :", 25, 300, 41, 8, -1},
    {DecorKind::label, L"h", 101, 301, 8, 8, -1},
    {DecorKind::label, L"DATA :", 113, 301, 24, 8, -1},
    {DecorKind::label, L"h", 496, 300, 8, 8, -1},
    {DecorKind::label, L"Send :", 41, 259, 22, 8, -1},
    {DecorKind::label, L"h", 227, 271, 8, 8, -1},
    {DecorKind::label, L"Mifare Block", 222, 193, 40, 8, -1},
    {DecorKind::label, L"h", 296, 195, 8, 8, -1},
    {DecorKind::label, L"UID :", 166, 116, 16, 8, -1},
    {DecorKind::label, L"h", 230, 117, 8, 8, -1},
    {DecorKind::label, L"PUPI :", 427, 81, 19, 8, -1},
    {DecorKind::label, L"h", 496, 83, 8, 8, -1},
    {DecorKind::label, L"ISO14443-4 :", 427, 95, 43, 8, -1},
    {DecorKind::label, L"h", 497, 95, 8, 8, -1},
    {DecorKind::label, L"ISO14443-4 :", 165, 130, 43, 8, -1},
    {DecorKind::label, L"ATQA :", 156, 83, 25, 8, -1},
    {DecorKind::label, L"h", 230, 84, 8, 8, -1},
    {DecorKind::label, L"ATS :", 46, 170, 19, 8, -1},
    {DecorKind::label, L"h", 120, 170, 8, 8, -1},
    {DecorKind::label, L"h", 321, 208, 8, 8, -1},
    {DecorKind::label, L"h", 321, 233, 8, 8, -1},
    {DecorKind::label, L"Auth Key :", 178, 165, 35, 8, -1},
    {DecorKind::label, L"h", 284, 167, 8, 8, -1},
    {DecorKind::label, L"Resp :", 241, 259, 22, 8, -1},
    {DecorKind::label, L"h", 427, 272, 8, 8, -1},
    {DecorKind::logo, nullptr, 2, 1, 62, 27, -1},
    {DecorKind::state_box, L"TypeA Card / Mifare Card", 82, 21, 100, 17, -1},
    {DecorKind::label, L"Power Off", 188, 25, 35, 8, -1},
    {DecorKind::label, L"reset", 155, 42, 30, 8, -1},
    {DecorKind::state_box, L"IDLE", 113, 48, 39, 17, -1},
    {DecorKind::state_box, L"READY", 112, 82, 39, 17, IDC_READY_A},
    {DecorKind::state_box, L"ACTIVE", 112, 117, 39, 17, -1},
    {DecorKind::state_box, L"HALT", 16, 82, 39, 17, -1},
    {DecorKind::state_box, L"TypeB Card", 378, 21, 52, 17, -1},
    {DecorKind::label, L"Power Off", 434, 25, 35, 8, -1},
    {DecorKind::label, L"reset", 427, 43, 30, 8, -1},
    {DecorKind::state_box, L"IDLE", 384, 48, 39, 17, -1},
    {DecorKind::state_box, L"READY", 384, 85, 39, 17, -1},
    {DecorKind::state_box, L"ACTIVE", 384, 123, 39, 17, -1},
    {DecorKind::state_box, L"HALT", 292, 86, 39, 17, -1},
    {DecorKind::group_edge, L"Mifare Block Read/Write", 141, 183, 191, 65, -1},
    {DecorKind::group_centred_edge, L"ISO14443-4", 31, 251, 474, 44, -1},
    {DecorKind::group, L"", 233, 18, 102, 57, -1},
};

struct Arrow {
    wchar_t ch;
    int x, y;
};

// All seven characters lie within 0x2190 to 0x2199, the range is_arrow() tests. An arrow from
// outside that range would be taken for a decoration and reported as unexpected.
const wchar_t DOWN = 0x2193, UP = 0x2191, LEFT = 0x2190, RIGHT = 0x2192;
const wchar_t UP_LEFT = 0x2196, DOWN_RIGHT = 0x2198, DOWN_LEFT = 0x2199;

// The diagram's edges, 9 x 8 units each.
const Arrow ARROWS[] = {
    {DOWN, 128, 39}, {DOWN, 128, 66}, {DOWN, 128, 74}, {DOWN, 128, 100}, {DOWN, 128, 108},
    {DOWN, 128, 135}, {DOWN, 128, 143}, {DOWN, 128, 152}, {DOWN, 128, 160}, {DOWN, 128, 169},
    {DOWN, 128, 177}, {DOWN, 128, 186}, {DOWN, 128, 194}, {DOWN, 128, 202}, {DOWN, 128, 210},
    {DOWN, 128, 219}, {DOWN, 128, 227}, {DOWN, 128, 235}, {DOWN, 128, 243},
    {DOWN, 168, 149}, {DOWN, 168, 157}, {DOWN, 168, 165}, {DOWN, 168, 173},
    {DOWN, 400, 39}, {DOWN, 400, 66}, {DOWN, 400, 74}, {DOWN, 400, 105}, {DOWN, 400, 113},
    {DOWN, 400, 141}, {DOWN, 400, 149}, {DOWN, 400, 157}, {DOWN, 400, 165}, {DOWN, 400, 173},
    {DOWN, 400, 181}, {DOWN, 400, 189}, {DOWN, 400, 197}, {DOWN, 400, 205}, {DOWN, 400, 213},
    {DOWN, 400, 221}, {DOWN, 400, 229}, {DOWN, 400, 237},
    {UP, 30, 100}, {UP, 30, 108}, {UP, 30, 116}, {UP, 30, 128}, {UP, 30, 136}, {UP, 30, 144},
    {UP, 30, 152}, {UP, 30, 160}, {UP, 30, 168}, {UP, 30, 176}, {UP, 30, 184}, {UP, 30, 192},
    {UP, 30, 200}, {UP, 30, 208}, {UP, 30, 216}, {UP, 30, 224},
    {UP, 316, 106}, {UP, 316, 114}, {UP, 316, 133}, {UP, 316, 141}, {UP, 316, 149},
    {UP, 347, 184}, {UP, 348, 192}, {UP, 348, 200}, {UP, 348, 208}, {UP, 348, 216},
    {UP, 348, 224}, {UP, 348, 232}, {UP, 348, 240},
    {LEFT, 32, 122}, {LEFT, 42, 122}, {LEFT, 52, 122}, {LEFT, 62, 122}, {LEFT, 72, 122},
    {LEFT, 82, 122}, {LEFT, 92, 122}, {LEFT, 102, 122},
    {LEFT, 317, 125}, {LEFT, 327, 125}, {LEFT, 337, 125},
    {RIGHT, 58, 86}, {RIGHT, 67, 86}, {RIGHT, 77, 86}, {RIGHT, 87, 86}, {RIGHT, 97, 86},
    {RIGHT, 334, 90}, {RIGHT, 347, 90}, {RIGHT, 359, 90}, {RIGHT, 371, 90},
    {UP_LEFT, 31, 233}, {UP_LEFT, 39, 239}, {UP_LEFT, 317, 160}, {UP_LEFT, 325, 166},
    {UP_LEFT, 333, 172}, {UP_LEFT, 341, 178},
    {DOWN_RIGHT, 152, 135}, {DOWN_RIGHT, 160, 142},
    {DOWN_LEFT, 374, 105}, {DOWN_LEFT, 364, 113}, {DOWN_LEFT, 354, 121},
};

// How many of each arrow the diagram draws, counted from its runs.
const struct {
    wchar_t ch;
    // This repeats what ARROWS holds, so both must change together. It lets the test name the
    // character whose number is off before it looks at places.
    int count;
} ARROW_COUNTS[] = {
    {DOWN, 41}, {UP, 29}, {LEFT, 11}, {RIGHT, 9}, {UP_LEFT, 6}, {DOWN_RIGHT, 2}, {DOWN_LEFT, 3},
};

// The three tables add up to this: 38 code controls, 44 decorations and 101 arrows. A control
// added to the template needs a row in one of them and a new total here.
const int MAIN_CONTROL_COUNT = 183;

// Skips a name-or-number field of a dialog template.
const WORD* skip_name(const WORD* p) {
    // 0xFFFF announces a number held in the next word, two words in all. Otherwise the field is a
    // string with its terminating zero: "Arial" takes six words, and an empty name takes one.
    if (*p == 0xFFFF) return p + 2;
    return p + wcslen(reinterpret_cast<const wchar_t*>(p)) + 1;
}

const BYTE* align4(const BYTE* base, const BYTE* p) {
    // The offset from the start of the template is rounded, not the address, because the format
    // counts its alignment from there. Offset 26 becomes 28, and 28 stays as it is.
    return base + ((p - base + 3) & ~3);
}

// The style the main window's template gives the control, as written, before the control
// has had a chance to change it; 0 when the identifier is not there.
DWORD template_style(int control_id) {
    const BYTE* base = static_cast<const BYTE*>(resource_bytes(RT_DIALOG, IDD_MAIN));
    if (!base) return 0;
    WORD count;
    // These offsets belong to the extended template: the number of items is at byte 16, then come
    // four words of place and size, and the names begin at byte 26. In a classic template they
    // would point at other fields.
    memcpy(&count, base + 16, sizeof count);
    const WORD* p = reinterpret_cast<const WORD*>(base + 26);
    p = skip_name(skip_name(skip_name(p)));  // menu, class, caption
    // These three words and the typeface are present because the template names a font. Without
    // one they would be missing and the walk would run into the first item.
    p += 3;                                  // point size, weight, italic and character set
    p = skip_name(p);                        // typeface
    // For the main window this comes to 76: 26 for the header, 4 for the empty menu and class, 28
    // for the caption, 6 for the font numbers and 12 for "Arial". That is already a multiple of
    // four, so nothing is skipped.
    const BYTE* item = align4(base, reinterpret_cast<const BYTE*>(p));
    for (WORD i = 0; i < count; ++i) {
        DWORD style;
        LONG id;
        // An extended item starts with its help identifier and extended style, four bytes each, so
        // the style is at 8. Place and size fill bytes 12 to 19, the identifier is at 20, and
        // class and text start at 24.
        memcpy(&style, item + 8, sizeof style);
        memcpy(&id, item + 20, sizeof id);
        if (id == control_id) return style;
        p = skip_name(skip_name(reinterpret_cast<const WORD*>(item + 24)));  // class, text
        // p stands on the word that gives the size of the extra data in bytes, not counting that
        // word itself. The next item begins after those bytes, rounded up: with the word at offset
        // 58 and a size of 0, it begins at 60.
        item = align4(base, reinterpret_cast<const BYTE*>(p + 1) + *p);      // extra data
    }
    return 0;
}

// One of the dialogs, created from its template for each test.
template <int TEMPLATE_ID>
class TemplateDialog : public ::testing::Test {
protected:
    void SetUp() override {
        dialog = create_dialog(TEMPLATE_ID);
        // A fatal failure here keeps the test body from running, so the bodies can use the dialog
        // without checking it.
        ASSERT_NE(nullptr, dialog) << "error " << GetLastError();
    }
    void TearDown() override {
        // TearDown runs even when SetUp failed, so the handle may be null here. Destroying the
        // dialog also destroys its controls.
        if (dialog) DestroyWindow(dialog);
    }
    HWND dialog = nullptr;
};

using MainTemplate = TemplateDialog<IDD_MAIN>;

TEST_F(MainTemplate, WindowHasItsCaptionStyleAndSize) {
    EXPECT_EQ(L"VMR410 Tester", text_of(dialog));
    LONG style = style_of(dialog);
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME. Comparing with the whole mask matters, as
    // a plain truth test would pass for a window that merely has a border.
    EXPECT_EQ(WS_CAPTION, style & WS_CAPTION);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & WS_SYSMENU) << "the window is left through EXIT only";
    EXPECT_TRUE(style & DS_MODALFRAME);

    RECT client;
    GetClientRect(dialog, &client);
    // A template's size is that of the client area, without caption and frame, which is why it is
    // compared with the client rectangle. From the origin 0,0 the right and bottom edges are the
    // width and height.
    RECT want = expected_rect(dialog, 0, 0, 515, 340);
    EXPECT_EQ(want.right, client.right);
    EXPECT_EQ(want.bottom, client.bottom);
}

TEST_F(MainTemplate, TemplateIsExtendedWithArialAndAllControls) {
    const WORD* words = static_cast<const WORD*>(resource_bytes(RT_DIALOG, IDD_MAIN));
    ASSERT_NE(nullptr, words);
    // Version and signature are asserted first because the word offsets below hold for the
    // extended layout alone. Word 8 is byte 16, the number of items, and word 9 starts the place
    // and size.
    ASSERT_EQ(1, words[0]);
    ASSERT_EQ(0xFFFF, words[1]) << "an extended template";
    EXPECT_EQ(MAIN_CONTROL_COUNT, words[8]);
    const short* box = reinterpret_cast<const short*>(words + 9);
    EXPECT_EQ(0, box[0]);
    EXPECT_EQ(0, box[1]);
    EXPECT_EQ(515, box[2]);
    EXPECT_EQ(340, box[3]);

    // Menu and class are empty, then the caption, then the font.
    const WORD* p = words + 13;
    // Both must be zero for the next step to be right: an empty name is one word, and p moves on
    // by exactly two.
    ASSERT_EQ(0, p[0]);
    ASSERT_EQ(0, p[1]);
    p += 2;
    const wchar_t* caption = reinterpret_cast<const wchar_t*>(p);
    EXPECT_STREQ(L"VMR410 Tester", caption);
    p += wcslen(caption) + 1;
    EXPECT_EQ(8, p[0]) << "point size";
    EXPECT_EQ(0, p[1]) << "weight";
    // Italic and character set are single bytes sharing one word, so they are read as bytes, and
    // the typeface starts three words after the point size.
    const BYTE* italic_charset = reinterpret_cast<const BYTE*>(p + 2);
    EXPECT_EQ(0, italic_charset[0]);
    EXPECT_EQ(1, italic_charset[1]) << "character set";
    EXPECT_STREQ(L"Arial", reinterpret_cast<const wchar_t*>(p + 3));
}

TEST_F(MainTemplate, CreatesEveryControl) {
    EXPECT_EQ(MAIN_CONTROL_COUNT, static_cast<int>(children(dialog).size()));
    // Counting the rows as well as the windows shows when a table has fallen behind the template,
    // even though the window count alone is right.
    size_t listed = std::size(CODE_CONTROLS) + std::size(DECORATIONS) + std::size(ARROWS);
    EXPECT_EQ(MAIN_CONTROL_COUNT, static_cast<int>(listed))
        << "the tables must cover the whole template";
}

TEST_F(MainTemplate, CodeControlsHaveTheirClassCaptionStyleAndPlace) {
    for (const CodeControl& c : CODE_CONTROLS) {
        SCOPED_TRACE("control " + std::to_string(c.id));
        HWND control = GetDlgItem(dialog, c.id);
        ASSERT_NE(nullptr, control);
        LONG style = style_of(control);
        // This is the control's own style bit. IsWindowVisible would also depend on whether the
        // dialog itself is being shown.
        EXPECT_TRUE(style & WS_VISIBLE);
        EXPECT_TRUE(style & WS_TABSTOP);
        EXPECT_FALSE(style & WS_DISABLED);

        RECT want = expected_rect(dialog, c.x, c.y, c.cx, c.cy);
        RECT got = placed_rect(dialog, control);
        switch (c.kind) {
        case CodeKind::push:
        case CodeKind::flat_push:
            EXPECT_EQ(L"Button", class_of(control));
            EXPECT_EQ(c.caption, text_of(control));
            // The masked bits hold a type number, not separate flags, and BS_PUSHBUTTON is number
            // 0, so it can be recognised only by comparing the masked value.
            EXPECT_EQ(BS_PUSHBUTTON, style & BS_TYPEMASK) << "no default push button";
            EXPECT_EQ(c.kind == CodeKind::flat_push, (style & BS_FLAT) != 0);
            EXPECT_TRUE(same_rect(want, got)) << describe(want) << " != " << describe(got);
            break;
        case CodeKind::drop_list:
            EXPECT_EQ(L"ComboBox", class_of(control));
            // The low two bits are a number too: 1 is a simple box, 2 a drop-down with an edit
            // field, 3 a drop-down list. Testing for a set bit would let the other two through.
            EXPECT_EQ(CBS_DROPDOWNLIST, style & 3);
            EXPECT_FALSE(style & CBS_SORT) << "the lists keep the order items are added in";
            // The box hands its scroll bar to the dropped list, which shows it only when
            // the items overflow, so it is read from the template.
            EXPECT_TRUE(template_style(c.id) & WS_VSCROLL);
            // The closed box takes the height of one line, not the list's.
            EXPECT_EQ(want.left, got.left);
            EXPECT_EQ(want.top, got.top);
            EXPECT_EQ(want.right, got.right);
            break;
        case CodeKind::edit:
        case CodeKind::edit_ro:
        case CodeKind::edit_multi:
        case CodeKind::edit_ro_multi: {
            EXPECT_EQ(L"Edit", class_of(control));
            // The four edit kinds come down to two yes-or-no questions. Each is compared with the
            // style bit in both directions, so a field that is read-only but should not be fails
            // as well.
            bool read_only = c.kind == CodeKind::edit_ro || c.kind == CodeKind::edit_ro_multi;
            bool multi = c.kind == CodeKind::edit_multi || c.kind == CodeKind::edit_ro_multi;
            EXPECT_EQ(read_only, (style & ES_READONLY) != 0);
            EXPECT_EQ(multi, (style & ES_MULTILINE) != 0);
            EXPECT_EQ(multi, (style & WS_HSCROLL) != 0);
            EXPECT_TRUE(style & ES_AUTOHSCROLL);
            // The border makes the client area smaller than the window.
            RECT client;
            GetClientRect(control, &client);
            // The width is compared because a horizontal scroll bar takes height from the client
            // area but no width. A narrower client area therefore points to the border even on the
            // multi-line fields.
            EXPECT_LT(client.right, got.right - got.left) << "no border";
            EXPECT_TRUE(same_rect(want, got)) << describe(want) << " != " << describe(got);
            break;
        }
        }
    }
}

TEST_F(MainTemplate, TabOrderIsTheOrderOfTheCodeControls) {
    std::vector<int> order;
    HWND first = GetNextDlgTabItem(dialog, NULL, FALSE);
    // The tab order is a ring, so the walk ends on returning to the first control. The size limit
    // covers a ring that never gets back there: it stops after 39 entries, one more than the table
    // has, and the comparison then fails.
    for (HWND at = first; at && order.size() <= std::size(CODE_CONTROLS);) {
        order.push_back(GetDlgCtrlID(at));
        at = GetNextDlgTabItem(dialog, at, FALSE);
        if (at == first) break;
    }
    std::vector<int> want;
    for (const CodeControl& c : CODE_CONTROLS) want.push_back(c.id);
    EXPECT_EQ(want, order);
}

TEST_F(MainTemplate, NoButtonIsTheDefault) {
    // So Enter reaches the dialog as IDOK from whichever control has the focus.
    LRESULT def_id = SendMessageW(dialog, DM_GETDEFID, 0, 0);
    // Without DC_HASDEFID the dialog manager takes IDOK for Enter by itself, so the identifier
    // needs checking just when one is set.
    if (HIWORD(def_id) == DC_HASDEFID) {
        EXPECT_EQ(IDOK, LOWORD(def_id));
    }
    for (HWND child : children(dialog)) {
        // The type bits would mean something else on another class. Group boxes are of class
        // Button too, but their type number differs from BS_DEFPUSHBUTTON, so they pass.
        if (class_of(child) != L"Button") continue;
        EXPECT_NE(BS_DEFPUSHBUTTON, style_of(child) & BS_TYPEMASK) << GetDlgCtrlID(child);
    }
}

bool is_arrow(HWND child) {
    std::wstring text = text_of(child);
    // The "h" labels are also one character long, so the range is what tells an arrow from them.
    return text.size() == 1 && text[0] >= 0x2190 && text[0] <= 0x2199;
}

bool is_code_control(HWND child) {
    // The READY box of type A has an identifier but no row in CODE_CONTROLS, so it is not claimed
    // here and goes on to be matched as a decoration.
    int id = GetDlgCtrlID(child);
    for (const CodeControl& c : CODE_CONTROLS)
        if (c.id == id) return true;
    return false;
}

// Which decoration, if any, the child is: kind, text, identifier and place must all match.
bool matches(HWND dialog, HWND child, const Decoration& d) {
    LONG style = style_of(child);
    LONG ex_style = GetWindowLongW(child, GWL_EXSTYLE);
    bool is_static = class_of(child) == L"Static";
    RECT got = placed_rect(dialog, child);
    RECT want = expected_rect(dialog, d.x, d.y, d.cx, d.cy);
    if (d.id == -1 ? !is_unnamed(child) : GetDlgCtrlID(child) != d.id) return false;
    // The logo has to be settled before the text comparison below, because its text is null. Its
    // size is compared in pixels, as the picture and not the template decides it; just the top
    // left corner comes from dialog units.
    if (d.kind == DecorKind::logo) {
        // A bitmap static takes the size of its picture, 93 x 47 pixels.
        return is_static && (style & SS_TYPEMASK) == SS_BITMAP && got.left == want.left &&
               got.top == want.top && got.right - got.left == 93 && got.bottom - got.top == 47 &&
               SendMessageW(child, STM_GETIMAGE, IMAGE_BITMAP, 0) != 0;
    }
    if (text_of(child) != d.text || !same_rect(want, got)) return false;
    // A label must have neither of these bits and a state box must have both, so a control with
    // one of the two matches no kind.
    const LONG sunken = SS_CENTERIMAGE | SS_SUNKEN;
    switch (d.kind) {
    case DecorKind::label:
        return is_static && (style & SS_TYPEMASK) == SS_LEFT && !(style & sunken);
    case DecorKind::state_box:
        return is_static && (style & SS_TYPEMASK) == SS_CENTER && (style & sunken) == sunken;
    case DecorKind::group:
    case DecorKind::group_edge:
    case DecorKind::group_centred_edge:
        // BS_CENTER is made of the BS_LEFT and BS_RIGHT bits, so the whole mask is compared; a
        // caption aligned to one side has one bit and does not count as centred.
        return class_of(child) == L"Button" && (style & BS_TYPEMASK) == BS_GROUPBOX &&
               ((style & BS_CENTER) == BS_CENTER) == (d.kind == DecorKind::group_centred_edge) &&
               ((ex_style & WS_EX_STATICEDGE) != 0) == (d.kind != DecorKind::group);
    case DecorKind::logo: break;
    }
    return false;
}

TEST_F(MainTemplate, DecorationsAreAllThereAndNothingElse) {
    // Everything but the code's controls and the arrows, which are checked on their own.
    std::vector<HWND> rest;
    for (HWND child : children(dialog))
        if (!is_code_control(child) && !is_arrow(child)) rest.push_back(child);

    for (const Decoration& d : DECORATIONS) {
        bool found = false;
        for (size_t i = 0; i < rest.size() && !found; ++i) {
            if (matches(dialog, rest[i], d)) {
                // A matched child is taken out so that it cannot answer for a second row. Erasing
                // moves the later entries down, so the loop must stop here, which found sees to.
                rest.erase(rest.begin() + static_cast<long>(i));
                found = true;
            }
        }
        RECT want = expected_rect(dialog, d.x, d.y, d.cx, d.cy);
        EXPECT_TRUE(found) << "missing: \"" << (d.text ? d.text : L"(bitmap)") << "\" at "
                           << describe(want);
    }
    // Whatever no row has claimed is a control that the template has and the tables do not.
    for (HWND extra : rest)
        ADD_FAILURE() << "unexpected control " << GetDlgCtrlID(extra) << " \"" << text_of(extra)
                      << "\" at " << describe(placed_rect(dialog, extra));
}

TEST_F(MainTemplate, ArrowsKeepTheirCharactersAndPlaces) {
    std::vector<HWND> arrows;
    for (HWND child : children(dialog)) {
        if (is_arrow(child)) arrows.push_back(child);
        // A character the code page lacks commonly turns into a question mark. This is asked of
        // every child, since an arrow lost that way no longer passes is_arrow() and would never
        // reach the list.
        EXPECT_EQ(std::wstring::npos, text_of(child).find(L'?')) << "a character was lost";
    }
    for (const auto& c : ARROW_COUNTS) {
        int seen = 0;
        // Each comparison adds 0 or 1. Taking the first character needs no length check, because
        // is_arrow() let in texts of exactly one character.
        for (HWND a : arrows) seen += text_of(a)[0] == c.ch;
        EXPECT_EQ(c.count, seen) << "U+" << std::hex << static_cast<int>(c.ch);
    }

    for (const Arrow& a : ARROWS) {
        RECT want = expected_rect(dialog, a.x, a.y, 9, 8);
        bool found = false;
        for (size_t i = 0; i < arrows.size() && !found; ++i) {
            HWND s = arrows[i];
            // Many arrows share a character, so the place decides which one this is. It is then
            // removed, so two rows with the same place would need two controls.
            if (text_of(s)[0] == a.ch && same_rect(want, placed_rect(dialog, s))) {
                EXPECT_TRUE(is_unnamed(s));
                EXPECT_EQ(L"Static", class_of(s));
                EXPECT_EQ(SS_LEFT, style_of(s) & SS_TYPEMASK);
                arrows.erase(arrows.begin() + static_cast<long>(i));
                found = true;
            }
        }
        // std::hex stays in force on the stream, so std::dec must come before the coordinates or
        // they would be printed in hexadecimal too.
        EXPECT_TRUE(found) << "missing U+" << std::hex << static_cast<int>(a.ch) << std::dec
                           << " at " << a.x << "," << a.y;
    }
    EXPECT_TRUE(arrows.empty()) << arrows.size() << " arrows too many";
}

// ---- the anti-collision window ---------------------------------------------------------

// The style of the first control of a classic template: the header, menu, class, caption
// and font, then the item, which starts on a four-byte boundary.
DWORD first_item_style(int id) {
    const BYTE* base = static_cast<const BYTE*>(resource_bytes(RT_DIALOG, id));
    if (!base) return 0;
    const WORD* p = reinterpret_cast<const WORD*>(base + 18);  // sizeof(DLGTEMPLATE), packed
    // Each of the two is a single zero word, which TemplateIsClassicWithSystemFont asserts. A menu
    // or class name here would put every later step out of place.
    p += 2;  // no menu, no class
    p += wcslen(reinterpret_cast<const wchar_t*>(p)) + 1;
    p += 1;  // point size
    p += wcslen(reinterpret_cast<const wchar_t*>(p)) + 1;
    // For this template the steps are 18 + 4 = 22, then 62 after the caption, 64 after the point
    // size and 78 after "System", which is rounded up to 80.
    const BYTE* item = align4(base, reinterpret_cast<const BYTE*>(p));
    DWORD style;
    // A classic item begins with its style, so it is read at offset 0, where an extended item has
    // it at 8.
    memcpy(&style, item, sizeof style);
    return style;
}

using AntiCollisionTemplate = TemplateDialog<IDD_ANTICOLLISION>;

TEST_F(AntiCollisionTemplate, WindowHasItsCaptionCloseBoxAndSize) {
    EXPECT_EQ(L"Anti-Collision Test", text_of(dialog));
    LONG style = style_of(dialog);
    EXPECT_EQ(WS_CAPTION, style & WS_CAPTION);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_TRUE(style & DS_MODALFRAME);
    RECT client;
    GetClientRect(dialog, &client);
    RECT want = expected_rect(dialog, 0, 0, 105, 81);
    EXPECT_EQ(want.right, client.right);
    EXPECT_EQ(want.bottom, client.bottom);
}

TEST_F(AntiCollisionTemplate, TemplateIsClassicWithSystemFont) {
    const WORD* words = static_cast<const WORD*>(resource_bytes(RT_DIALOG, IDD_ANTICOLLISION));
    ASSERT_NE(nullptr, words);
    ASSERT_FALSE(words[0] == 1 && words[1] == 0xFFFF) << "a classic template";
    DLGTEMPLATE header;
    // The header is packed to 18 bytes, which is why the menu field is looked for nine words in.
    memcpy(&header, words, sizeof header);
    EXPECT_EQ(2, header.cdit);
    EXPECT_EQ(0, header.x);
    EXPECT_EQ(0, header.y);
    EXPECT_EQ(105, header.cx);
    EXPECT_EQ(81, header.cy);
    const WORD* p = words + 9;
    ASSERT_EQ(0, p[0]) << "no menu";
    ASSERT_EQ(0, p[1]) << "no class";
    p += 2;
    p += wcslen(reinterpret_cast<const wchar_t*>(p)) + 1;
    EXPECT_EQ(10, p[0]) << "point size";
    EXPECT_STREQ(L"System", reinterpret_cast<const wchar_t*>(p + 1));
}

TEST_F(AntiCollisionTemplate, ListComesFirstThenItsTitle) {
    ASSERT_EQ(2u, children(dialog).size());
    // GW_CHILD gives the child at the top of the Z order. The dialog manager creates controls in
    // template order with the earlier ones above, so this is the template's first control and
    // GW_HWNDNEXT leads to its second.
    HWND list = GetWindow(dialog, GW_CHILD);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(IDC_UID_LIST, GetDlgCtrlID(list));
    EXPECT_EQ(L"ListBox", class_of(list));
    // LBS_NOINTEGRALHEIGHT matters to the rectangle check below: without it the list box would
    // shrink to a whole number of lines and no longer have the template's height.
    const LONG wanted = LBS_NOTIFY | LBS_SORT | LBS_NOINTEGRALHEIGHT | WS_TABSTOP | WS_VISIBLE;
    EXPECT_EQ(wanted, style_of(list) & wanted);
    // The list box keeps its border and scroll bar to itself once created, so those two
    // are read from the template.
    const DWORD kept_apart = WS_VSCROLL | WS_BORDER;
    EXPECT_EQ(kept_apart, first_item_style(IDD_ANTICOLLISION) & kept_apart);
    RECT want = expected_rect(dialog, 7, 15, 91, 59);
    RECT got = placed_rect(dialog, list);
    EXPECT_TRUE(same_rect(want, got)) << describe(want) << " != " << describe(got);

    HWND title = GetWindow(list, GW_HWNDNEXT);
    ASSERT_NE(nullptr, title);
    EXPECT_TRUE(is_unnamed(title));
    EXPECT_EQ(L"Static", class_of(title));
    EXPECT_EQ(L"SELECTED CARDS(UID)", text_of(title));
    want = expected_rect(dialog, 7, 2, 78, 8);
    got = placed_rect(dialog, title);
    EXPECT_TRUE(same_rect(want, got)) << describe(want) << " != " << describe(got);
}

// ---- pictures and version block --------------------------------------------------------

TEST(ProgramResources, LogoIs93By47With16Colours) {
    // A bitmap resource has no file header and starts directly with the info header. Four bits per
    // pixel give the 16 colours.
    const BITMAPINFOHEADER* logo =
        static_cast<const BITMAPINFOHEADER*>(resource_bytes(RT_BITMAP, IDB_LOGO));
    ASSERT_NE(nullptr, logo);
    EXPECT_EQ(93, logo->biWidth);
    EXPECT_EQ(47, logo->biHeight);
    EXPECT_EQ(4, logo->biBitCount);

    // Besides reading the header, this makes Windows turn the resource into a bitmap. The handle
    // belongs to the caller and is deleted at the end.
    HBITMAP loaded = LoadBitmapW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(IDB_LOGO));
    ASSERT_NE(nullptr, loaded);
    BITMAP info;
    GetObjectW(loaded, sizeof info, &info);
    EXPECT_EQ(93, info.bmWidth);
    EXPECT_EQ(47, info.bmHeight);
    DeleteObject(loaded);
}

#pragma pack(push, 2)
// Packed to two bytes, the entry is 14 bytes long, as it is stored. With default alignment sizeof
// would be 16, and the copy would read past the end of a group with one image.
struct IconGroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bit_count;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST(ProgramResources, IconIsOne32By32ImageWith16Colours) {
    // The group starts with three words: a reserved one, the type and the number of images. The
    // first entry therefore follows at word 3.
    const WORD* group = static_cast<const WORD*>(resource_bytes(RT_GROUP_ICON, IDI_APP));
    ASSERT_NE(nullptr, group);
    EXPECT_EQ(1, group[1]) << "an icon";
    ASSERT_EQ(1, group[2]) << "one image";
    IconGroupEntry entry;
    memcpy(&entry, group + 3, sizeof entry);
    EXPECT_EQ(32, entry.width);
    EXPECT_EQ(32, entry.height);
    EXPECT_EQ(16, entry.colours);
    EXPECT_EQ(4, entry.bit_count);
    // LoadIconW returns a shared icon, which must not be destroyed, unlike the bitmap above.
    HICON icon = LoadIconW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(IDI_APP));
    EXPECT_NE(nullptr, icon);
}

// One node of a version block: length, value length, type, key, then value and children,
// each aligned to four bytes from the start of the block.
struct VersionNode {
    const BYTE* start;
    // length is in bytes and covers the whole node, children included. value_length is in bytes
    // when type is 0, binary, and in characters when type is 1, text.
    WORD length, value_length, type;
    const wchar_t* key;
    const BYTE* value;
};

VersionNode read_node(const BYTE* base, const BYTE* at) {
    VersionNode n;
    n.start = at;
    memcpy(&n.length, at, 2);
    memcpy(&n.value_length, at + 2, 2);
    memcpy(&n.type, at + 4, 2);
    n.key = reinterpret_cast<const wchar_t*>(at + 6);
    // The three words take 6 bytes and the key follows with its terminating zero. For the root,
    // "VS_VERSION_INFO" takes 32 bytes, so the value begins at 38 rounded up to 40. In a node
    // without a value this is where its first child begins.
    n.value = align4(base, at + 6 + 2 * (wcslen(n.key) + 1));
    return n;
}

// The string under StringFileInfo (any language) with the given name, or "" when absent.
std::wstring version_string(const BYTE* base, const VersionNode& node, const wchar_t* name) {
    // The key is compared at every depth, so the language table in between need not be known. The
    // value is read up to its terminating zero.
    if (node.type == 1 && wcscmp(node.key, name) == 0)
        return std::wstring(reinterpret_cast<const wchar_t*>(node.value));
    const BYTE* child = node.value;
    // The children come after the value, whose length is counted in bytes or in characters
    // depending on the type. In the root, 52 bytes of binary data from 40 put the first child at
    // 92.
    if (node.type == 0) child += node.value_length;
    else child += 2 * node.value_length;
    child = align4(base, child);
    const BYTE* end = node.start + node.length;
    // At least the three header words must lie within the parent. A string node has nothing after
    // its value, so the loop does not run for it and the search returns to its siblings.
    while (child + 6 <= end) {
        VersionNode c = read_node(base, child);
        // A length of zero would leave child where it is and the loop would never end.
        if (c.length == 0) break;
        std::wstring found = version_string(base, c, name);
        // An empty result counts as not found, so the search goes on to the next sibling; a string
        // that is present but empty looks the same as a missing one.
        if (!found.empty()) return found;
        child = align4(base, child + c.length);
    }
    return L"";
}

TEST(ProgramResources, VersionBlockNamesTheProgram) {
    const BYTE* block = static_cast<const BYTE*>(resource_bytes(RT_VERSION, VS_VERSION_INFO));
    ASSERT_NE(nullptr, block);
    VersionNode root = read_node(block, block);
    EXPECT_STREQ(L"VS_VERSION_INFO", root.key);
    // The size is asserted before the copy, which reads that many bytes from the value.
    ASSERT_EQ(sizeof(VS_FIXEDFILEINFO), root.value_length);
    VS_FIXEDFILEINFO fixed;
    memcpy(&fixed, root.value, sizeof fixed);
    EXPECT_EQ(0xFEEF04BDu, fixed.dwSignature);
    // The project's version, as major.minor.patch.0.
    const DWORD ms = (VMR410_VERSION_MAJOR << 16) | VMR410_VERSION_MINOR;
    // Each half packs two numbers, the first in the high word: version 1.2.3 would give 0x00010002
    // for ms and 0x00030000 for ls, with the fourth number zero.
    const DWORD ls = VMR410_VERSION_PATCH << 16;
    EXPECT_EQ(ms, fixed.dwFileVersionMS);
    EXPECT_EQ(ls, fixed.dwFileVersionLS);
    EXPECT_EQ(ms, fixed.dwProductVersionMS);
    EXPECT_EQ(ls, fixed.dwProductVersionLS);

    // The L"" in front of VMR410_VERSION joins with it into one wide literal, so the macro has to
    // be a string literal.
    const struct {
        const wchar_t* name;
        const wchar_t* value;
    } strings[] = {
        {L"CompanyName", L"Lumvec company"},    {L"FileDescription", L"VMR410 Tester"},
        {L"FileVersion", L"" VMR410_VERSION},   {L"ProductName", L"VMR410 Tester"},
        {L"ProductVersion", L"" VMR410_VERSION},
    };
    // An absent name comes back as an empty string and fails here, since no expected value is
    // empty.
    for (const auto& s : strings) EXPECT_EQ(s.value, version_string(block, root, s.name)) << s.name;
}

// Number 1 is where Windows looks for a program's own manifest, so the lookup must find nothing
// there and return null. A manifest under another number would not be noticed.
TEST(ProgramResources, NoVisualStyleManifest) {
    // The classic, unthemed look.
    EXPECT_EQ(nullptr, resource_bytes(RT_MANIFEST, 1));
}

}  // namespace
