/*
 * The painting half of the Win32 subset: a window draws itself in WM_PAINT between BeginPaint
 * and EndPaint, through a device context, as on Windows, with text (DrawTextW), fonts (the
 * system's message font, CreateFontIndirectW) and colours (SetTextColor, GetSysColor).
 *
 * What a device context draws on belongs to whoever shows the window: a desktop toolkit gives
 * a window its surface (window_surface.h), and its paints then draw there; a window without one
 * paints onto nothing (every drawing call succeeds and leaves no trace), as a headless host's
 * windows do. Painting is done on the window's own thread.
 */
#ifndef SORVELA_POSIX_GDI_H
#define SORVELA_POSIX_GDI_H

#include "types.h"
#include "user.h"

SOR_BEGIN_C

typedef struct HDC__ *HDC;
typedef void *HGDIOBJ;
typedef struct HFONT__ *HFONT;
typedef DWORD COLORREF;

#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)((c)&0xFFu))
#define GetGValue(c) ((BYTE)(((c) >> 8) & 0xFFu))
#define GetBValue(c) ((BYTE)(((c) >> 16) & 0xFFu))

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *LPRECT;
typedef const RECT *LPCRECT;

typedef struct tagPAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

#define LF_FACESIZE 32
typedef struct tagLOGFONTW {
  LONG lfHeight; /* negative: the character height in pixels */
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW, *LPLOGFONTW;

typedef struct tagNONCLIENTMETRICSW {
  UINT cbSize;
  int iBorderWidth;
  int iScrollWidth;
  int iScrollHeight;
  int iCaptionWidth;
  int iCaptionHeight;
  LOGFONTW lfCaptionFont;
  int iSmCaptionWidth;
  int iSmCaptionHeight;
  LOGFONTW lfSmCaptionFont;
  int iMenuWidth;
  int iMenuHeight;
  LOGFONTW lfMenuFont;
  LOGFONTW lfStatusFont;
  LOGFONTW lfMessageFont;
  int iPaddedBorderWidth;
} NONCLIENTMETRICSW, *LPNONCLIENTMETRICSW;

#define WM_PAINT 0x000Fu
#define WM_DPICHANGED 0x02E0u
#define WM_PRINTCLIENT 0x0318u

/* DrawTextW formats */
#define DT_TOP 0x0000u
#define DT_LEFT 0x0000u
#define DT_CENTER 0x0001u
#define DT_RIGHT 0x0002u
#define DT_VCENTER 0x0004u
#define DT_BOTTOM 0x0008u
#define DT_SINGLELINE 0x0020u
#define DT_NOPREFIX 0x0800u
#define DT_END_ELLIPSIS 0x8000u

#define TRANSPARENT 1
#define OPAQUE 2
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define DEFAULT_GUI_FONT 17
#define FW_NORMAL 400
#define SPI_GETNONCLIENTMETRICS 0x0029u
#define USER_DEFAULT_SCREEN_DPI 96

SOR_PLATFORM_API HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);
SOR_PLATFORM_API BOOL WINAPI EndPaint(HWND hWnd, const PAINTSTRUCT *lpPaint);
/* Asks for a WM_PAINT of the whole window (the rectangle and erase flag are not told apart). */
SOR_PLATFORM_API BOOL WINAPI InvalidateRect(HWND hWnd, const RECT *lpRect, BOOL bErase);
SOR_PLATFORM_API BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect);
SOR_PLATFORM_API UINT WINAPI GetDpiForWindow(HWND hwnd);
SOR_PLATFORM_API LRESULT WINAPI CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam,
                                                LPARAM lParam);

/* Left, top or centred single lines; the height of the text drawn. */
SOR_PLATFORM_API int WINAPI DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format);
SOR_PLATFORM_API HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h);
SOR_PLATFORM_API COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color);
SOR_PLATFORM_API int WINAPI SetBkMode(HDC hdc, int mode);
SOR_PLATFORM_API HFONT WINAPI CreateFontIndirectW(const LOGFONTW *lplf);
SOR_PLATFORM_API BOOL WINAPI DeleteObject(HGDIOBJ ho);
SOR_PLATFORM_API HGDIOBJ WINAPI GetStockObject(int i);
SOR_PLATFORM_API DWORD WINAPI GetSysColor(int nIndex);
/* SPI_GETNONCLIENTMETRICS only: the system's fonts at `dpi`. */
SOR_PLATFORM_API BOOL WINAPI SystemParametersInfoForDpi(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni,
                                                        UINT dpi);

SOR_PLATFORM_API BOOL WINAPI InflateRect(LPRECT lprc, int dx, int dy);
SOR_PLATFORM_API int WINAPI MulDiv(int nNumber, int nNumerator, int nDenominator);

SOR_END_C

#endif
