/*
 * Ties a form window's painting to the GTK drawing area that shows it. PaintFormInto registers the
 * area and two callbacks as the form's surface: Invalidate queues a redraw, and when GTK then
 * draws, Draw hands the cairo context to SorPaintWindow. DrawText lays its text out with Pango and
 * takes its canvas as such a cairo context. StopPainting has to run while the form handle can
 * still be read from the window.
 */
#include "window_painting.h"

#include "display_connection.h"

#include <sorvela/posix/window_surface.h>

#include <pango/pangocairo.h>

#include <cstdlib>
#include <string>

namespace sorvela::forms::gtk {

namespace {

void CALLBACK Invalidate(void *area) {
  if (!DisplayGone()) gtk_widget_queue_draw(GTK_WIDGET(area));
}

std::string FaceOf(const LOGFONTW &font) {
  std::string face;
  // The LF_FACESIZE bound covers a name that fills the array without a terminating zero.
  for (size_t i = 0; i < LF_FACESIZE && font.lfFaceName[i] != 0; ++i)
    face += font.lfFaceName[i] < 0x80 ? static_cast<char>(font.lfFaceName[i]) : '?';  // face names are ASCII
  return face.empty() ? "Sans" : face;
}

int CALLBACK DrawText(void *area, void *canvas, const char *text, const RECT *rect, UINT format, COLORREF color,
                      const LOGFONTW *font) {
  auto *cr = static_cast<cairo_t *>(canvas);
  PangoLayout *layout = gtk_widget_create_pango_layout(GTK_WIDGET(area), text);
  PangoFontDescription *description = pango_font_description_from_string(FaceOf(*font).c_str());
  // A negative height is the characters' height in pixels, a positive one the cell's.
  pango_font_description_set_absolute_size(description, std::abs(font->lfHeight) * PANGO_SCALE);
  // Weight 0 means no preference and keeps Pango's default; otherwise both scales agree, 400 being
  // normal and 700 bold.
  if (font->lfWeight > 0) pango_font_description_set_weight(description, static_cast<PangoWeight>(font->lfWeight));
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);
  const int width = rect->right - rect->left;
  // Ellipsizing and alignment work against this width, which Pango counts in units of
  // 1/PANGO_SCALE.
  pango_layout_set_width(layout, width * PANGO_SCALE);
  if ((format & DT_END_ELLIPSIS) != 0) pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  if ((format & DT_SINGLELINE) != 0) pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_alignment(layout, (format & DT_CENTER) != 0  ? PANGO_ALIGN_CENTER
                                     : (format & DT_RIGHT) != 0 ? PANGO_ALIGN_RIGHT
                                                                : PANGO_ALIGN_LEFT);
  int textWidth = 0, textHeight = 0;
  pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
  int top = rect->top;
  // Vertical placement needs the measured height: with top 10, bottom 50 and text 20 high, centred
  // text starts at 20 and bottom-aligned text at 30.
  if ((format & DT_SINGLELINE) != 0 && (format & DT_VCENTER) != 0)
    top = rect->top + (rect->bottom - rect->top - textHeight) / 2;
  else if ((format & DT_SINGLELINE) != 0 && (format & DT_BOTTOM) != 0)
    top = rect->bottom - textHeight;
  // Save and restore keep the clip and colour from leaking into whatever is painted next on the
  // same canvas.
  cairo_save(cr);
  cairo_rectangle(cr, rect->left, rect->top, width, rect->bottom - rect->top);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, GetRValue(color) / 255.0, GetGValue(color) / 255.0, GetBValue(color) / 255.0);
  cairo_move_to(cr, rect->left, top);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
  return textHeight;
}

void Draw(GtkDrawingArea *, cairo_t *cr, int width, int height, gpointer form) {
  SorPaintWindow(static_cast<HWND>(form), cr, width, height);
}

}  // namespace

namespace {
constexpr char kAreaKey[] = "sorvela-paint-area";
}  // namespace

void PaintFormInto(GtkWindow *window, HWND form) {
  GtkWidget *area = gtk_drawing_area_new();
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), &Draw, form, nullptr);
  gtk_window_set_child(window, area);
  // The form's procedure may ask for paints after a module has replaced the area: it stays ours.
  g_object_set_data_full(G_OBJECT(window), kAreaKey, g_object_ref(area), g_object_unref);
  const SOR_WINDOW_SURFACE surface{&Invalidate, &DrawText, area};
  SorSetWindowSurface(form, &surface);
}

void StopPainting(HWND form) { SorSetWindowSurface(form, nullptr); }

}  // namespace sorvela::forms::gtk
