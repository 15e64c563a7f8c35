// window_snapshot TITLE OUT.BMP [SECONDS [CONTROL]]
// Waits for a top-level window whose title starts with TITLE, presses the button with
// identifier CONTROL in it when given (1021, CONNECT, pictures the connected window),
// lets it paint, and writes what the screen shows of it to a 24-bit BMP. Used to
// picture the tester under Xvfb.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Search {
    const char* prefix;
    HWND found;
};

BOOL CALLBACK match_title(HWND window, LPARAM param) {
    Search* search = reinterpret_cast<Search*>(param);
    char title[256];
    if (IsWindowVisible(window) && GetWindowTextA(window, title, sizeof title) > 0 &&
        strncmp(title, search->prefix, strlen(search->prefix)) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

bool write_bmp(const char* path, HDC dc, HBITMAP bitmap, int width, int height) {
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;  // bottom-up, as BMP files store it
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    const int stride = (width * 3 + 3) & ~3;
    std::vector<unsigned char> pixels(static_cast<size_t>(stride) * height);
    if (!GetDIBits(dc, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
                   DIB_RGB_COLORS))
        return false;

    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    FILE* out = fopen(path, "wb");
    if (!out) return false;
    bool ok = fwrite(&file, sizeof file, 1, out) == 1 && fwrite(&info, sizeof info, 1, out) == 1 &&
              fwrite(pixels.data(), pixels.size(), 1, out) == 1;
    return fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: window_snapshot TITLE OUT.BMP [SECONDS [CONTROL]]\n");
        return 2;
    }
    const int seconds = argc > 3 ? atoi(argv[3]) : 30;
    Search search = {argv[1], NULL};
    for (int waited = 0; !search.found && waited < seconds * 10; ++waited) {
        EnumWindows(match_title, reinterpret_cast<LPARAM>(&search));
        if (!search.found) Sleep(100);
    }
    if (!search.found) {
        fprintf(stderr, "window_snapshot: no window titled '%s'\n", argv[1]);
        return 1;
    }
    if (argc > 4) {
        HWND button = GetDlgItem(search.found, atoi(argv[4]));
        if (!button) {
            fprintf(stderr, "window_snapshot: no control %s in '%s'\n", argv[4], argv[1]);
            return 1;
        }
        // Posted: a button that opens a message box must not hold this program up.
        PostMessageA(button, BM_CLICK, 0, 0);
    }
    Sleep(1500);  // let every control paint once

    RECT rect;
    GetWindowRect(search.found, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    HDC screen = GetDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    SelectObject(memory, old);
    const bool ok = write_bmp(argv[2], memory, bitmap, width, height);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
    if (!ok) fprintf(stderr, "window_snapshot: cannot write %s\n", argv[2]);
    return ok ? 0 : 1;
}
